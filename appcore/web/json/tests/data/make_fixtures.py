#!/usr/bin/env python3
"""Writes ../fixtures.inc: JSON documents with python's verdict on each.

Run once after changing the lists below (python3 make_fixtures.py); the
output is kept in the tree so that the tests need no python to build.
Valid documents carry python's description of their value (describe.py);
invalid ones are checked to be rejected by python as well.
"""
import json
import os
import random
import struct

from describe import verdict

VALID = [
    b'{}', b'[]', b' \t\r\n[ 1 , 2 ]', b'{"a":1}', b'[1,2,3]', b'{"a":{"b":[true,false,null]}}',
    b'[[],{},[[]],{"":{}}]', b'{"a":1,"a":"x"}', b'{"":0}',
    # strings
    b'[""]', b'["\\"\\\\\\/\\b\\f\\n\\r\\t"]', b'["\\u0041\\u00e9\\u20AC"]', b'["\\ud83d\\ude00"]',
    b'["\\uD834\\uDD1E"]', '["é€😀"]'.encode(), b'["a\\u0000b"]', b'["\\u001f\\u007f"]', b'["\\uffff\\u0800"]',
    b'["/ \\/ \'"]', '{"ключ":"значение"}'.encode(),
    # numbers
    b'[0]', b'[-0]', b'[-0.0]', b'[1]', b'[-1]', b'[0.1]', b'[0.5]', b'[12.50]', b'[1e3]', b'[1E3]',
    b'[1e+3]', b'[1e-3]', b'[-0.5e-1]', b'[1e-300]', b'[1e300]', b'[1.7976931348623157e308]',
    b'[5e-324]', b'[2.2250738585072014e-308]', b'[2.2250738585072011e-308]', b'[0.30000000000000004]',
    b'[123456789012345678]', b'[9007199254740993]', b'[9223372036854775807]', b'[-9223372036854775808]',
    b'[9223372036854775808]', b'[-9223372036854775809]', b'[18446744073709551616]',
    b'[1e999999999]', b'[-1e999999999]', b'[1e-999999999]', b'[1e0000000000000000000001]',
    b'[0.12345678901234567890123]', b'[3.141592653589793238462643383279]', b'[100000000000000000000000]',
    b'[1' + b'0' * 400 + b']', b'[0.' + b'0' * 400 + b'1]', b'[4.9406564584124654e-324]',
    b'[2.4703282292062328e-324]', b'[2.4703282292062327e-324]', b'[1.00000000000000011102230246251565]',
    b'[7.2057594037927933e16]', b'[1e23]', b'[8.98846567431158e307]',
]

INVALID = [
    b'', b' ', b'[', b'{', b'[1', b'[1,', b'[1,]', b'{"a":1,}', b'{"a"}', b'{"a" 1}', b'{"a":}', b'{a:1}',
    b"['a']", b'[01]', b'[-01]', b'[00]', b'[+1]', b'[.5]', b'[-.5]', b'[1.]', b'[1.e5]', b'[1e]', b'[1e+]',
    b'[1E-]', b'[-]', b'[-x]', b'[0x10]', b'[NaN]', b'[Infinity]', b'[-Infinity]', b'[True]', b'[nul]',
    b'[tru]', b'[truex]', b'[nulls]', b'[falsey]', b'["\\x"]', b'["\\u12"]', b'["\\u12g4"]', b'["\\U0041"]',
    b'["\\ud800"]', b'["\\udc00"]', b'["\\ud800\\u0041"]', b'["\\ud800x"]', b'["\\ud800\\ud800"]',
    b'["\\udc00\\ud800"]', b'["a\x01"]', b'["a\n"]', b'["\t"]', b'["a\x1f"]', b'["abc', b'["abc\\',
    b'["abc\\"]', b'["abc\\u00', b'[1 2]', b'{"a":1 "b":2}', b'[,1]', b'{,}', b'[1,,2]', b'[}', b'{]',
    b'{"a":1]', b'["a":1]', b'[1}', b'{"a":[}', b'{"a" : 1 , }', b'[1e5.5]', b'["a" "b"]', b'{"a":1:2}',
    b'{1:2}', b'{null:1}', b'[\'\']', b'[\x00]', b'[1\x00]', b'\x00', b'[#]', b'[- 1]', b'[1 .5]',
]


def random_text(rnd, limit):
    pool = ['a', 'Z', ' ', '"', '\\', '/', '\n', '\r', '\t', '\b', '\f', '\x00', '\x01', '\x1f', '\x7f',
            'é', 'ß', '€', '中', '😀', '\U0010ffff', '\ufeff', '{', '}', '[', ']', ':', ',']
    while True:
        s = ''.join(rnd.choice(pool) for _ in range(rnd.randrange(limit)))
        if len(s.encode()) <= limit:
            return s


def random_real(rnd):
    while True:
        v = struct.unpack('<d', struct.pack('<Q', rnd.getrandbits(64)))[0]
        if v == v and abs(v) != float('inf'):
            return v


def random_value(rnd, depth):
    k = rnd.randrange(9 if depth < 6 else 7)
    if k == 0:
        return None
    if k == 1:
        return rnd.random() < 0.5
    if k == 2:
        return rnd.randrange(-2**63, 2**63)
    if k == 3:
        return random_real(rnd)
    if k == 4:
        return rnd.choice([0.1, 1e-300, 1e300, -0.0, 5e-324, 1e-9, 2.5, 1e16, 123456.789])
    if k in (5, 6):
        return random_text(rnd, 80)
    if k == 7:
        return [random_value(rnd, depth + 1) for _ in range(rnd.randrange(5))]
    return {random_text(rnd, 20).replace('\x00', '0'): random_value(rnd, depth + 1) for _ in range(rnd.randrange(5))}


def random_documents():
    rnd = random.Random(1217)
    docs = []
    for i in range(40):
        top = {} if i % 2 else []
        while len(top) < 1 + i % 7:
            if isinstance(top, dict):
                top[random_text(rnd, 20).replace('\x00', '0')] = random_value(rnd, 1)
            else:
                top.append(random_value(rnd, 1))
        indent = None if i % 3 else rnd.choice([0, 2, '\t'])
        docs.append(json.dumps(top, ensure_ascii=bool(i % 4 < 2), indent=indent).encode())
    return docs


def c_literal(data):
    tokens = []
    for b in data:
        if 32 <= b < 127 and b not in (ord('"'), ord('\\'), ord('?')):
            tokens.append(chr(b))
        else:
            tokens.append('\\%03o' % b)
    # Long literals in pieces, cut between characters, never inside an escape.
    pieces, piece = [], ''
    for t in tokens:
        if len(piece) + len(t) > 96:
            pieces.append(piece)
            piece = ''
        piece += t
    pieces.append(piece)
    return '\n     '.join('"%s"' % p for p in pieces)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lines = ['// Generated by data/make_fixtures.py from python\'s json module; do not edit.',
             '// {input, length, valid, description of the value (data/describe.py)}']
    for doc in VALID + random_documents():
        d = verdict(doc)
        assert d is not None, doc
        lines.append('{%s,\n %d, true, %s},' % (c_literal(doc), len(doc), c_literal(d.encode())))
    for doc in INVALID:
        assert verdict(doc) is None, doc
        lines.append('{%s, %d, false, ""},' % (c_literal(doc), len(doc)))
    with open(os.path.join(here, '..', 'fixtures.inc'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
