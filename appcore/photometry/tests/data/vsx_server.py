"""A stand-in for the variable-star index on 127.0.0.1, for the query tests.

  vsx_server.py FOLDER [CERT KEY]

Binds a free port on 127.0.0.1 (written to FOLDER/port), serves HTTPS with
CERT and KEY when given, and answers each GET from what the test left in
FOLDER: "status" (default 200), "mode" (normal, stall: headers then silence,
endless: a body that never ends) and "answer" (the body). Each request line's
path is appended to FOLDER/requests. Stops by itself after two minutes.
"""
import http.server
import os
import ssl
import sys
import threading
import time

folder = sys.argv[1]


def read(name, default=b""):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except OSError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(folder, "requests"), "a") as f:
            f.write(self.path + "\t" + self.headers.get("User-Agent", "") + "\n")
        mode = read("mode", b"normal").strip()
        status = int(read("status", b"200").strip() or b"200")
        body = read("answer")
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        if mode == b"endless":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"<tr>" * 16384
            sent = 0
            try:
                while sent < (64 << 20):  # bounded: the client stops at its cap
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    sent += len(chunk)
            except OSError:
                pass
            return
        if mode == b"stall":
            # A promised body that never comes.
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(20)
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
threading.Timer(120, server.shutdown).start()
server.serve_forever()
