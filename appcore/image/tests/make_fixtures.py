#!/usr/bin/python3
"""Writes the reference tables the pixel-operation tests compare against.

Every expected result here is computed straight from the rules the image
operations follow, with numpy or plain Python integers, never through the
C++ code. Run with /usr/bin/python3 (needs numpy) after changing a rule:
    /usr/bin/python3 appcore/image/tests/make_fixtures.py
"""
import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
rng = np.random.default_rng(20261217)


class Table:
    def __init__(self, name):
        self.path = os.path.join(OUT, name + ".txt")
        self.lines = []

    def put(self, key, a):
        a = np.asarray(a, dtype=object)
        h, w = a.shape
        self.lines.append("%s %d %d" % (key, w, h))
        self.lines.append(" ".join(str(int(v)) for v in a.ravel()))

    def save(self):
        with open(self.path, "w") as f:
            f.write("\n".join(self.lines) + "\n")


def sat(pt):
    return 65535 if pt == 2 else 4294967295


# ------------------------------------------------------------- debayering

def bilinear_ref(p, xodd, yodd):
    """Neighbour averages with truncating division, numpy int64."""
    h, w = p.shape
    ow, oh = (w - 4) & ~1, (h - 4) & ~1
    P = p.astype(np.int64)
    px, py = (0 if xodd else 1), (0 if yodd else 1)
    c = np.arange(2, 2 + ow)[None, :]
    r = np.arange(2, 2 + oh)[:, None]
    ctr = P[2:2 + oh, 2:2 + ow]
    n, s = P[1:1 + oh, 2:2 + ow], P[3:3 + oh, 2:2 + ow]
    we, e = P[2:2 + oh, 1:1 + ow], P[2:2 + oh, 3:3 + ow]
    nw, ne = P[1:1 + oh, 1:1 + ow], P[1:1 + oh, 3:3 + ow]
    sw, se = P[3:3 + oh, 1:1 + ow], P[3:3 + oh, 3:3 + ow]
    cross = (n + s + we + e) // 4
    diag = (nw + ne + sw + se) // 4
    horiz = (we + e) // 2
    vert = (n + s) // 2
    red_row = (r % 2 == py)
    red_col = (c % 2 == px)
    R = np.where(red_row & red_col, ctr,
                 np.where(~red_row & ~red_col, diag, np.where(red_row, horiz, vert)))
    G = np.where(red_row == red_col, cross, ctr)
    B = np.where(red_row & red_col, diag,
                 np.where(~red_row & ~red_col, ctr, np.where(red_row, vert, horiz)))
    return R, G, B


def hue(l1, l2, l3, v1, v3):
    def tdiv(a, b):  # C division: truncate toward zero
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b >= 0) else -q
    if l1 < l2 < l3 or l1 > l2 > l3:
        return v1 + tdiv((v3 - v1) * (l2 - l1), l3 - l1)
    return (v1 + v3) // 2 + tdiv(2 * l2 - l1 - l3, 4)


