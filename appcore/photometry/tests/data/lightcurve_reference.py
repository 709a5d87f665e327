# The light-curve table from the role stars' raw fluxes, computed with numpy.
# stdin: "flux|mag" on the first line, then per image
#   t fv sv c0 s0 c1 s1 fk sk airmass fwhmx fwhmy
# (-1 for a flux not measured or a star missing). stdout: per image that gives
# a point, its 16 fields; then the statistics of the three curves
# (min max mean meanerror each) and the FWHM pool (min max mean).
import sys

import numpy as np

lines = sys.stdin.read().split("\n")
flux = lines[0].strip() == "flux"
rows = np.array([[float(v) for v in l.split()] for l in lines[1:] if l.strip()])
t, fv, sv, c0, s0, c1, s1, fk, sk, am, wx, wy = rows.T
both = (c0 != -1) & (c1 != -1)
fc = np.where(both, (c0 + c1) / 2, -1.0)
sc = np.where(both, np.sqrt(s0 * s0 + s1 * s1) / 2, 0.0)  # the error of the mean flux
k = 2.5 / np.log(10)


def diff(fa, sa, fb, sb):
    ok = (fa > 0) & (fb > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        if flux:
            v = fa / fb
            e = (sb / fb + sa / fa) * v
        else:
            v = -2.5 * np.log10(fa / fb)
            e = k * np.hypot(sb / fb, sa / fa)
    return np.where(ok, v, 100.0), np.where(ok, e, 100.0)


vc, vce = diff(fv, sv, fc, sc)
vk, vke = diff(fv, sv, fk, sk)
ck, cke = diff(fc, sc, fk, sk)
table = np.column_stack([t, fv, sv, fc, sc, fk, sk, vc, vce, vk, vke, ck, cke, am, wx, wy])
point = (vc < 100) | (vk < 100) | (ck < 100)
for r in table[point]:
    print(" ".join("%.17g" % x for x in r))
for v, e in ((vc, vce), (vk, vke), (ck, cke)):
    m = point & (v < 100)
    print("%.17g %.17g %.17g %.17g" % (v[m].min(), v[m].max(), v[m].mean(), e[m].mean()))
pool = np.concatenate([wx[point], wy[point]])
pool = pool[pool > 0]
print("%.17g %.17g %.17g" % (pool.min(), pool.max(), pool.mean()))
