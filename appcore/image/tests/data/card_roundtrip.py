#!/usr/bin/python3
"""Headers of other programs through an open and a save, judged by astropy.

usage: card_roundtrip.py make OUT.fits   a TAN-SIP image as astropy writes it
       card_roundtrip.py compare IN OUT  every card of IN in OUT with an equal
                                         value, and the same celestial WCS
Prints one line per difference and the largest WCS difference in arcseconds;
exits 1 when a card differs or the WCS moves by more than 1e-9 arcsec."""
import sys
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning


def make(out):
    w = WCS(naxis=2)
    w.wcs.ctype = ["RA---TAN-SIP", "DEC--TAN-SIP"]
    w.wcs.crval = [210.80225737651239, 54.348912332179381]
    w.wcs.crpix = [1024.5123456789, 1023.987654321]
    w.wcs.cd = [[-2.7777777777777776e-04, 1.234567e-07], [-1.2345678901234567e-07, 2.7777777777777e-04]]
    a = np.zeros((4, 4))
    b = np.zeros((4, 4))
    a[3, 0] = 4.56e-11
    a[2, 0] = -1.2345678901234e-06
    a[1, 1] = 3.3333333333333335e-07
    a[0, 2] = 7.0e-08
    b[0, 3] = -2.2e-11
    b[1, 2] = 9.87654321e-12
    b[2, 0] = 5.5e-07
    w.sip = __import__("astropy.wcs", fromlist=["Sip"]).Sip(a, b, None, None, w.wcs.crpix)
    h = w.to_header(relax=True)
    h["EXPTIME"] = 123.456789012345
    h["GAIN"] = 0.00012345678
    h["BIG"] = 1.5e25
    data = (np.arange(12, dtype=np.int16).reshape(3, 4) * 7)
    fits.PrimaryHDU(data=data, header=h).writeto(out, overwrite=True)


def compare(src, out):
    warnings.simplefilter("ignore", FITSFixedWarning)
    a = fits.getheader(src)
    b = fits.getheader(out)
    bad = 0
    for card in a.cards:
        k = card.keyword
        if k in ("", "COMMENT", "HISTORY"):
            continue
        if k not in b:
            print("missing", k)
            bad += 1
            continue
        va, vb = card.value, b[k]
        if isinstance(va, str) and isinstance(vb, str):
            same = va.rstrip() == vb.rstrip()
        else:
            same = type(va) is type(vb) and va == vb
        if not same:
            print("differs %s: %r -> %r" % (k, va, vb))
            bad += 1
    wa, wb = WCS(a), WCS(b)
    n = 2048
    pix = np.array([[0, 0], [n, 0], [0, n], [n, n], [n / 2, n / 2], [17.25, 1900.5]])
    ra, rb = np.radians(wa.all_pix2world(pix, 0)), np.radians(wb.all_pix2world(pix, 0))
    s = np.sin((rb[:, 1] - ra[:, 1]) / 2) ** 2 + \
        np.cos(ra[:, 1]) * np.cos(rb[:, 1]) * np.sin((rb[:, 0] - ra[:, 0]) / 2) ** 2
    sep = np.degrees(2 * np.arcsin(np.sqrt(s))).max() * 3600
    print("wcs %.3g" % sep)
    return 1 if bad or sep > 1e-9 else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    sys.exit(compare(sys.argv[2], sys.argv[3]))
