#!/usr/bin/env python3
"""The editor in a real X server (Xvfb), driven with xdotool as a user drives it:
type, open Find and Replace with the keyboard, click into its fields and on
Find Next and Replace All, close it with the keyboard, type on in the text
without a click, save with Ctrl+S, and check the file's bytes.

Usage: x11_smoke.py EDITOR. Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def wait_for(what, probe, seconds=45.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = probe()
        if got:
            return got
        time.sleep(0.1)
    raise SystemExit(f"timed out waiting for {what}")


def main():
    editor = sys.argv[1]
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return 77
    work = tempfile.mkdtemp(prefix="editor_x11_")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    app = None
    try:
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        env = dict(os.environ)
        env.update(DISPLAY=":" + number.decode().strip(), QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=os.path.join(work, "cfg"), XDG_RUNTIME_DIR=work)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")

        def xdo(*args):
            return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()

        path = os.path.join(work, "notes.txt")
        with open(path, "wb") as f:
            f.write(b"one two one two\n")
        app = subprocess.Popen([editor, path], env=env)
        # The program names itself: its window class is "editor".
        main_window = wait_for("the editor window", lambda: xdo("search", "--classname", "editor"))[0]
        wait_for("the keyboard on the editor", lambda: xdo("getwindowfocus") == [main_window])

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
        if app:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
