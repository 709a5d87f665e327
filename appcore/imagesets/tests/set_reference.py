"""Reference set arithmetic with numpy for the list box tests.

Reads <dir>/manifest.txt (one line per image: file width height bytes) and the
raw little-endian images it names; writes sum, mean, median, half, lmedian and
lhalf (.bin) in the result's depth: 16 bits when every image has 2 bytes per
pixel, else 32; the result's size is the smallest width and height.
"""
import os
import sys

import numpy as np


def main(folder):
    images = []
    with open(os.path.join(folder, "manifest.txt")) as f:
        for line in f:
            name, w, h, b = line.split()
            w, h, b = int(w), int(h), int(b)
            dtype = np.dtype("<u2") if b == 2 else np.dtype("<u4")
            a = np.fromfile(os.path.join(folder, name), dtype=dtype).reshape(h, w)
            images.append(a)
    n = len(images)
    width = min(min(a.shape[1] for a in images), 32768)
    height = min(min(a.shape[0] for a in images), 32768)
    wide = any(a.dtype.itemsize == 4 for a in images)
    top = np.uint64(0xFFFFFFFF if wide else 0xFFFF)
    out_type = np.dtype("<u4") if wide else np.dtype("<u2")
    stack = np.stack([a[:height, :width].astype(np.uint64) for a in images])

    def store(name, values):
        np.minimum(values, top).astype(out_type).tofile(os.path.join(folder, name + ".bin"))

    total = stack.sum(axis=0, dtype=np.uint64)
    store("sum", total)
    store("mean", total // np.uint64(n))

    def medians(values):
        s = np.sort(values, axis=0)
        q = n // 4
        half = s[q:n - q].sum(axis=0, dtype=np.uint64) // np.uint64(n - 2 * q)
        return s[n // 2], half

    med, half = medians(stack)
    store("median", med)
    store("half", half)

    # Levelling: each image scaled in single precision to the largest mean;
    # an image of mean 0 keeps its values.
    means = [float(a.sum(dtype=np.uint64)) / a.size for a in images]
    largest = max([0.0] + means)
    levelled = []
    for a, m in zip(stack, means):
        f = np.float32(largest) / np.float32(m) if m > 0 else np.float32(1)
        v = a.astype(np.float32) * f + np.float32(0.5)
        whole = np.floor(v.astype(np.float64)).astype(np.uint64)
        levelled.append(np.minimum(whole, np.uint64(0xFFFFFFFF)))
    lmed, lhalf = medians(np.stack(levelled))
    store("lmedian", lmed)
    store("lhalf", lhalf)


if __name__ == "__main__":
    main(sys.argv[1])
