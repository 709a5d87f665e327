"""Reference combines with numpy for the combine tests.

Reads <dir>/cases.txt: a line "case NAME METHOD LEVEL RESULT RW RH RBYTES"
followed by lines "image OWN SRC W H SW SH BYTES" (own pixels, the pixels
read: the shifted copy when there is one). Every file is raw little-endian.
Images are aligned on their last row and first column of the result; the
method is median, maximum, minimum, noextremes, mean or sum. Prints one line
per case that differs and exits with 1 when any did.
"""
import os
import sys

import numpy as np


def read(folder, name, w, h, b):
    dtype = np.dtype("<u2") if b == 2 else np.dtype("<u4")
    return np.fromfile(os.path.join(folder, name), dtype=dtype).reshape(h, w).astype(np.int64)


def expected(case, images):
    rw, rh, rb = case["w"], case["h"], case["bytes"]
    n = len(images)
    offsets = [0] * n
    if case["level"]:
        means = [own.mean() for own, _, _ in images]
        top = max(means)
        offsets = [int(np.floor(top - m + 0.5)) for m in means]
    stack = np.zeros((n, rh, rw), dtype=np.int64)
    for i, (_, src, b) in enumerate(images):
        limit = 0xFFFF if b == 2 else 0xFFFFFFFF
        plane = np.full((rh, rw), offsets[i], dtype=np.int64)
        sh, sw = src.shape
        plane[rh - sh:, :sw] = np.minimum(src + offsets[i], limit)
        stack[i] = plane
    top = 0xFFFF if rb == 2 else 0xFFFFFFFF
    m = case["method"]
    if m == "median":
        return np.sort(stack, axis=0)[n // 2]
    if m == "maximum":
        return stack.max(axis=0)
    if m == "minimum":
        return stack.min(axis=0)
    if m == "noextremes":
        if n < 3:
            return np.zeros((rh, rw), dtype=np.int64)
        s = np.sort(stack, axis=0)[1:n - 1].sum(axis=0)
        return np.minimum(s, top)
    if m == "mean":
        nz = (stack != 0).sum(axis=0)
        s = stack.sum(axis=0)
        with np.errstate(invalid="ignore", divide="ignore"):
            v = np.floor(s / np.maximum(nz, 1) + 0.5).astype(np.int64)
        return np.where(nz == 0, 0, v)
    if m == "sum":
        return np.minimum(stack.sum(axis=0), top)
    raise ValueError(m)


def main(folder):
    cases = []
    with open(os.path.join(folder, "cases.txt")) as f:
        for line in f:
            p = line.split()
            if p[0] == "case":
                cases.append({"name": p[1], "method": p[2], "level": int(p[3]), "result": p[4],
                              "w": int(p[5]), "h": int(p[6]), "bytes": int(p[7]), "images": []})
            else:
                own, src, w, h, sw, sh, b = p[1], p[2], *map(int, p[3:])
                cases[-1]["images"].append((read(folder, own, w, h, b), read(folder, src, sw, sh, b), b))
    bad = 0
    for c in cases:
        if c["method"] != "sum":
            wide = 4 if any(b == 4 for _, _, b in c["images"]) else 2
            size = (max(s.shape[1] for _, s, _ in c["images"]), max(s.shape[0] for _, s, _ in c["images"]))
            if (c["w"], c["h"], c["bytes"]) != (*size, wide):
                print(f"{c['name']}: result {c['w']}x{c['h']}x{c['bytes']}, want {size[0]}x{size[1]}x{wide}")
                bad += 1
                continue
        want = expected(c, c["images"])
        got = read(folder, c["result"], c["w"], c["h"], c["bytes"])
        if want.shape != got.shape or not np.array_equal(want, got):
            diff = int((want != got).sum()) if want.shape == got.shape else -1
            print(f"{c['name']}: {diff} pixels differ")
            bad += 1
    print(f"{len(cases)} cases checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
