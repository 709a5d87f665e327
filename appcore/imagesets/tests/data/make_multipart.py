"""Multipart FITS files for the open tests.

usage: make_multipart.py folder
three.fits: 3 image extensions (64 x 48, 16-bit, values 1000 (k + 1) + x + 10 y);
noextend.fits: the same without EXTEND; noend.fits: a primary header
without END; cut.fits: three.fits cut inside the second extension's data;
many.fits: 5000 extensions of 1 x 1 (many1.fits: the first of them alone)."""
import sys

import numpy as np
from astropy.io import fits

folder = sys.argv[1]
hdus = [fits.PrimaryHDU()]
hdus[0].header["EXTEND"] = True
for k in range(3):
    y, x = np.mgrid[0:48, 0:64]
    data = (1000 * (k + 1) + x + 10 * y).astype(np.int16)
    hdus.append(fits.ImageHDU(data, name=f"IMG{k}"))
fits.HDUList(hdus).writeto(f"{folder}/three.fits", overwrite=True)
raw = open(f"{folder}/three.fits", "rb").read()

primary = bytearray(raw[:2880])
cards = [bytes(primary[i:i + 80]) for i in range(0, 2880, 80)]
no_extend = [c for c in cards if not c.startswith(b"EXTEND")] + [b" " * 80]
open(f"{folder}/noextend.fits", "wb").write(b"".join(no_extend) + raw[2880:])
no_end = [b" " * 80 if c.startswith(b"END") else c for c in cards]
open(f"{folder}/noend.fits", "wb").write(b"".join(no_end))
# blocks: primary, then per extension a header and three data blocks
open(f"{folder}/cut.fits", "wb").write(raw[:2880 * 6 + 100])
# many.fits: 5000 image extensions of 1 x 1 (one extension's bytes repeated).
one = fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(np.array([[7]], dtype=np.int16))])
one[0].header["EXTEND"] = True
one.writeto(f"{folder}/many1.fits", overwrite=True)
raw = open(f"{folder}/many1.fits", "rb").read()
open(f"{folder}/many.fits", "wb").write(raw[:2880] + raw[2880:] * 5000)
