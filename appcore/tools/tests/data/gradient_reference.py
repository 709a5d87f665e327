#!/usr/bin/python3
"""The gradient removal by numpy, the reference of the gradient tests.

argv: raw little-endian uint16 pixels, width, height, output raw path. Input
lines: "x y w h median" per area. The rows are the tool's: centred and scaled
coordinates of each area's centre and its centre displaced along x by the
median's excess over the smallest; np.linalg.lstsq (rcond 1e-6) fits the
displacement with the ten cubic terms; the pixels get the excess taken off,
rounded and clamped."""
import sys

import numpy as np

src, W, H, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = np.fromfile(src, dtype="<u2").reshape(H, W).astype(np.float64)
areas = [list(map(int, l.split())) for l in sys.stdin if l.strip()]
S = max(W, H)
m = min(a[4] for a in areas)
A, b = [], []
for x, y, w, h, med in areas:
    xc, yc = w // 2 + x, h // 2 + y
    X, Y = (xc - W // 2) / S, (yc - H // 2) / S
    A.append([X**3, Y**3, X * X * Y, X * Y * Y, X * Y, X * X, Y * Y, X, Y, 1.0])
    b.append(X - (xc + med - m - W // 2) / S)
c = np.linalg.lstsq(np.array(A), np.array(b), rcond=1e-6)[0]
yy, xx = np.mgrid[0:H, 0:W]
X, Y = (xx - W // 2) / S, (yy - H // 2) / S
P = (c[0] * X**3 + c[1] * Y**3 + c[2] * X * X * Y + c[3] * X * Y * Y + c[4] * X * Y + c[5] * X * X
     + c[6] * Y * Y + c[7] * X + c[8] * Y + c[9])
res = np.clip(np.rint(data + S * P), 0, 65535).astype("<u2")
res.tofile(out)
