#!/usr/bin/python3
"""Automatic stretch limits by numpy, the reference of the histogram tests.

argv: raw little-endian pixels, bytes per pixel (2 or 4), significant bits.
Output: one line per type 1 to 5, "low high", from the 512-bin histogram
(bin = value >> (bits - 9), capped at 511), its mode (the pixel that first
brought the fullest bin to its final count), the population sigma and the
limits after the rules every type ends with."""
import sys

import numpy as np

raw, bpp, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
v = np.fromfile(raw, dtype="<u2" if bpp == 2 else "<u4").astype(np.int64)
shift = bits - 9
bins = np.minimum(v >> shift, 511)
counts = np.bincount(bins, minlength=512)
peak = counts.max()
# The position at which each full bin reaches the peak count; the earliest wins.
best = None
for b in np.nonzero(counts == peak)[0]:
    where = np.nonzero(bins == b)[0][peak - 1]
    if best is None or where < best:
        best = where
mode = int(v[best])
sigma = int(np.trunc(v.std()))
top = 4294967295 if bits == 32 else (1 << bits) - 1
threshold = int(np.float32(peak) * np.float32(0.05)) >> shift
if counts[511] > threshold:
    hb = 511
else:
    hb = 1
    for b in range(510, 0, -1):
        if counts[b] > threshold:
            hb = b
            break
full = 65535 if bpp == 2 else 4294967295
limits = {1: (0, full), 2: (int(v.min()), int(v.max())), 3: (mode, mode + sigma),
          4: (mode, mode + 5 * sigma), 5: (mode, hb << shift)}
for t in range(1, 6):
    lo, hi = limits[t]
    if hi <= lo:
        hi = lo + 1
    hi = min(hi, top)
    if lo > hi:
        lo = 0
    print(lo, hi)
