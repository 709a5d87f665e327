# The calibration rules in numpy: argv = folder width depth limit threshold steps
# (comma-separated: dark, dark2, flat, flat2, darkflat2). Reads image.raw,
# dark.raw, darklo.raw, flat.raw, flatlo.raw (uint16) and writes expected.raw.
import sys
import numpy as np

folder, w, h, L, T = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
steps = sys.argv[6].split(",")


def load(name):
    return np.fromfile(f"{folder}/{name}.raw", dtype=np.uint16).reshape(h, w).astype(np.int64)


def level(f):
    return np.int64(np.trunc(f.astype(np.float64).mean() + 0.5))


v = load("image")
dh, dl, fh, fl = load("dark"), load("darklo"), load("flat"), load("flatlo")
for s in steps:
    sat = v >= L
    if s == "dark":
        out = np.where(dh <= v, v - dh, 0)
    elif s == "dark2":
        d = np.where(v > T, dl, dh)
        out = np.where(d < v, v - d, 0)
    elif s in ("flat", "flat2"):
        if s == "flat":
            f, m = fh, level(fh)
        else:
            f = np.where(v > T, fl, fh)
            m = np.where(v > T, level(fl), level(fh))
        q = ((v * m) & 0xFFFFFFFF) // np.where(f == 0, 1, f)
        out = np.where(f == 0, v, np.minimum(q, 65535 if s == "flat" else L))
    elif s == "darkflat2":
        hi = v > T
        d, f = np.where(hi, dl, dh), np.where(hi, fl, fh)
        r = np.where(hi, level(fl), level(fh))
        diff = v - d
        q = ((diff * r) & 0xFFFFFFFF) // np.where(f == 0, 1, f)
        out = np.where(d < v, np.where(f == 0, diff, np.minimum(L, q)), 0)
    v = np.where(sat, L, out)
v.astype(np.uint16).tofile(f"{folder}/expected.raw")
