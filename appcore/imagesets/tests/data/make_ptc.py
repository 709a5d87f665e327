"""Photon-transfer pairs with a known gain and read noise, and the curve's
parameters computed here with numpy: the tests compare the dialog with them.

usage: make_ptc.py folder
Writes pair_<k>_<a|b>.fits (16-bit, EXPTIME set) and expected.json."""
import json
import sys

import numpy as np
from astropy.io import fits

GAIN = 1.5        # electrons per ADU
READ_NOISE = 8.0  # ADU
BIAS = 500.0      # ADU
W, H = 100, 64
EXPOSURES = [0.0, 1.0, 2.0, 4.0, 8.0, 16.0]
RATE = 2400.0     # electrons per second; 16 s saturates

folder = sys.argv[1]
rng = np.random.default_rng(20240105)
frames = []
for k, t in enumerate(EXPOSURES):
    pair = []
    for side in "ab":
        electrons = rng.poisson(RATE * t, size=(H, W)).astype(np.float64)
        adu = BIAS + electrons / GAIN + rng.normal(0.0, READ_NOISE, size=(H, W))
        adu = np.clip(np.rint(adu), 0, 65535)
        if t >= 16.0:
            # a saturated pair: flat at full scale but for a few counts
            adu = np.clip(65535 - rng.integers(0, 2, size=(H, W)), 0, 65535).astype(np.float64)
        data = adu.astype(np.uint16)
        hdu = fits.PrimaryHDU((data.astype(np.int32) - 32768).astype(np.int16))
        hdu.header["BZERO"] = 32768
        hdu.header["BSCALE"] = 1
        hdu.header["EXPTIME"] = t
        hdu.writeto(f"{folder}/pair_{k}_{side}.fits", overwrite=True)
        pair.append(data.astype(np.float64))
    frames.append((t, pair[0], pair[1]))


def point(t, a, b):
    ma, mb = a.mean(), b.mean()
    var = (((a - ma) - (b - mb)) ** 2).mean() / 2.0
    return (ma + mb) / 2.0, var, t


points = sorted(point(*f) for f in frames)
bias_var = points[0][1]
walk = [p for p in points if p[2] != 0.0]
curve = []
for p in walk:
    if p[1] < bias_var:
        break
    curve.append(p)
x = np.array([p[0] for p in curve])
y = np.array([p[1] for p in curve])
slope = np.polyfit(x, y, 1)[0]
gain = 1.0 / slope


def over(k, rows, cols):
    t, a, b = frames[k]
    return point(t, a[rows, cols], b[rows, cols])


# Frames that reach past the image: x 90 w 20 is measured over x 90..99; a
# y beyond the image over its last row (x 10 w 20).
x90 = (slice(None), slice(90, 100))
last_row = (slice(H - 1, H), slice(10, 30))
json.dump({
    "gain": gain,
    "read_noise_adu": float(np.sqrt(points[0][1])),
    "full_well_adu": points[-1][0],
    "fitted_pairs": len(curve),
    "x90_bias_noise": float(np.sqrt(over(0, *x90)[1])), "x90_signal": over(3, *x90)[0],
    "lastrow_bias_noise": float(np.sqrt(over(0, *last_row)[1])), "lastrow_signal": over(3, *last_row)[0],
}, open(f"{folder}/expected.json", "w"))
