#!/usr/bin/python3
"""Synthetic plate-solving fields, projected by astropy.wcs (TAN).

usage: solve_fields.py OUT_DIR FIELDS SEED [WIDTH HEIGHT]

Writes OUT_DIR/catalog.txt ("ra dec mag" in degrees, one star a line) and
OUT_DIR/fields.txt: per field a line
  "field W H hint_ra hint_dec hint_scale true_ra true_dec true_scale mirrored N"
(degrees and arcsec per pixel; the true centre is the sky position of pixel
(W/2, H/2), pixels counted from 0) followed by N lines "x y flux ra dec" of the found
stars (ra dec: the true sky position of x y, degrees): the catalogue stars inside the frame less 3 %, plus 2 % false
detections, positions with 0.03 px of noise and fluxes with 3 % of noise.
Fields are spread over the sky, with some at 0h, some at +-89.5 deg and a
fifth mirrored. With WIDTH and HEIGHT every field has that size."""
import sys

import numpy as np
from astropy.wcs import WCS


def tan_wcs(ra, dec, crpix, cd):
    w = WCS(naxis=2)
    w.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    w.wcs.crval = [ra, dec]
    w.wcs.crpix = crpix
    w.wcs.cd = cd
    w.wcs.set()
    return w


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    fixed = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else None
    rng = np.random.default_rng(seed)
    centres = []
    cat = []
    fields = []
    special = [(0.02, 20.0), (359.98, -35.0), (0.0, 0.5), (359.995, 60.0),
               (15.0, 89.5), (80.0, -89.5)]
    for i in range(count):
        if fixed:
            w, h = fixed
        else:
            w = int(rng.integers(512, 1025))
            h = int(w * rng.uniform(0.7, 0.8))
        scale = rng.uniform(1.2, 3.0)            # arcsec per pixel
        n = int(rng.integers(150, 2501))         # stars on the frame
        half = np.hypot(w, h) * scale / 2 / 3600  # degrees
        radius = 1.5 * half + 0.06               # catalogue around the centre
        while True:
            if i < len(special):
                ra, dec = special[i]
            else:
                ra = rng.uniform(0, 360)
                dec = np.degrees(np.arcsin(rng.uniform(-0.99, 0.99)))
            v = np.array([np.cos(np.radians(dec)) * np.cos(np.radians(ra)),
                          np.cos(np.radians(dec)) * np.sin(np.radians(ra)),
                          np.sin(np.radians(dec))])
            if all(np.degrees(np.arccos(np.clip(v @ c, -1, 1))) > r + radius + 0.5
                   for c, r in centres):
                break
            if i < len(special):
                raise SystemExit("special fields overlap")
        centres.append((v, radius))
        angle = rng.uniform(0, 2 * np.pi)
        mirrored = i % 5 == 4
        s = scale / 3600
        cd = s * np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
        if mirrored:
            cd = cd @ np.array([[-1.0, 0.0], [0.0, 1.0]])
        frame = tan_wcs(ra, dec, [w / 2 + 1, h / 2 + 1], cd)
        # Catalogue stars spread evenly on the tangent plane of the centre.
        area_ratio = np.pi * radius ** 2 / (w * h * s * s)
        m = int(n / 0.97 * area_ratio)
        rr = radius * np.sqrt(rng.uniform(0, 1, m))
        th = rng.uniform(0, 2 * np.pi, m)
        plane = tan_wcs(ra, dec, [1.0, 1.0], np.eye(2))
        world = plane.wcs_pix2world(np.c_[rr * np.cos(th), rr * np.sin(th)], 0)
        world[:, 0] %= 360.0
        world[:, 1] = np.clip(world[:, 1], -89.99999, 89.99999)
        mags = np.clip(19.9 + np.log10(rng.uniform(1e-12, 1, m)) / 0.35, 6.0, 19.9)
        # The positions the catalogue will hold (whole milliarcseconds).
        world = np.round(world * 3.6e6) / 3.6e6
        mags = np.round(mags * 1000) / 1000
        for (a, d), mg in zip(world, mags):
            cat.append("%.9f %.9f %.3f" % (a, d, mg))
        pix = frame.wcs_world2pix(world, 0)
        inside = (pix[:, 0] >= 0) & (pix[:, 0] < w) & (pix[:, 1] >= 0) & (pix[:, 1] < h)
        keep = inside & (rng.uniform(0, 1, m) >= 0.03)
        xy = pix[keep] + rng.normal(0, 0.03, (keep.sum(), 2))
        flux = 10 ** (-0.4 * (mags[keep] - 25)) * (1 + 0.03 * rng.normal(0, 1, keep.sum()))
        false_n = max(1, int(0.02 * keep.sum()))
        fx = np.c_[rng.uniform(0, w, false_n), rng.uniform(0, h, false_n)]
        fm = np.clip(19.9 + np.log10(rng.uniform(1e-12, 1, false_n)) / 0.35, 6.0, 19.9)
        xy = np.r_[xy, fx]
        flux = np.r_[flux, 10 ** (-0.4 * (fm - 25))]
        hint_off = rng.uniform(0, 3.0) / 60  # degrees
        hint_dir = rng.uniform(0, 2 * np.pi)
        hint = plane.wcs_pix2world([[hint_off * np.cos(hint_dir), hint_off * np.sin(hint_dir)]], 0)[0]
        hint_scale = scale * rng.uniform(0.95, 1.05)
        truth = frame.wcs_pix2world([[w / 2, h / 2]], 0)[0]
        lines = ["field %d %d %.12f %.12f %.9f %.15f %.15f %.15f %d %d"
                 % (w, h, hint[0] % 360.0, hint[1], hint_scale, truth[0] % 360.0, truth[1],
                    scale, int(mirrored), len(xy))]
        sky = frame.wcs_pix2world(xy, 0)
        lines += ["%.6f %.6f %.6g %.12f %.12f" % (x, y, f, a % 360.0, d)
                  for (x, y), f, (a, d) in zip(xy, flux, sky)]
        fields.append("\n".join(lines))
    with open(out + "/catalog.txt", "w") as f:
        f.write("\n".join(cat) + "\n")
    with open(out + "/fields.txt", "w") as f:
        f.write("\n".join(fields) + "\n")


main()
