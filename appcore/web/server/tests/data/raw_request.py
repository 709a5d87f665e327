#!/usr/bin/env python3
"""Sends bytes as they are and prints the status line's code (or "closed").

usage: raw_request.py HOST PORT REQUEST
REQUEST is a Python string literal body: \\r, \\n and \\xNN escapes are taken.
"""
import socket
import sys


def main(argv):
    host, port = argv[1], int(argv[2])
    data = argv[3].encode('latin-1').decode('unicode_escape').encode('latin-1')
    s = socket.create_connection((host, port), timeout=10)
    s.sendall(data)
    reply = b''
    try:
        while b'\r\n' not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    except socket.timeout:
        print('timeout')
        return
    line = reply.split(b'\r\n', 1)[0].decode('latin-1')
    print(line.split(' ')[1] if line.startswith('HTTP/') else 'closed')


if __name__ == '__main__':
    main(sys.argv)
