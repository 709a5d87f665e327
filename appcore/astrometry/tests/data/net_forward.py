"""Forward pass of a saved network file with numpy.

Usage: net_forward.py NETWORK PATCHES
PATCHES holds one input vector a line (blank separated); prints the first
output of each, one a line.
"""
import sys

import numpy as np


def read_network(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[0] == b"neural_network", lines[0]
    assert lines[1] == b"version;1"
    n = int(lines[2].split(b";")[1])
    sizes = [int(lines[3 + i].split(b";")[2]) for i in range(n)]
    at = 3 + n
    layers = []
    for k in range(1, n):
        b = np.array([float(v) for v in lines[at].split(b";")[2:]])
        at += 1
        w = np.array([[float(v) for v in lines[at + j].split(b";")[3:]] for j in range(sizes[k])])
        at += sizes[k]
        assert w.shape == (sizes[k], sizes[k - 1]), w.shape
        layers.append((w, b))
    return layers


def main():
    layers = read_network(sys.argv[1])
    for line in open(sys.argv[2]):
        a = np.array([float(v) for v in line.split()])
        for w, b in layers:
            a = 1 / (1 + np.exp(-(w @ a + b)))
        print("%.9f" % a[0])


main()
