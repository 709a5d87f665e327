#!/usr/bin/python3
"""Reference values of the image info tests by numpy and astropy.wcs.

argv[1]: raw little-endian uint16 pixels, argv[2] width, argv[3] height (row 0
first). Input lines:
  "rect x y w h"  -> "min max mean std" (population std) of rows y..y+h-1
  "sky ra0 dec0 x0 y0 a b c d e f x y" (radians, pixels) -> "ra dec" in
  degrees: the TAN WCS whose CD matrix is the affine part and whose tangent
  point lies where the transform gives (0, 0), at pixel (x, y) (origin 0)."""
import sys

import numpy as np
from astropy.wcs import WCS

data = np.fromfile(sys.argv[1], dtype="<u2").reshape(int(sys.argv[3]), int(sys.argv[2]))

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "rect":
        x, y, w, h = map(int, f[1:])
        a = data[y:y + h, x:x + w].astype(np.float64)
        print("%d %d %.17g %.17g" % (a.min(), a.max(), a.mean(), a.std()))
    elif f[0] == "sky":
        ra0, dec0, x0, y0, a, b, c, d, e, ff, px, py = map(float, f[1:])
        m = np.array([[a, b], [d, e]])
        # a (x - x0) + b (y - y0) + c = a (x - cx) + b (y - cy)
        cx, cy = np.array([x0, y0]) - np.linalg.solve(m, [c, ff])
        w = WCS(naxis=2)
        w.wcs.ctype = ["RA---TAN", "DEC--TAN"]
        w.wcs.crval = [np.degrees(ra0), np.degrees(dec0)]
        w.wcs.crpix = [cx + 1, cy + 1]
        w.wcs.cd = np.degrees(m)
        w.wcs.set()
        r, dd = w.wcs_pix2world([[px, py]], 0)[0]
        print("%.17g %.17g" % (r, dd))
