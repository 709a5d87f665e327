# The flips and right-angle rotations of the new-image transforms in numpy:
# argv = raw file, width, depth, option bits; writes <raw>.out and prints its
# width and depth.
import sys
import numpy as np

path, w, h, o = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
a = np.fromfile(path, dtype=np.uint16).reshape(h, w)
if o & 0x1:
    a = np.fliplr(a)
if o & 0x2:
    a = np.flipud(a)
# Rows run bottom-up on the screen (FITS): a quarter turn right on the screen
# is numpy's counter-clockwise turn of the array.
if o & 0x4:
    a = np.rot90(a, 1)
if o & 0x8:
    a = np.rot90(a, 2)
if o & 0x10:
    a = np.rot90(a, -1)
np.ascontiguousarray(a).tofile(path + ".out")
print(a.shape[1], a.shape[0])
