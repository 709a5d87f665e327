#!/usr/bin/env python3
"""One-line descriptions of JSON documents as python's json module reads them.

The reader is held to RFC 8259: NaN, Infinity and lone surrogates, which the
module lets through, count as invalid. Records keep their member order and
duplicate names. The tests build the same description from a parsed tree
(tests/describe.h), so the two readers are compared value for value:
  record  {k<hex of the name>=<value>,...}     array  [<value>,...]
  string  s<hex of its UTF-8>    integer  i<decimal> (signed 64 bits)
  real    r<16 hex digits of the IEEE bits>   true t   false f   null n
Integers outside signed 64 bits are reals, as the tested reader stores them.

Run as a program it describes each file named on the command line, one
line each ("INVALID" for a document python rejects).
"""
import json
import math
import struct
import sys


class Record(list):
    pass


def _reject(name):
    raise ValueError("not JSON: " + name)


def load(data):
    """The value of a document given as bytes; ValueError when it is not JSON."""
    text = data.decode("utf-8")
    return json.loads(text, object_pairs_hook=Record, parse_constant=_reject)


def real(value):
    return "r%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def describe(value):
    if isinstance(value, Record):
        return "{" + ",".join("k%s=%s" % (k.encode("utf-8").hex(), describe(v)) for k, v in value) + "}"
    if isinstance(value, list):
        return "[" + ",".join(describe(v) for v in value) + "]"
    if value is True:
        return "t"
    if value is False:
        return "f"
    if value is None:
        return "n"
    if isinstance(value, int):
        if -2**63 <= value < 2**63:
            return "i%d" % value
        try:
            return real(float(value))
        except OverflowError:
            return real(math.inf if value > 0 else -math.inf)
    if isinstance(value, float):
        return real(value)
    # A lone surrogate cannot be encoded: the document is not JSON.
    return "s" + value.encode("utf-8").hex()


def verdict(data):
    """The description, or None when the document is not RFC 8259 JSON."""
    try:
        return describe(load(data))
    except (ValueError, UnicodeError, RecursionError):
        return None


if __name__ == "__main__":
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            d = verdict(f.read())
        print("INVALID" if d is None else d)
