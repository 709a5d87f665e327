#!/usr/bin/env python3
"""The sky drawn again with numpy and scipy: sky_reference.py stars.txt
frame.raw background binx biny x0 y0 w h. stars.txt: x y flux sigma per line.
Prints the largest difference from the frame and, for each star far from the
others and from the edges, the distance of its numpy centroid from its
position (unbinned, full frames only) and how many were measured."""
import sys

import numpy as np
from scipy.special import erf

stars = np.loadtxt(sys.argv[1], ndmin=2)
bg, bx, by, x0, y0, w, h = float(sys.argv[3]), *map(int, sys.argv[4:10])
frame = np.fromfile(sys.argv[2], dtype=np.uint16).reshape(h, w).astype(np.float64)
ux = np.arange(x0 * bx, (x0 + w) * bx, dtype=np.float64)
uy = np.arange(y0 * by, (y0 + h) * by, dtype=np.float64)
img = np.full((uy.size, ux.size), bg)
for x, y, flux, s in stars:
    k = 1 / (s * np.sqrt(2))
    mx = 0.5 * (erf((ux + 1 - x) * k) - erf((ux - x) * k))
    my = 0.5 * (erf((uy + 1 - y) * k) - erf((uy - y) * k))
    img += flux * np.outer(my, mx)
binned = img.reshape(h, by, w, bx).sum(axis=(1, 3))
ref = np.clip(np.round(binned), 0, 65535)
print("maxdiff %.3f" % np.max(np.abs(ref - frame)))
if bx == 1 and by == 1 and x0 == 0 and y0 == 0:
    worst, measured = 0.0, 0
    for i, (x, y, flux, s) in enumerate(stars):
        others = np.delete(stars, i, axis=0)
        if others.size and np.min(np.hypot(others[:, 0] - x, others[:, 1] - y)) < 9 * s:
            continue
        r = int(5 * s)
        cx, cy = int(x), int(y)
        if cx - r < 0 or cy - r < 0 or cx + r + 1 > w or cy + r + 1 > h:
            continue
        cut = frame[cy - r:cy + r + 1, cx - r:cx + r + 1] - bg
        yy, xx = np.mgrid[cy - r:cy + r + 1, cx - r:cx + r + 1] + 0.5
        px, py = (cut * xx).sum() / cut.sum(), (cut * yy).sum() / cut.sum()
        worst = max(worst, np.hypot(px - x, py - y))
        measured += 1
    print("centroid %.4f %d" % (worst, measured))
