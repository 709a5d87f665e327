# Writes a night's series of FITS frames with known photometry: 512 x 512,
# pixel-integrated Gaussian stars (FWHM 3 px), sky 500 ADU, read noise 8 ADU,
# Poisson noise at gain 1, shifts up to 5 px and a rotation growing to 0.3 deg.
# Star 0 varies as m0 + 0.4 sin(2 pi t / 0.08 d); stars 1 and 2 are constant.
# argv: folder, frame count[, gain]. With a gain (e-/ADU) the frames carry
# it in GAIN, the Poisson noise is that of the electrons, and VAR, CMP and
# CHK are faint enough for the sky to weigh as much as the star.
# stdout per frame: file t_days dx dy angle_deg.
import sys

import numpy as np
from astropy import units as u
from astropy.io import fits
from astropy.time import Time
from scipy.special import erf

folder, count = sys.argv[1], int(sys.argv[2])
gain = float(sys.argv[3]) if len(sys.argv) > 3 else None
W = H = 512
rng = np.random.default_rng(20240314)
sigma = 3.0 / 2.3548
# VAR, CMP, CHK near the middle, then 40 field stars.
stars = [(200.3, 220.6, 2.0e5), (300.7, 260.2, 2.0e5), (250.4, 330.9, 2.0e5)]
if gain:
    stars = [(200.3, 220.6, 2.0e4), (300.7, 260.2, 3.0e4), (250.4, 330.9, 2.5e4), (160.8, 300.3, 2.5e4)]
while len(stars) < 43:
    x, y = rng.uniform(40, W - 40, 2)
    if all((x - a) ** 2 + (y - b) ** 2 > 30 ** 2 for a, b, _ in stars):
        stars.append((x, y, rng.uniform(2e4, 2e5)))
start = Time("2024-03-14T20:00:00", scale="utc")
yy, xx = np.mgrid[0:H, 0:W]


def band(c, lo, hi):
    return 0.5 * (erf((hi - c) / (sigma * np.sqrt(2))) - erf((lo - c) / (sigma * np.sqrt(2))))


for i in range(count):
    t = 0.2 * i / (count - 1)
    dx, dy = rng.uniform(-5, 5, 2)
    angle = 0.3 * i / (count - 1)
    a = np.radians(angle)
    img = np.full((H, W), 500.0)
    for k, (x, y, f) in enumerate(stars):
        if k == 0:
            f = f * 10 ** (-0.4 * 0.4 * np.sin(2 * np.pi * t / 0.08))
        cx = np.cos(a) * (x - W / 2) - np.sin(a) * (y - H / 2) + W / 2 + dx
        cy = np.sin(a) * (x - W / 2) + np.cos(a) * (y - H / 2) + H / 2 + dy
        x0, x1, y0, y1 = int(cx) - 10, int(cx) + 11, int(cy) - 10, int(cy) + 11
        gx = band(cx, np.arange(x0, x1) - 0.5, np.arange(x0, x1) + 0.5)
        gy = band(cy, np.arange(y0, y1) - 0.5, np.arange(y0, y1) + 0.5)
        img[y0:y1, x0:x1] += f * np.outer(gy, gx)
    if gain:
        data = rng.poisson(img * gain) / gain + rng.normal(0, 8, img.shape)
    else:
        data = rng.poisson(img).astype(np.float64) + rng.normal(0, 8, img.shape)
    data = np.clip(np.round(data), 0, 65535).astype(np.uint16)
    begin = start + t * u.day
    h = fits.Header()
    h["DATE-OBS"] = (begin - 30 * u.s).isot
    h["EXPTIME"] = 60.0
    h["RA"] = 150.0
    h["DEC"] = 30.0
    h["SECPIX1"] = 1.5
    h["SECPIX2"] = 1.5
    if gain:
        h["GAIN"] = (gain, "e-/ADU")
    name = "frame_%03d.fits" % i
    # Unsigned 16-bit data go out as BITPIX 16 with BZERO 32768.
    hdu = fits.PrimaryHDU(data, header=h)
    hdu.writeto(folder + "/" + name, overwrite=True)
    print(name, "%.9f" % t, "%.4f %.4f %.5f" % (dx, dy, angle))
