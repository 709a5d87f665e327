"""Multipart FITS fixtures for the image-set tests, written with astropy.

Writes into the folder given: three.fits (primary without data, EXTEND, three
image extensions of different sizes and depths), noextend.fits, noend.fits,
cut.fits (the third extension's data cut short), single.fts (one plain image) and
values.txt (the expected pixels of three.fits as "ext x y value" lines).
"""
import os
import sys

import numpy as np
from astropy.io import fits


def main(folder):
    rng = np.random.default_rng(5)
    exts = [
        rng.integers(0, 65535, size=(7, 9), dtype=np.uint16),
        rng.integers(0, 4000000000, size=(5, 6), dtype=np.uint32),
        rng.integers(0, 65535, size=(11, 4), dtype=np.uint16),
    ]
    primary = fits.PrimaryHDU()
    primary.header["EXTEND"] = True
    primary.header["OBSERVER"] = "tests"
    hdus = fits.HDUList([primary] + [fits.ImageHDU(data=a) for a in exts])
    hdus.writeto(os.path.join(folder, "three.fits"), overwrite=True)
    with open(os.path.join(folder, "values.txt"), "w") as f:
        for i, a in enumerate(exts):
            h, w = a.shape
            f.write("%d %d %d\n" % (i, w, h))
            for y, x in [(0, 0), (h - 1, w - 1), (h // 2, w // 3)]:
                f.write("%d %d %d %d\n" % (i, x, y, int(a[y, x])))

    # The primary header without EXTEND: a multipart file the sets refuse.
    # astropy always writes EXTEND with extensions: the card becomes a comment.
    p2 = fits.PrimaryHDU()
    name = os.path.join(folder, "noextend.fits")
    fits.HDUList([p2, fits.ImageHDU(data=exts[0])]).writeto(name, overwrite=True)
    raw = bytearray(open(name, "rb").read())
    at = raw.find(b"EXTEND  =")
    raw[at:at + 80] = b"COMMENT no extension flag".ljust(80)
    open(name, "wb").write(bytes(raw))

    # A header with no END card anywhere in the file.
    cards = [("SIMPLE", "T"), ("BITPIX", "8"), ("NAXIS", "0"), ("EXTEND", "T")]
    text = "".join(("%-8s= %20s" % c).ljust(80) for c in cards)
    with open(os.path.join(folder, "noend.fits"), "wb") as f:
        f.write(text.ljust(2880).encode("ascii"))

    raw = open(os.path.join(folder, "three.fits"), "rb").read()
    with open(os.path.join(folder, "cut.fits"), "wb") as f:
        f.write(raw[: len(raw) - 2880 + 40])

    fits.PrimaryHDU(data=exts[0]).writeto(os.path.join(folder, "single.fts"), overwrite=True)


if __name__ == "__main__":
    main(sys.argv[1])
