#!/usr/bin/env python3
"""One HTTP request with python's http.client; prints what the tests compare.

usage: http_request.py HOST PORT METHOD PATH [-H NAME:VALUE]... [-d BODY] [--length N] [--stall]
Prints the status, the headers Content-Type, WWW-Authenticate, Retry-After,
Allow and Location when present, then "json: <members in order>" when the body is JSON (checked
with python's json module), else "body: <repr>".
"""
import http.client
import json
import socket
import sys


def main(argv):
    host, port, method, path = argv[1], int(argv[2]), argv[3], argv[4]
    headers, body, length, close_after = [], None, None, False
    i = 5
    while i < len(argv):
        if argv[i] == '-H':
            name, _, value = argv[i + 1].partition(':')
            headers.append((name, value.strip()))
            i += 2
        elif argv[i] == '-d':
            body = argv[i + 1].encode('utf-8')
            i += 2
        elif argv[i] == '--length':
            length = argv[i + 1]
            i += 2
        elif argv[i] == '--stall':
            close_after = True
            i += 1
        else:
            raise SystemExit('unknown argument ' + argv[i])
    c = http.client.HTTPConnection(host, port, timeout=30)
    c.putrequest(method, path, skip_accept_encoding=True)
    for name, value in headers:
        c.putheader(name, value)
    if body is not None or length is not None:
        c.putheader('Content-Length', length if length is not None else str(len(body)))
    c.endheaders()
    if body:
        c.send(body)
    if close_after:
        # The body stops short and the client waits: the server's idle
        # time-out ends the connection without an answer.
        try:
            data = c.sock.recv(65536)
        except socket.timeout:
            data = b'timeout'
        print('closed' if data == b'' else 'answered: %r' % data[:40])
        return
    r = c.getresponse()
    data = r.read()
    print(r.status)
    for name in ('Content-Type', 'WWW-Authenticate', 'Retry-After', 'Allow', 'Location'):
        if r.getheader(name) is not None:
            print('%s: %s' % (name, r.getheader(name)))
    if not data:
        return
    try:
        print('json: ' + json.dumps(json.loads(data.decode('utf-8'))))
    except ValueError:
        print('body: %r' % data)


if __name__ == '__main__':
    main(sys.argv)
