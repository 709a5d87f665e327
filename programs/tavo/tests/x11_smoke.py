#!/usr/bin/env python3
"""The main program in a real X server (Xvfb), driven with xdotool as a user
drives it: the window comes up with the keyboard, View > Switch skin and
File > Exit by the keyboard, and the settings file keeps the look.

Usage: x11_smoke.py TAVO. Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "xtest"))
from xsession import SKIP, Session, wait_for  # noqa: E402


def main():
    tavo = sys.argv[1]
    if not Session.available():
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return SKIP
    xs = Session("tavo_x11_")
    try:
        app = xs.start(tavo)
        xs.window("the main window", "tavo")
        # The driver list beside the program makes the simulated camera the
        # imager; a USB plug-in without a device here is not kept loaded.
        with open(f"/proc/{app.pid}/maps", encoding="utf-8", errors="replace") as f:
            maps = f.read()
        if "simcam.so" not in maps:
            raise SystemExit("the simulated camera is not loaded")
        for gone in ("camusb.so", "camusb2.so"):
            if gone in maps:
                raise SystemExit(gone + " stays loaded without a receiver")
        settings = os.path.join(xs.work, "cfg", "TAVO", "tavo.ini")
        def windows():
            return xs.xdo("search", "--onlyvisible", "--classname", "tavo")

        def menu(keys, *then):
            # Each menu is a window of its own: wait until it is up, then choose.
            xs.xdo("key", keys)
            wait_for("the menu " + keys, lambda: len(windows()) > 1)
            xs.xdo("key", "--delay", "100", *then)

        menu("alt+v", "w")   # View > Switch skin
        wait_for("the View menu to close", lambda: len(windows()) == 1)
        # File > Exit: "x" is also Export's access key, so the last item by arrow.
        menu("alt+f", "Up", "Return")
        code = wait_for("the program to end", lambda: app.poll() is not None and [app.returncode])[0]
        if code != 0:
            raise SystemExit(f"tavo ended with {code}")
        with open(settings, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if "Dark skin = TRUE" not in text:
            raise SystemExit("the dark look was not kept:\n" + text[:2000])
        print("ok")
        return 0
    finally:
        xs.close()


if __name__ == "__main__":
    sys.exit(main())
