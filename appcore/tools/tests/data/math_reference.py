"""Expected results of the image math operations with numpy.

Usage: math_reference.py folder width height bytes planes op ...
Reads folder/a.raw and folder/b.raw (planes x height x width, little endian)
and writes folder/expected_<k>.raw for the k-th op, which is one of
add:N, mul:F, cut:N, sum, diff, interp:R (N and F as the rules take them:
the constant already a whole number).
"""
import os
import sys

import numpy as np


def main():
    folder, w, h, b, planes = sys.argv[1], *map(int, sys.argv[2:6])
    dtype = np.dtype("<u2") if b == 2 else np.dtype("<u4")
    top = float(0xFFFF if b == 2 else 0xFFFFFFFF)
    shape = (planes, h, w)
    a = np.fromfile(os.path.join(folder, "a.raw"), dtype=dtype).reshape(shape).astype(np.float64)
    q = np.fromfile(os.path.join(folder, "b.raw"), dtype=dtype).reshape(shape).astype(np.float64)
    for k, op in enumerate(sys.argv[6:]):
        name, _, arg = op.partition(":")
        if name == "add":
            r = np.clip(a + int(arg), 0, top)  # exact: doubles hold every sum here
        elif name == "mul":
            r = np.clip(np.floor(a * float(arg) + 0.5), 0, top)
        elif name == "cut":
            r = np.minimum(a, float(arg))
        elif name == "sum":
            r = np.clip(a + q, 0, top)
        elif name == "diff":
            r = np.where(q > a, 0, a - q)
        elif name == "interp":
            r = np.clip(np.trunc(a + (q - a) * float(arg)), 0, top)
        else:
            raise SystemExit("unknown op " + op)
        r.astype(dtype).tofile(os.path.join(folder, "expected_%d.raw" % k))


if __name__ == "__main__":
    main()
