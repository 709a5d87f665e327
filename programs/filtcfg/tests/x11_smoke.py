#!/usr/bin/env python3
"""filtcfg in a real X server (Xvfb), driven with xdotool as a user drives it:
add a filter with its tool button, click into the name cell and type a name,
save with the tool button and answer the two message boxes with the keyboard,
then check the registry store holds the value the camera drivers read.

Usage: x11_smoke.py FILTCFG. Exits 77 (skipped) when Xvfb or xdotool is missing.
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
    program = sys.argv[1]
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return 77
    work = tempfile.mkdtemp(prefix="filtcfg_x11_")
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
        config = os.path.join(work, "cfg")
        env = dict(os.environ)
        env.update(DISPLAY=":" + number.decode().strip(), QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=work)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")

        def xdo(*args):
            return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()

        app = subprocess.Popen([program], env=env)
        # The program names itself: its window class is "filtcfg".
        main_window = wait_for("the filtcfg window", lambda: xdo("search", "--classname", "filtcfg"))[0]
        wait_for("the keyboard on filtcfg", lambda: xdo("getwindowfocus") == [main_window])
        time.sleep(0.5)
        geometry = dict(item.split("=") for item in xdo("getwindowgeometry", "--shell", main_window))
        left, top = int(geometry["X"]), int(geometry["Y"])

        def click(x, y):
            xdo("mousemove", str(left + x), str(top + y), "click", "1")
            time.sleep(0.4)

        # Window coordinates as the capture shows them: menu bar, then the tool box.
        click(123, 32)            # "Add filter"
        click(230, 94)            # the name cell of row 1: its editor opens
        xdo("type", "--delay", "60", "Ha,lpha")   # the comma is refused
        xdo("key", "Return")      # takes the name, goes on to the colour cell
        time.sleep(0.3)
        xdo("key", "Escape")      # leaves the colour as it was
        time.sleep(0.3)
        click(35, 32)             # "Save"
        ask = wait_for("the save question", lambda: xdo("search", "--name", "^Save configuration$"))[0]
        wait_for("the keyboard on the question", lambda: xdo("getwindowfocus") == [ask])
        xdo("key", "Return")      # Yes
        done = wait_for("the saved notice", lambda: xdo("search", "--name", "^Configuration Saved$"))[0]
        wait_for("the keyboard on the notice", lambda: xdo("getwindowfocus") == [done])
        xdo("key", "Return")
        store = os.path.join(config, "TAVO", "registry")

        def saved():
            try:
                with open(store, "rb") as f:
                    # The store keeps string data as hexadecimal bytes.
                    return "Halpha,Black,0\0".encode().hex().encode() in f.read()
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
