#!/usr/bin/env python3
"""A fake Alpaca server on 127.0.0.1 for the bridge tests.

Prints its port on the first line, then serves until stdin closes. Every
request is recorded; /fake/requests gives them as JSON, /fake/config (PUT,
JSON body) changes what the devices answer.
"""
import json
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import numpy as np

lock = threading.Lock()
requests = []
config = {
    "errors": {},     # "camera/0/gain": error number
    "messages": {},   # "camera/0/gain": its ErrorMessage (else "fake error")
    "http": {},       # "camera/0/gain": HTTP status
    "stall": {},      # "camera/0/gain": seconds
    "wrongid": [],    # members answered with another transaction id
    "oversize": [],   # members answered with a body of 2 MiB
    "imagebytes": True,
    "image_type": "int16",   # int16, int32, uint16
    "wheel_moving": 0,       # reads of -1 after a move; -1: for ever
    "seed": 1,
}
state = {
    "camera/0/cameraxsize": 64, "camera/0/cameraysize": 48, "camera/0/pixelsizex": 5.4,
    "camera/0/pixelsizey": 5.4, "camera/0/maxbinx": 4, "camera/0/maxbiny": 4,
    "camera/0/exposuremin": 0.001, "camera/0/exposuremax": 3600, "camera/0/gainmax": 300,
    "camera/0/maxadu": 65535, "camera/0/ccdtemperature": -10.5, "camera/0/coolerpower": 42.0,
    "camera/0/electronsperadu": 1.5, "camera/0/heatsinktemperature": 20.0,
    "camera/0/hasshutter": True, "camera/0/cansetccdtemperature": True, "camera/0/canpulseguide": True,
    "camera/0/description": "Fake Camera", "camera/0/driverinfo": "Fake Alpaca", "camera/0/sensorname": "FX100",
    "camera/0/readoutmodes": ["Normal", "Fast"], "camera/0/imageready": False, "camera/0/connected": False,
    "camera/0/binx": 1, "camera/0/biny": 1, "camera/0/startx": 0, "camera/0/starty": 0,
    "camera/0/numx": 64, "camera/0/numy": 48,
    "filterwheel/0/names": ["L", "R", "G", "B"], "filterwheel/0/focusoffsets": [0, 10, -5, 7],
    "filterwheel/0/position": 0, "filterwheel/0/connected": False,
    "focuser/0/connected": False, "focuser/0/position": 5000, "focuser/0/temperature": 3.25,
    "focuser/0/tempcomp": False, "focuser/0/tempcompavailable": True, "focuser/0/ismoving": False,
    "focuser/0/absolute": True, "focuser/0/maxstep": 10000, "focuser/0/stepsize": 4.6,
    "focuser/0/description": "Fake Focuser",
    "dome/0/connected": False, "dome/0/altitude": 45.0, "dome/0/azimuth": 123.5, "dome/0/athome": False,
    "dome/0/canfindhome": True, "dome/0/canpark": True, "dome/0/cansetaltitude": False,
    "dome/0/cansetazimuth": True, "dome/0/cansetpark": True, "dome/0/cansetshutter": True,
    "dome/0/cansyncazimuth": True, "dome/0/slaved": False, "dome/0/slewing": False,
    "dome/0/shutterstatus": 1, "dome/0/description": "Fake Dome",
    "telescope/0/connected": False, "telescope/0/rightascension": 5.5, "telescope/0/declination": 22.0,
    "telescope/0/altitude": 40.0, "telescope/0/azimuth": 180.0, "telescope/0/sitelongitude": 11.5,
    "telescope/0/sitelatitude": -48.25, "telescope/0/utcdate": "2000-01-01T12:00:00.000Z",
    "telescope/0/tracking": True, "telescope/0/trackingrate": 0, "telescope/0/sideofpier": 1,
    "telescope/0/athome": False, "telescope/0/atpark": False, "telescope/0/canpark": True,
    "telescope/0/canpulseguide": True, "telescope/0/cansettracking": True, "telescope/0/cansetpierside": False,
    "telescope/0/slewing": False, "telescope/0/description": "Fake Mount",
    "telescope/0/axisrates": [{"Maximum": 4.0, "Minimum": 0.0}],
}
# What a PUT of an action sets besides its parameters.
ACTIONS = {
    "telescope/0/park": {"telescope/0/atpark": True},
    "telescope/0/unpark": {"telescope/0/atpark": False},
    "telescope/0/findhome": {"telescope/0/athome": True},
    "dome/0/openshutter": {"dome/0/shutterstatus": 0},
}
wheel_left = [0]
last_image = [None]
server_id = [0]

DEVICES = [
    {"DeviceName": "Fake Camera", "DeviceType": "Camera", "DeviceNumber": 0, "UniqueID": "cam-0"},
    {"DeviceName": "Fake Wheel", "DeviceType": "FilterWheel", "DeviceNumber": 0, "UniqueID": "fw-0"},
]


