"""Reads lines "RA-text<TAB>Dec-text<TAB>unit" (unit: hourangle or deg) and
prints the R.A. and Dec. in radians that astropy's SkyCoord gives them."""
import sys

import astropy.units as u
from astropy.coordinates import SkyCoord

for line in open(sys.argv[1], encoding="utf-8"):
    ra, dec, unit = line.rstrip("\n").split("\t")
    c = SkyCoord(ra, dec, unit=(u.hourangle if unit == "hourangle" else u.deg, u.deg))
    print("%.17g %.17g" % (c.ra.radian, c.dec.radian))
