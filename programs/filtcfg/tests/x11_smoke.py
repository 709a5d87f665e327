#!/usr/bin/env python3
"""filtcfg in a real X server (Xvfb), driven with xdotool as a user drives it:
add a filter with its tool button, click into the name cell and type a name
(the comma is refused), save with the tool button and answer the two message
boxes with the keyboard, then check that the registry store holds the value the
camera drivers read.

Usage: x11_smoke.py FILTCFG. Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "xtest"))
from xsession import SKIP, Session, wait_for  # noqa: E402


def main():
    program = sys.argv[1]
    if not Session.available():
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return SKIP
    xs = Session("filtcfg_x11_")
    try:
        xs.start(program)
        # The program names itself: its window class is "filtcfg".
        main_window = xs.window("the filtcfg window", "filtcfg")
        time.sleep(0.5)
        geometry = dict(item.split("=") for item in xs.xdo("getwindowgeometry", "--shell", main_window))
        left, top = int(geometry["X"]), int(geometry["Y"])

        def click(x, y):
            xs.xdo("mousemove", str(left + x), str(top + y), "click", "1")
            time.sleep(0.4)

        # Window coordinates as the capture shows them: menu bar, then the tool box.
        click(123, 32)                                # "Add filter"
        click(230, 94)                                # the name cell of row 1: its editor opens
        xs.xdo("type", "--delay", "60", "Ha,lpha")
        xs.xdo("key", "Return")                       # takes the name, goes on to the colour
        time.sleep(0.3)
        xs.xdo("key", "Escape")                       # leaves the colour as it was
        time.sleep(0.3)
        click(35, 32)                                 # "Save"
        ask = wait_for("the save question", lambda: xs.xdo("search", "--name", "^Save configuration$"))[0]
        wait_for("the keyboard on the question", lambda: xs.xdo("getwindowfocus") == [ask])
        xs.xdo("key", "Return")                       # Yes
        done = wait_for("the saved notice", lambda: xs.xdo("search", "--name", "^Configuration Saved$"))[0]
        wait_for("the keyboard on the notice", lambda: xs.xdo("getwindowfocus") == [done])
        xs.xdo("key", "Return")
        store = os.path.join(xs.work, "cfg", "TAVO", "registry")
        # The store keeps string data as hexadecimal bytes.
        want = "Halpha,Black,0\0".encode().hex().encode()

        def saved():
            try:
                with open(store, "rb") as f:
                    return want in f.read()
            except OSError:
                return False
        try:
            wait_for("the filter in the registry store", saved, 30.0)
        except SystemExit:
            if os.path.exists(store):
                with open(store, "rb") as f:
                    print("store holds", f.read())
            raise
        print("ok")
        return 0
    finally:
        xs.close()


if __name__ == "__main__":
    sys.exit(main())