def make_image():
    w, h = state["camera/0/numx"], state["camera/0/numy"]
    rng = np.random.default_rng(config["seed"])
    kind = config["image_type"]
    if kind == "int32":
        arr = rng.integers(-1000, 100000, size=(w, h), dtype=np.int32)
    elif kind == "uint16":
        arr = rng.integers(0, 65536, size=(w, h), dtype=np.uint16)
    else:
        arr = rng.integers(-500, 32767, size=(w, h), dtype=np.int16)
    return arr  # Alpaca order: [x][y]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        body = b""
        if "Content-Length" in self.headers:
            body = self.rfile.read(int(self.headers["Content-Length"]))
        form = dict(urllib.parse.parse_qsl(body.decode())) if method == "PUT" else {}
        if url.path == "/fake/requests":
            with lock:
                return self.reply(200, json.dumps(requests))
        if url.path == "/fake/config":
            change = json.loads(body or b"{}")
            with lock:
                for k, v in change.items():
                    if k == "state":
                        state.update(v)
                    else:
                        config[k] = v
                    if k == "wheel_moving" and v == 0:
                        wheel_left[0] = 0  # a wheel moving now arrives
            return self.reply(200, "{}")
        if url.path == "/fake/expected":
            with lock:
                arr = last_image[0]
            if arr is None:
                return self.reply(404, "none")
            rows = np.clip(arr.T.astype(np.int64), 0, 65535).astype("<u2")
            return self.reply(200, rows.tobytes(), "application/octet-stream")
        params = dict(query)
        params.update(form)
        with lock:
            # t: when it came, on the clock steady_clock reads (CLOCK_MONOTONIC).
            requests.append({"method": method, "path": url.path, "params": params,
                             "accept": self.headers.get("Accept", ""), "t": time.monotonic()})
        tid = int(params.get("ClientTransactionID", "0"))
        if url.path == "/management/v1/configureddevices":
            return self.reply(200, json.dumps({"Value": DEVICES, "ClientTransactionID": tid,
                                               "ServerTransactionID": 1, "ErrorNumber": 0, "ErrorMessage": ""}))
        parts = url.path.split("/")
        if len(parts) != 6 or parts[1] != "api":
            return self.reply(404, "no such path")
        key = "/".join(parts[3:6])
        member = parts[5]
        with lock:
            stall = config["stall"].get(key, 0)
            status = config["http"].get(key, 200)
            err = config["errors"].get(key, 0)
            message = config["messages"].get(key, "fake error")
            wrong = member in config["wrongid"]
            over = member in config["oversize"]
        if stall:
            time.sleep(stall)
        if status != 200:
            return self.reply(status, "fake failure")
        if wrong:
            tid += 1000
        server_id[0] += 1
        out = {"ClientTransactionID": tid, "ServerTransactionID": server_id[0], "ErrorNumber": err,
               "ErrorMessage": message if err else ""}
        if over:
            out["Value"] = "x" * (2 << 20)
            return self.reply(200, json.dumps(out))
        if err:
            return self.reply(200, json.dumps(out))
        with lock:
            if method == "PUT":
                for name, value in form.items():
                    if name in ("ClientID", "ClientTransactionID"):
                        continue
                    low = parts[3] + "/" + parts[4] + "/" + name.lower()
                    try:
                        v = json.loads(value.lower()) if value in ("True", "False") else float(value)
                        if isinstance(v, float) and v.is_integer():
                            v = int(v)
                    except ValueError:
                        v = value
                    state[low] = v
                if key == "camera/0/startexposure":
                    last_image[0] = make_image()
                    state["camera/0/imageready"] = True
                state.update(ACTIONS.get(key, {}))
                if key == "filterwheel/0/position":
                    wheel_left[0] = config["wheel_moving"]
                return self.reply(200, json.dumps(out))
            if key == "camera/0/imagearray":
                arr = last_image[0]
                if arr is None:
                    out["ErrorNumber"] = 0x40B
                    out["ErrorMessage"] = "no image"
                    return self.reply(200, json.dumps(out))
                if config["imagebytes"] and "application/imagebytes" in self.headers.get("Accept", ""):
                    types = {"int16": (1, 1), "int32": (2, 2), "uint16": (8, 8)}
                    et = types[config["image_type"]]
                    data = arr.astype({"int16": "<i2", "int32": "<i4", "uint16": "<u2"}[config["image_type"]])
                    head = struct.pack("<11i", 1, 0, tid if not wrong else tid, server_id[0], 44, et[0], et[1], 2,
                                       arr.shape[0], arr.shape[1], 0)
                    return self.reply(200, head + data.tobytes(), "application/imagebytes")
                out["Type"] = 2
                out["Rank"] = 2
                out["Value"] = arr.astype(np.int64).tolist()
                return self.reply(200, json.dumps(out))
            if key == "filterwheel/0/position" and wheel_left[0] != 0:
                if wheel_left[0] > 0:
                    wheel_left[0] -= 1
                out["Value"] = -1
                return self.reply(200, json.dumps(out))
            if key not in state:
                out["ErrorNumber"] = 0x400
                out["ErrorMessage"] = "not implemented"
                return self.reply(200, json.dumps(out))
            out["Value"] = state[key]
        return self.reply(200, json.dumps(out))

    def do_GET(self):
        self.handle_any("GET")

    def do_PUT(self):
        self.handle_any("PUT")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up on an oversized or stalled reply is expected.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
