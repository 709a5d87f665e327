"""A real X server (Xvfb) for the programs' smoke tests, and xdotool to drive
them as a user does. Tests exit 77 (skipped) when Xvfb or xdotool is missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def wait_for(what, probe, seconds=45.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = probe()
        if got:
            return got
        time.sleep(0.1)
    raise SystemExit(f"timed out waiting for {what}")


class Session:
    """Xvfb on a free display with a private work folder; `env` runs a program
    on it with its settings in the work folder."""

    def __init__(self, prefix, screen="1280x1024x24"):
        self.work = tempfile.mkdtemp(prefix=prefix)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            # -noreset: the server would otherwise reset when its last client
            # leaves, and a client connecting then (openbox, slow to start
            # while xprop polls) is refused.
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset", "-fbdir", self.work],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.env = dict(os.environ)
        self.env.update(DISPLAY=":" + number.decode().strip(), QT_QPA_PLATFORM="xcb",
                        XDG_CONFIG_HOME=os.path.join(self.work, "cfg"), XDG_RUNTIME_DIR=self.work)
        # The desktop's own libraries (D-Bus, fontconfig) keep blocks for the
        # life of a process under a real X server; leaks of our code are the
        # unit tests' to find.
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.apps = []

    @staticmethod
    def available():
        return bool(shutil.which("Xvfb") and shutil.which("xdotool"))

    def start_wm(self):
        """Openbox on the display, for what needs a window manager (dialogs
        kept above their owner, raising, placing). False when it is missing."""
        if not shutil.which("openbox"):
            return False
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.apps.append(wm)

        def running():
            if wm.poll() is not None:
                raise SystemExit(f"openbox exited ({wm.returncode}) before it managed the screen")
            return "window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK")
        wait_for("the window manager", running)
        return True

    def capture(self, png):
        """The screen as it is now, to a PNG file (from the server's frame
        buffer file, an XWD image)."""
        import struct
        try:
            from PIL import Image
        except ImportError:
            print("no PIL for", sys.executable, "- no capture")
            return
        with open(os.path.join(self.work, "Xvfb_screen0"), "rb") as f:
            data = f.read()
        head = struct.unpack(">25I", data[:100])
        header_size, width, height = head[0], head[4], head[5]
        byte_order, bits, line, ncolors = head[7], head[11], head[12], head[19]
        if bits != 32:
            raise SystemExit(f"unexpected frame buffer of {bits} bits")
        start = header_size + 12 * ncolors
        raw = data[start:start + line * height]
        Image.frombuffer("RGBX", (width, height), raw, "raw", "BGRX" if byte_order == 0 else "XRGB",
                         line, 1).convert("RGB").save(png)

    def xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.env, capture_output=True, text=True).stdout

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.split()

    def start(self, *argv):
        app = subprocess.Popen(list(argv), env=self.env)
        self.apps.append(app)
        return app

    def window(self, what, classname):
        """The program's window, once it exists and has the keyboard."""
        w = wait_for(what, lambda: self.xdo("search", "--classname", classname))[0]
        wait_for("the keyboard on " + what, lambda: self.xdo("getwindowfocus") == [w])
        return w

    def close(self):
        for app in self.apps:
            if app.poll() is None:
                app.terminate()
                try:
                    app.wait(10)
                except subprocess.TimeoutExpired:
                    app.kill()
        self.xvfb.terminate()
        self.xvfb.wait(10)
        shutil.rmtree(self.work, ignore_errors=True)