def grouping_ref(p, xodd, yodd, pt):
    """Pixel grouping with unbounded Python integers, results clamped."""
    h, w = p.shape
    m = sat(pt)
    P = [[int(v) for v in row] for row in p]
    c0, r0 = (2 if xodd else 3), (2 if yodd else 3)
    ow = (w - 4 - (0 if xodd else 1)) & ~1
    oh = (h - 4 - (0 if yodd else 1)) & ~1
    clamp = lambda v: min(max(v, 0), m)
    tq = lambda a: -((-a) // 4) if a < 0 else a // 4
    G = [row[:] for row in P]
    for r in range(r0, r0 + oh):
        for c in range(c0, c0 + ow):
            if (c - c0) % 2 != (r - r0) % 2:
                continue
            dn = abs(P[r - 1][c] - P[r + 1][c]) + 2 * abs(P[r - 2][c] - P[r][c])
            de = abs(P[r][c - 1] - P[r][c + 1]) + 2 * abs(P[r][c] - P[r][c + 2])
            dw = abs(P[r][c - 1] - P[r][c + 1]) + 2 * abs(P[r][c - 2] - P[r][c])
            ds = abs(P[r - 1][c] - P[r + 1][c]) + 2 * abs(P[r][c] - P[r + 2][c])
            best = min(dn, de, dw, ds)
            if dn == best:
                v = 3 * P[r - 1][c] - P[r - 2][c] + P[r][c] + P[r + 1][c]
            elif de == best:
                v = 3 * P[r][c + 1] - P[r][c + 2] + P[r][c] + P[r][c - 1]
            elif dw == best:
                v = 3 * P[r][c - 1] - P[r][c - 2] + P[r][c] + P[r][c + 1]
            else:
                v = 3 * P[r + 1][c] - P[r + 2][c] + P[r][c] + P[r - 1][c]
            G[r][c] = clamp(tq(v))

    def diag(c, r):
        d1 = (abs(P[r - 1][c + 1] - P[r + 1][c - 1]) + abs(P[r - 2][c + 2] - P[r][c]) +
              abs(P[r][c] - P[r + 2][c - 2]) + abs(G[r - 1][c + 1] - G[r][c]) +
              abs(G[r][c] - G[r + 1][c - 1]))
        d2 = (abs(P[r - 1][c - 1] - P[r + 1][c + 1]) + abs(P[r - 2][c - 2] - P[r][c]) +
              abs(P[r][c] - P[r + 2][c + 2]) + abs(G[r - 1][c - 1] - G[r][c]) +
              abs(G[r][c] - G[r + 1][c + 1]))
        if d1 <= d2:
            return hue(G[r - 1][c + 1], G[r][c], G[r + 1][c - 1], P[r - 1][c + 1], P[r + 1][c - 1])
        return hue(G[r - 1][c - 1], G[r][c], G[r + 1][c + 1], P[r - 1][c - 1], P[r + 1][c + 1])

    hz = lambda c, r: hue(G[r][c - 1], G[r][c], G[r][c + 1], P[r][c - 1], P[r][c + 1])
    vt = lambda c, r: hue(G[r - 1][c], G[r][c], G[r + 1][c], P[r - 1][c], P[r + 1][c])
    R = np.zeros((oh, ow), dtype=object)
    Gp = np.zeros((oh, ow), dtype=object)
    B = np.zeros((oh, ow), dtype=object)
    for j in range(oh):
        for i in range(ow):
            c, r = c0 + i, r0 + j
            if j % 2 == 0 and i % 2 == 0:
                vals = (P[r][c], G[r][c], diag(c, r))
            elif j % 2 == 1 and i % 2 == 1:
                vals = (diag(c, r), G[r][c], P[r][c])
            elif j % 2 == 0:
                vals = (hz(c, r), P[r][c], vt(c, r))
            else:
                vals = (vt(c, r), P[r][c], hz(c, r))
            R[j, i], Gp[j, i], B[j, i] = (clamp(v) for v in vals)
    return R, Gp, B


def opencv_table(t, key, frame, xodd, yodd, pt):
    """OpenCV's Bayer to BGR of the same frame (it rounds where we truncate).

    The pattern names of OpenCV count from the second row and column, so the
    code is chosen as the one whose interior agrees with the reference; the
    agreement itself is what the tests check again on our output."""
    import cv2
    dtype = np.uint16
    if pt == 4:
        return  # OpenCV demosaics 8- and 16-bit data only
    ref = bilinear_ref(frame, xodd, yodd)
    best = None
    for code in (cv2.COLOR_BayerBG2BGR, cv2.COLOR_BayerGB2BGR, cv2.COLOR_BayerRG2BGR,
                 cv2.COLOR_BayerGR2BGR):
        bgr = cv2.cvtColor(frame.astype(dtype), code).astype(np.int64)
        oh, ow = ref[0].shape
        planes = [bgr[2:2 + oh, 2:2 + ow, i] for i in (2, 1, 0)]
        err = max(int(np.max(np.abs(p - r.astype(np.int64)))) for p, r in zip(planes, ref))
        if best is None or err < best[0]:
            best = (err, planes)
    assert best[0] <= 1, best[0]
    for plane, a in zip("rgb", best[1]):
        t.put("%s_cv_%d%d_%s" % (key, xodd, yodd, plane), a)


def debayer_tables():
    t = Table("debayer")
    for pt in (2, 4):
        m = sat(pt)
        smooth = rng.integers(m // 4, m // 2, size=(14, 16), dtype=np.uint64)
        # Sharp edges: extreme values drive the pixel-grouping formulas out of range.
        sharp = rng.choice(np.array([0, m, m // 2], dtype=np.uint64), size=(14, 16))
        for name, frame in (("smooth", smooth), ("sharp", sharp)):
            key = "%s%d" % (name, pt * 8)
            t.put(key, frame)
            for xodd in (0, 1):
                for yodd in (0, 1):
                    if name == "smooth":
                        opencv_table(t, key, frame, xodd, yodd, pt)
                    for tag, planes in (("bl", bilinear_ref(frame, xodd, yodd)),
                                        ("pg", grouping_ref(frame, xodd, yodd, pt))):
                        for plane, a in zip("rgb", planes):
                            t.put("%s_%s_%d%d_%s" % (key, tag, xodd, yodd, plane), a)
    t.save()


# ------------------------------------------------------------ calibration

def calibration_tables():
    t = Table("calibration")
    h, w = 10, 12
    for pt in (2, 4):
        m = sat(pt)
        img = rng.integers(0, m, size=(h, w), dtype=np.uint64, endpoint=True)
        dark = rng.integers(0, m // 8, size=(h, w), dtype=np.uint64)
        img.ravel()[:6] = [m, m - 1, 0, 5, dark.ravel()[4], m // 3]
        dark.ravel()[4] = img.ravel()[4]  # equal pixel and dark
        flat = rng.integers(m // 3, m // 2, size=(h, w), dtype=np.uint64)
        flat.ravel()[7:10] = 0  # zero flats
        limit = m - 100 if pt == 2 else m  # a data maximum below saturation
        I, D, F = (a.astype(object) for a in (img, dark, flat))
        dk = np.where(I >= limit, limit, np.where(D <= I, I - D, 0))
        level = int(math.floor(float(np.mean(flat.astype(np.float64))) + 0.5))
        fl = np.where(I >= limit, limit,
                      np.where(F == 0, I, np.minimum(I * level // np.where(F == 0, 1, F), m)))
        k = str(pt * 8)
        for key, a in (("img", img), ("dark", dark), ("flat", flat), ("dark_out", dk),
                       ("flat_out", fl)):
            t.put(key + k, a)
        t.put("flat_level" + k, [[level]])
        t.put("limit" + k, [[limit]])
    # Dual gain, 16-bit.
    T = 4000
    img = rng.integers(3000, 5000, size=(h, w), dtype=np.uint64)
    img.ravel()[:4] = [4000, 4001, 65535, 65000]
    dhi = rng.integers(0, 200, size=(h, w), dtype=np.uint64)
    dlo = rng.integers(100, 400, size=(h, w), dtype=np.uint64)
    dhi.ravel()[5], dlo.ravel()[6] = img.ravel()[5], img.ravel()[6] + 1
    fhi = rng.integers(20000, 40000, size=(h, w), dtype=np.uint64)
    flo = rng.integers(10000, 30000, size=(h, w), dtype=np.uint64)
    fhi.ravel()[8], flo.ravel()[9] = 0, 0
    limit = 65000
    I, DH, DL, FH, FL = (a.astype(object) for a in (img, dhi, dlo, fhi, flo))
    lvl_hi = int(math.floor(float(np.mean(fhi.astype(np.float64))) + 0.5))
    lvl_lo = int(math.floor(float(np.mean(flo.astype(np.float64))) + 0.5))
    low = I > T
    Dk = np.where(low, DL, DH)
    dark2 = np.where(I >= limit, limit, np.where(Dk < I, I - Dk, 0))
    Fk = np.where(low, FL, FH)
    Lk = np.where(low, lvl_lo, lvl_hi)
    diff = np.where(Dk < I, I - Dk, 0)
    df = np.where(Fk == 0, diff, np.minimum(limit, diff * Lk // np.where(Fk == 0, 1, Fk)))
    df = np.where(I >= limit, limit, np.where(Dk < I, df, 0))
    # Flat2: first flat (hi here) for pixels up to T, the second above.
    F2 = np.where(low, FL, FH)
    L2 = np.where(low, lvl_lo, lvl_hi)
    f2 = np.where(I >= limit, limit,
                  np.where(F2 == 0, I, np.minimum(I * L2 // np.where(F2 == 0, 1, F2), limit)))
    for key, a in (("dg_img", img), ("dg_dhi", dhi), ("dg_dlo", dlo), ("dg_fhi", fhi),
                   ("dg_flo", flo), ("dg_dark2", dark2), ("dg_darkflat2", df),
                   ("dg_flat2", f2)):
        t.put(key, a)
    t.put("dg_levels", [[lvl_hi, lvl_lo, limit, T]])
    t.save()


# -------------------------------------------------------- noise reduction

def denoise_ref(p, iterations):
    u = p.astype(np.float64)
    H, W = u.shape
    h = 1.0 / (W - 1)
    dt = h * h / 6
    for _ in range(iterations):
        c = u[1:-1, 1:-1]
        ux = (u[1:-1, 2:] - u[1:-1, :-2]) / (2 * h)
        uy = (u[2:, 1:-1] - u[:-2, 1:-1]) / (2 * h)
        uxx = (u[1:-1, 2:] - 2 * c + u[1:-1, :-2]) / (h * h)
        uyy = (u[2:, 1:-1] - 2 * c + u[:-2, 1:-1]) / (h * h)
        uxy = (u[2:, 2:] - u[:-2, 2:] - u[2:, :-2] + u[:-2, :-2]) / (4 * h * h)
        v = u.copy()
        v[1:-1, 1:-1] = c + dt * (uxx * uy ** 2 - 2 * ux * uy * uxy + uyy * ux ** 2) / (
            ux ** 2 + uy ** 2 + 1e-16)
        u = v
    return u


def denoise_tables():
    t = Table("denoise")
    for pt in (2, 4):
        m = sat(pt)
        p = rng.integers(0, m // 16, size=(11, 13), dtype=np.uint64) + (m // 2)
        p[5, 6] = m  # a bright spike
        k = str(pt * 8)
        t.put("in" + k, p)
        for it in (0, 1, 5):
            u = denoise_ref(p, it)
            # Values one ulp from an integer may truncate either way: give the
            # tests the fraction so they can tell.
            t.put("out%s_%d" % (k, it), np.clip(np.trunc(u), 0, m))
            t.put("edge%s_%d" % (k, it), np.abs(u - np.round(u)) < 1e-6)
    t.save()


# ---------------------------------------------------------------- filters

def kernel_ref(p, rx, ry, k, pt):
    """Window sum in row-major order over the clipped window, Python floats."""
    H, W = p.shape
    m = sat(pt)
    out = np.zeros((H, W), dtype=object)
    for y in range(H):
        for x in range(W):
            s = 0.0
            for yy in range(max(0, y - ry), min(H - 1, y + ry) + 1):
                for xx in range(max(0, x - rx), min(W - 1, x + rx) + 1):
                    s += float(p[yy, xx]) * k[yy - y + ry][xx - x + rx]
            out[y, x] = 0 if s <= 0 else (m if s >= m else int(s))
    return out


def binomial(r):
    return [math.comb(2 * r, i) for i in range(2 * r + 1)]


def filter_tables():
    t = Table("filters")
    p = rng.integers(1000, 3000, size=(9, 11), dtype=np.uint64)
    p[4, 5] = 60000
    t.put("in", p)
    for r in (1, 2):
        b = binomial(r)
        s = sum(x * y for x in b for y in b)
        k = [[-(b[x] * b[y]) / s for x in range(2 * r + 1)] for y in range(2 * r + 1)]
        k[r][r] += 2.0
        t.put("unsharp%d" % r, kernel_ref(p, r, r, k, 2))
        row = [[v / sum(b) for v in b]]
        col = [[v / sum(b)] for v in b]
        t.put("gauss%d" % r, kernel_ref(kernel_ref(p, r, 0, row, 2), 0, r, col, 2))
    # Integer kernel, renormalised over the weights inside the frame.
    ik = [[1, 2, 1], [2, 4, 2], [1, 2, 1]]
    H, W = p.shape
    out = np.zeros((H, W), dtype=object)
    for y in range(H):
        for x in range(W):
            s = ws = 0
            for yy in range(max(0, y - 1), min(H - 1, y + 1) + 1):
                for xx in range(max(0, x - 1), min(W - 1, x + 1) + 1):
                    s += int(p[yy, xx]) * ik[yy - y + 1][xx - x + 1]
                    ws += ik[yy - y + 1][xx - x + 1]
            out[y, x] = min(s // ws, 65535)
    t.put("ikernel", out)
    # Tolerance noise reduction and extreme-pixel removal.
    for tol in (0, 500, 100000):
        out = p.astype(object).copy()
        for y in range(1, H - 1):
            for x in range(1, W - 1):
                c = int(p[y, x])
                nb = [int(p[y + dy, x + dx]) for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                      if dy or dx]
                use = [v for v in nb if abs(v - c) <= tol]
                out[y, x] = sum(use) // len(use) if use else c
        t.put("reduce%d" % tol, out)
    for pt in (2, 4):
        q = p.astype(np.uint64) * (1 if pt == 2 else 65537)
        out = q.astype(object).copy()
        for y in range(1, H - 1):
            for x in range(1, W - 1):
                nb = [float(q[y + dy, x + dx]) for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                      if dy or dx]
                mean = sum(nb) / 8
                sd = math.sqrt(sum((v - mean) ** 2 for v in nb) / (8 if pt == 2 else 7))
                if abs(float(q[y, x]) - mean) > 2.0 * sd:
                    out[y, x] = int(mean + 0.5)
        t.put("extremes_in%d" % (pt * 8), q)
        t.put("extremes%d" % (pt * 8), out)
    # 3x3 median of a 32-bit frame high in the range, windows clipped, an
    # even count giving the truncated mean of the two middle values.
    q = rng.integers(0, 100000, size=(H, W), dtype=np.uint64) + 4000000000
    out = np.zeros((H, W), dtype=object)
    for y in range(H):
        for x in range(W):
            win = sorted(int(v) for v in q[max(0, y - 1):y + 2, max(0, x - 1):x + 2].ravel())
            n = len(win)
            out[y, x] = win[n // 2] if n % 2 else (win[n // 2 - 1] + win[n // 2]) // 2
    t.put("median_in32", q)
    t.put("median32", out)
    t.save()


# --------------------------------------------------------------- geometry

def geometry_tables():
    t = Table("geometry")
    p = rng.integers(0, 65536, size=(7, 10), dtype=np.uint64)
    t.put("in", p)
    t.put("rot90", np.rot90(p, 1))
    t.put("rot180", np.rot90(p, 2))
    t.put("rot270", np.rot90(p, -1))
    t.put("fliph", p[:, ::-1])
    t.put("flipv", p[::-1, :])
    # Whole-factor enlargement: a + (b - a) * k / f along rows, then columns,
    # the last column and row repeated.
    def enlarge_rows(a, f):
        H, W = a.shape
        out = np.zeros((H, W * f), dtype=object)
        for y in range(H):
            for x in range(W):
                b = a[y, x + 1] if x + 1 < W else a[y, x]
                for k in range(f):
                    d = (int(b) - int(a[y, x])) * k
                    q = abs(d) // f
                    out[y, x * f + k] = int(a[y, x]) + (q if d >= 0 else -q)
        return out
    for fx, fy in ((2, 3), (3, 1)):
        e = enlarge_rows(p.astype(object), fx)
        e = enlarge_rows(e.T.copy(), fy).T
        t.put("resample%d%d" % (fx, fy), e)
    # Rotation of a smooth frame by 0.3 rad with a bilinear reference in
    # 1/64 steps (slopes below 64 per pixel keep a step within 1).
    H, W = 40, 50
    yy, xx = np.mgrid[0:H, 0:W]
    smooth = (20000 + 30 * xx + 20 * yy + 10 * np.sin(xx / 3.0)).astype(np.uint64)
    t.put("smooth", smooth)
    a = 0.3
    ca, sa = math.cos(a), math.sin(a)
    cx = [ca * x - sa * y for x, y in ((0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1))]
    cy = [sa * x + ca * y for x, y in ((0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1))]
    fw = math.ceil(max(cx)) - math.floor(min(cx)) + 1
    fh = math.ceil(max(cy)) - math.floor(min(cy)) + 1
    out = np.zeros((fh, fw), dtype=object)
    inside = np.zeros((fh, fw), dtype=object)
    for Y in range(fh):
        for X in range(fw):
            x0, y0 = X + min(cx), Y + min(cy)
            xs, ys = ca * x0 + sa * y0, -sa * x0 + ca * y0
            if not (0 <= xs < W - 1 and 0 <= ys < H - 1):
                continue
            ix, iy = int(xs), int(ys)
            fx, fy = int((xs - ix) * 64), int((ys - iy) * 64)
            v = (((int(smooth[iy, ix]) * (64 - fx) + int(smooth[iy, ix + 1]) * fx) * (64 - fy) +
                  (int(smooth[iy + 1, ix]) * (64 - fx) + int(smooth[iy + 1, ix + 1]) * fx) * fy)
                 >> 12)
            out[Y, X] = v
            # Interior: a pixel clear of the edge of the source by a margin.
            inside[Y, X] = 1 if (1 <= xs < W - 2 and 1 <= ys < H - 2) else 0
    t.put("rot03", out)
    t.put("rot03_inside", inside)
    t.save()


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    debayer_tables()
    calibration_tables()
    denoise_tables()
    filter_tables()
    geometry_tables()
