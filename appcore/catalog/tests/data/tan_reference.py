#!/usr/bin/python3
"""Gnomonic projection by astropy.wcs (wcslib), the reference of the plate
geometry tests.

Input lines: "f ra0 dec0 ra dec" (forward) or "i ra0 dec0 xi eta" (inverse),
all in radians. Output: one line per input, "xi eta" or "ra dec" in radians
(%.17g)."""
import sys

import numpy as np
from astropy.wcs import WCS


def wcs_at(ra0, dec0):
    w = WCS(naxis=2)
    w.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    w.wcs.crval = [np.degrees(ra0), np.degrees(dec0)]
    w.wcs.crpix = [1.0, 1.0]   # pixel 0 (origin 0) is the tangent point
    w.wcs.cdelt = [1.0, 1.0]   # pixels are intermediate coordinates in degrees
    w.wcs.set()
    return w


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    kind, ra0, dec0, a, b = f[0], *map(float, f[1:])
    w = wcs_at(ra0, dec0)
    if kind == "f":
        x, y = w.wcs_world2pix([[np.degrees(a), np.degrees(b)]], 0)[0]
        print("%.17g %.17g" % (np.radians(x), np.radians(y)))
    else:
        r, d = w.wcs_pix2world([[np.degrees(a), np.degrees(b)]], 0)[0]
        print("%.17g %.17g" % (np.radians(r), np.radians(d)))
