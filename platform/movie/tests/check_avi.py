#!/usr/bin/env python3
"""Reads an AVI with OpenCV and compares every frame with the expected
top-down RGB files: check_avi.py file.avi width height exact|psnr frame.rgb...
Prints one line per frame: 'equal', or the PSNR in dB."""
import sys

import cv2
import numpy as np

path, w, h, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
cap = cv2.VideoCapture(path, cv2.CAP_FFMPEG)
if not cap.isOpened():
    sys.exit("cannot open")
print("fps %.3f" % cap.get(cv2.CAP_PROP_FPS))
for name in sys.argv[5:]:
    ok, frame = cap.read()
    if not ok:
        sys.exit("missing frame")
    want = np.fromfile(name, dtype=np.uint8).reshape(h, w, 3)
    got = frame[:, :, ::-1]
    if mode == "exact":
        print("equal" if np.array_equal(got, want) else "differ")
    else:
        mse = np.mean((got.astype(np.float64) - want) ** 2)
        print("%.2f" % (99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)))
ok, _ = cap.read()
print("extra frame" if ok else "end")
