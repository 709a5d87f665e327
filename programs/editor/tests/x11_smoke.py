#!/usr/bin/env python3
"""The editor in a real X server (Xvfb), driven with xdotool as a user drives it:
type, open Find and Replace with the keyboard, click into its fields and on
Find Next and Replace All, close it with the keyboard, type on in the text
without a click, save with Ctrl+S, and check the file's bytes.

Usage: x11_smoke.py EDITOR. Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "xtest"))
from xsession import SKIP, Session, wait_for  # noqa: E402


def main():
    editor = sys.argv[1]
    if not Session.available():
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return SKIP
    xs = Session("editor_x11_")
    work, xdo = xs.work, xs.xdo
    try:
        path = os.path.join(work, "notes.txt")
        with open(path, "wb") as f:
            f.write(b"one two one two\n")
        xs.start(editor, path)
        # The program names itself: its window class is "editor".
        main_window = xs.window("the editor window", "editor")

        xdo("type", "--delay", "40", "x")
        xdo("key", "ctrl+h")
        find = wait_for("the find window", lambda: xdo("search", "--name", "^Find and Replace$"))[0]
        wait_for("the keyboard on the find window", lambda: xdo("getwindowfocus") == [find])
        geometry = xdo("getwindowgeometry", "--shell", find)
        pos = dict(item.split("=") for item in geometry)
        left, top = int(pos["X"]), int(pos["Y"])

        def click(x, y):
            xdo("mousemove", str(left + x), str(top + y), "click", "1")
            time.sleep(0.3)

        xdo("type", "--delay", "40", "one")      # the find field has the keys
        click(86 + 20, 34 + 10)                  # the replace field
        xdo("type", "--delay", "40", "six")
        click(330 + 40, 10 + 11)                 # Find Next
        click(330 + 40, 74 + 11)                 # Replace All
        xdo("key", "ctrl+h")                     # closes it again
        wait_for("the find window to close", lambda: not xdo("search", "--name", "^Find and Replace$"))
        wait_for("the keyboard back on the editor", lambda: xdo("getwindowfocus") == [main_window])
        xdo("key", "ctrl+End")
        xdo("type", "--delay", "40", "!")
        xdo("key", "ctrl+s")
        want = b"xsix two six two\n!"

        def saved():
            with open(path, "rb") as f:
                return f.read() == want
        try:
            wait_for("the saved file", saved, 30.0)
        except SystemExit:
            with open(path, "rb") as f:
                print("file holds", f.read(), "want", want)
            raise
        print("ok")
        return 0
    finally:
        xs.close()

if __name__ == "__main__":
    sys.exit(main())
