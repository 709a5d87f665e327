# Exact circular-aperture sums by photutils at given centres, with the given
# background per pixel subtracted. argv: raw uint16 file, width, height.
# stdin: lines "x y background r0 r1 ..."; stdout: one line of sums per input line.
import sys

import numpy as np
from photutils.aperture import CircularAperture, aperture_photometry

raw, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = np.fromfile(raw, dtype="<u2").reshape(h, w).astype(np.float64)
for line in sys.stdin:
    v = [float(t) for t in line.split()]
    if not v:
        continue
    x, y, bg, radii = v[0], v[1], v[2], v[3:]
    sums = []
    for r in radii:
        t = aperture_photometry(data - bg, CircularAperture((x, y), r=r), method="exact")
        sums.append(float(t["aperture_sum"][0]))
    print(" ".join("%.6f" % s for s in sums))
