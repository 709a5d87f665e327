"""The field-curvature maps recomputed with numpy.

Usage: curvature_maps.py TERMS XMAP YMAP OFFSETMAP
TERMS holds the width, the depth and the twenty terms (x polynomial, then y;
x^3, y^3, x^2y, xy^2, x^2, y^2, xy, x, y, 1). Each map is raw native 16-bit,
row by row. Prints the largest difference of the X map, of the Y map and of
the offset map off its arrows (pixels of value 0), and the arrow pixel count.
"""
import sys

import numpy as np


def surface(c, X, Y):
    return (c[0] * X**3 + c[1] * Y**3 + c[2] * X**2 * Y + c[3] * X * Y**2 + c[4] * X**2 + c[5] * Y**2
            + c[6] * X * Y + c[7] * X + c[8] * Y + c[9])


def main():
    values = [float(v) for v in open(sys.argv[1]).read().split()]
    w, h = int(values[0]), int(values[1])
    cx, cy = values[2:12], values[12:22]
    s = max(w, h)
    y, x = np.mgrid[0:h, 0:w].astype(float)
    X, Y = (x - w / 2) / s, (y - h / 2) / s
    px, py = surface(cx, X, Y), surface(cy, X, Y)

    def load(path):
        return np.fromfile(path, dtype=np.uint16).reshape(h, w).astype(float)

    xmap, ymap, offset = load(sys.argv[2]), load(sys.argv[3]), load(sys.argv[4])
    want_x = np.clip(px * s * 100 + 32767, 0, 65535)
    want_y = np.clip(py * s * 100 + 32767, 0, 65535)
    want_off = np.clip(np.hypot(px * s, py * s) * 100 + 32767, 0, 65535)
    off = offset != 0
    print("%.3f %.3f %.3f %d" % (np.abs(xmap - want_x).max(), np.abs(ymap - want_y).max(),
                                 np.abs(offset - want_off)[off].max(), int((~off).sum())))


main()
