#!/usr/bin/env python3
"""On a small screen at twice the size (800x480, 192 dpi) the main window, a
dialog, a fixed-size tool window (Telescope Control, twice the screen's
height at this size, its interior scrolled) and a sizeable one (Photometry,
shrunk) lie inside the screen, frames included, as openbox shows them.

Usage: x11_small_screen.py TAVO. Exits 77 (skipped) without Xvfb, xdotool, xwininfo or openbox.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "xtest"))
from xsession import SKIP, Session, wait_for  # noqa: E402

WIDTH, HEIGHT = 800, 480


def outer(xs, w):
    """The window with its frame: the client's place on the screen grown by
    _NET_FRAME_EXTENTS."""
    info = subprocess.run(["xwininfo", "-id", w], env=xs.env, capture_output=True, text=True).stdout
    field = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    x, y = int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"])
    width, height = int(field["Width"]), int(field["Height"])
    ext = wait_for("the frame extents", lambda: "=" in xs.xprop("-id", w, "_NET_FRAME_EXTENTS")
                   and xs.xprop("-id", w, "_NET_FRAME_EXTENTS"))
    left, right, top, bottom = (int(v) for v in ext.split("=")[-1].replace(",", " ").split())
    return x - left, y - top, width + left + right, height + top + bottom


def inside(xs, w, what):
    # The window manager may still be placing the window: wait until it settles inside.
    def fits():
        x, y, width, height = outer(xs, w)
        return x >= 0 and y >= 0 and x + width <= WIDTH and y + height <= HEIGHT
    try:
        wait_for(what + " inside the screen", fits, seconds=10)
    except SystemExit:
        raise SystemExit(f"{what} at {outer(xs, w)} passes the {WIDTH}x{HEIGHT} screen")


def main():
    tavo = sys.argv[1]
    if not Session.available() or not shutil.which("xwininfo"):
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return SKIP
    xs = Session("tavo_small_", screen=f"{WIDTH}x{HEIGHT}x24")
    xs.env["QT_FONT_DPI"] = "192"
    try:
        if not xs.start_wm():
            print("openbox missing (scripts/setup installs it)")
            return SKIP
        app = xs.start(tavo)
        main = xs.window("the main window", "tavo")
        inside(xs, main, "the main window")
        xs.xdo("key", "ctrl+n")
        dialog = wait_for("the New Image dialog",
                          lambda: xs.xdo("search", "--onlyvisible", "--name", "Create new image"))[0]
        inside(xs, dialog, "the New Image dialog")
        shot = os.environ.get("TAVO_CAPTURE_DIR")
        if shot:
            xs.capture(os.path.join(shot, "x11_small_screen.png"))
        xs.xdo("key", "Escape")
        wait_for("the dialog to close", lambda: not xs.xdo("search", "--onlyvisible", "--name", "Create new image"))
        # Devices > Telescope Control.
        shown = len(xs.xdo("search", "--onlyvisible", "--classname", "tavo"))
        xs.xdo("key", "alt+d")
        wait_for("the Devices menu", lambda: len(xs.xdo("search", "--onlyvisible", "--classname", "tavo")) > shown)
        xs.xdo("key", "--delay", "100", "t")
        tool = wait_for("the Telescope window",
                        lambda: xs.xdo("search", "--onlyvisible", "--name", "^Telescope Control"))[0]
        inside(xs, tool, "the Telescope window")
        if shot:
            xs.capture(os.path.join(shot, "x11_small_screen_telescope.png"))
        # Closed by the window manager's key, then Tools > Photometry (the last but one item): a sizeable window of
        # 900 x 640 at 96 dpi, twice that here, shrinks into the screen.
        xs.xdo("windowactivate", "--sync", tool)
        xs.xdo("key", "alt+F4")
        wait_for("the Telescope window to close",
                 lambda: not xs.xdo("search", "--onlyvisible", "--name", "^Telescope Control"))
        xs.xdo("windowactivate", "--sync", main)
        shown = len(xs.xdo("search", "--onlyvisible", "--classname", "tavo"))
        xs.xdo("key", "alt+t")
        wait_for("the Tools menu", lambda: len(xs.xdo("search", "--onlyvisible", "--classname", "tavo")) > shown)
        xs.xdo("key", "--delay", "100", "Up", "Up", "Return")
        tool = wait_for("the Photometry window",
                        lambda: xs.xdo("search", "--onlyvisible", "--name", "^Photometry"))[0]
        inside(xs, tool, "the Photometry window")
        xs.xdo("windowactivate", "--sync", tool)
        if shot:
            xs.capture(os.path.join(shot, "x11_small_screen_photometry.png"))
        app.terminate()
        app.wait(20)
        print("ok")
        return 0
    finally:
        xs.close()


if __name__ == "__main__":
    sys.exit(main())
