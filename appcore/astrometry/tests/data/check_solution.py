#!/usr/bin/python3
"""Checks a solved FITS file against astropy.wcs.

usage: check_solution.py FILE STARS

FILE: the saved image. STARS: lines "x y ra dec cat_ra cat_dec" (pixels from
0, degrees): each matched star, its sky position as the program gave it and
its catalogue partner's. A TAN projection is built from the file's TA_ cards
(the plate transform into standard coordinates in radians) and its RA and DEC
cards; every star's pixel is mapped through it. When the file carries the
standard WCS cards, astropy's WCS of the header maps them too. Prints one line
"n max_program_arcsec median_catalog_arcsec max_catalog_arcsec standard_cards
std_max_program_arcsec std_median_catalog_arcsec std_max_catalog_arcsec"
(the last three -1 without standard cards) and exits 0."""
import sys

import numpy as np
from astropy.coordinates import Angle, SkyCoord
from astropy.io import fits
from astropy.wcs import WCS
import astropy.units as u


def main():
    h = fits.getheader(sys.argv[1])
    x0, y0 = h["TA_X0"], h["TA_Y0"]
    a, b, c, d, e, f = (h["TA_MAT_" + k] for k in "ABCDEF")
    ra0 = Angle(h["RA"], unit=u.hourangle).degree
    dec0 = Angle(h["DEC"], unit=u.deg).degree
    cd = np.degrees(np.array([[a, b], [d, e]]))
    # xi = A (x - x0) + B (y - y0) + C: the reference pixel absorbs C and F.
    ref = np.array([x0, y0]) - np.linalg.solve(np.array([[a, b], [d, e]]), [c, f])
    w = WCS(naxis=2)
    w.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    w.wcs.crval = [ra0, dec0]
    w.wcs.crpix = ref + 1.0  # FITS pixels count from 1
    w.wcs.cd = cd
    w.wcs.set()
    rows = np.loadtxt(sys.argv[2], ndmin=2)
    sky = w.wcs_pix2world(rows[:, 0:2], 0)
    mapped = SkyCoord(sky[:, 0] * u.deg, sky[:, 1] * u.deg)
    program = SkyCoord(rows[:, 2] * u.deg, rows[:, 3] * u.deg)
    catalog = SkyCoord(rows[:, 4] * u.deg, rows[:, 5] * u.deg)
    standard = [k for k in ("CTYPE1", "CRVAL1", "CRPIX1", "CD1_1", "CDELT1", "PC1_1") if k in h]
    to_catalog = mapped.separation(catalog).arcsec
    own = (-1.0, -1.0, -1.0)
    if "CTYPE1" in h:
        sw = WCS(h)
        ssky = sw.wcs_pix2world(rows[:, 0:2], 0)
        smapped = SkyCoord(ssky[:, 0] * u.deg, ssky[:, 1] * u.deg)
        s_cat = smapped.separation(catalog).arcsec
        own = (smapped.separation(program).arcsec.max(), np.median(s_cat), s_cat.max())
    print(len(rows), mapped.separation(program).arcsec.max(), np.median(to_catalog), to_catalog.max(),
          ",".join(standard) or "none", *own)


main()
