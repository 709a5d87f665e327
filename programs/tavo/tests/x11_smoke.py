#!/usr/bin/env python3
"""The main program in a real X server (Xvfb, openbox), driven with xdotool as
a user drives it: the window comes up with the keyboard, View > Switch skin,
Tools > Astrometry opens its window and Alt+F4 closes it, Esc out of a menu,
the New Image dialog kept above the main window with the keyboard, Tools >
Photometry opened and closed again, File > Exit by the keyboard, and the
settings file keeps the look. Tool windows are transient for the main window
(in front of it only); a second run with two images on tabs keeps the Image
Info window in front after a click on the image and shows the image of the
tab Ctrl+Tab chose; a tool button's hint opens below the resting pointer and
the Calibrate window's disabled controls are greyed (in the captures).

Usage: x11_smoke.py TAVO. Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "xtest"))
from xsession import SKIP, Session, wait_for  # noqa: E402


def geometry(xs, w):
    out = dict(line.split("=", 1) for line in xs.xdo("getwindowgeometry", "--shell", w) if "=" in line)
    return int(out["X"]), int(out["Y"]), int(out["WIDTH"]), int(out["HEIGHT"])


def check_dialog(xs, main, windows):
    """Esc lets go of the menus; a modal dialog is its owner's: a transient
    dialog without minimise and maximise, centred on the owner, above it after
    a click on the owner, with the keyboard in its first field."""
    # One Esc closes the File menu and the menu mode: Ctrl+N reaches the window.
    xs.xdo("key", "alt+f")
    wait_for("the File menu", lambda: len(windows()) > 1)
    xs.xdo("key", "Escape")
    wait_for("the File menu to close", lambda: len(windows()) == 1)
    xs.xdo("key", "ctrl+n")
    dialog = wait_for("the New Image dialog", lambda: xs.xdo("search", "--onlyvisible", "--name", "Create new image"))[0]
    wait_for("the keyboard on the dialog", lambda: xs.xdo("getwindowfocus") == [dialog])
    transient = xs.xprop("-id", dialog, "WM_TRANSIENT_FOR")
    if "window id" not in transient or int(transient.split("#")[-1].strip(), 16) != int(main):
        raise SystemExit("the dialog is not transient for the main window: " + transient)
    kind = xs.xprop("-id", dialog, "_NET_WM_WINDOW_TYPE")
    if "_NET_WM_WINDOW_TYPE_DIALOG" not in kind:
        raise SystemExit("the dialog is not of dialog type: " + kind)
    # The Motif hints: flags, functions, decorations; no minimise (functions
    # 0x8, decorations 0x20) nor maximise (0x10, 0x40).
    motif = xs.xprop("-id", dialog, "_MOTIF_WM_HINTS")
    words = [int(x, 16) for x in motif.split("=")[-1].replace(",", " ").split()] if "=" in motif else []
    if len(words) < 3 or not words[0] & 3 or words[1] & 0x19 or words[2] & 0x61:
        raise SystemExit("the dialog offers minimise or maximise: " + motif)
    mx, my, mw, mh = geometry(xs, main)
    dx, dy, dw, dh = geometry(xs, dialog)
    if abs((dx + dw // 2) - (mx + mw // 2)) > 40 or abs((dy + dh // 2) - (my + mh // 2)) > 60:
        raise SystemExit(f"the dialog at {dx},{dy} {dw}x{dh} is not centred on the main window "
                         f"at {mx},{my} {mw}x{mh}")
    # Typed at once, the digits land in the first field (the width); the screen shows them.
    xs.xdo("type", "--delay", "50", "777")
    # A click on the main window leaves the dialog above it.
    xs.xdo("mousemove", str(mx + 20), str(my + mh - 30), "click", "1")
    stacking = xs.xprop("-root", "_NET_CLIENT_LIST_STACKING").split("#")[-1]
    order = [int(x, 16) for x in stacking.replace(",", " ").split()]
    if int(dialog) not in order or int(main) not in order or order.index(int(dialog)) < order.index(int(main)):
        raise SystemExit("a click on the main window raised it over its dialog: " + stacking)
    shot = os.environ.get("TAVO_CAPTURE_DIR")
    if shot:
        xs.capture(os.path.join(shot, "x11_new_image_dialog.png"))
    # The keyboard is still the dialog's: Esc cancels it.
    wait_for("the keyboard back on the dialog", lambda: xs.xdo("getwindowfocus") == [dialog])
    xs.xdo("key", "Escape")
    wait_for("the dialog to close", lambda: not xs.xdo("search", "--onlyvisible", "--name", "Create new image"))


def check_astrometry(xs, main, menu):
    """Tools > Astrometry: the tool's own window comes up with the keyboard,
    at least its least size; Alt+F4 closes it and leaves the main window."""
    menu("alt+t", "a")
    found = wait_for("the Astrometry window", lambda: xs.xdo("search", "--onlyvisible", "--name", "^Astrometry$"))
    tool = found[0]
    wait_for("the keyboard on the Astrometry window", lambda: xs.xdo("getwindowfocus") == [tool])
    # A tool window is the main window's: in front of it, not of other programs.
    transient = xs.xprop("-id", tool, "WM_TRANSIENT_FOR")
    if "window id" not in transient or int(transient.split("#")[-1].strip(), 16) != int(main):
        raise SystemExit("the Astrometry window is not transient for the main window: " + transient)
    state = xs.xprop("-id", tool, "_NET_WM_STATE")
    if "_NET_WM_STATE_ABOVE" in state:
        raise SystemExit("the Astrometry window stays above every program: " + state)
    _, _, width, height = geometry(xs, tool)
    if width < 256 or height < 192:
        raise SystemExit(f"the Astrometry window is {width}x{height}, below its least size")
    shot = os.environ.get("TAVO_CAPTURE_DIR")
    if shot:
        xs.capture(os.path.join(shot, "x11_astrometry.png"))
    xs.xdo("key", "alt+F4")
    wait_for("the Astrometry window to close",
             lambda: not xs.xdo("search", "--onlyvisible", "--name", "^Astrometry$"))
    if main not in xs.xdo("search", "--onlyvisible", "--classname", "tavo"):
        raise SystemExit("closing the Astrometry window closed the main window")


def stacked_above(xs, upper, lower):
    stacking = xs.xprop("-root", "_NET_CLIENT_LIST_STACKING").split("#")[-1]
    order = [int(x, 16) for x in stacking.replace(",", " ").split()]
    return int(upper) in order and int(lower) in order and order.index(int(upper)) > order.index(int(lower))


def check_tabs_and_tools(xs, tavo, settings):
    """Two images on tabs with the Image Info window open: the tool window is
    transient for the main window and stays in front of it after a click on
    the image; Ctrl+Tab makes the other tab's image the one the tool shows
    (the captures show both)."""
    import struct
    import time
    paths = []
    for k, (w, h) in enumerate(((64, 48), (96, 80))):
        path = os.path.join(xs.work, f"tab{k + 1}.fits")
        cards = ["SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
                 f"NAXIS1  = {w:20d}", f"NAXIS2  = {h:20d}", "END"]
        head = "".join(c.ljust(80) for c in cards)
        data = struct.pack(f">{w * h}h", *[(i * (k + 1) * 7) % 4000 for i in range(w * h)])
        with open(path, "wb") as f:
            f.write(head.encode().ljust(2880, b" ") + data + b"\0" * (-len(data) % 2880))
        paths.append(path)
    with open(settings, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = text.replace("Show tabs = FALSE", "Show tabs = TRUE")
    if "Show tabs = TRUE" not in text:
        text = text.replace("[TAVO]\n", "[TAVO]\nShow tabs = TRUE\n", 1)
    with open(settings, "w", encoding="utf-8") as f:
        f.write(text)
    app = xs.start(tavo, *paths)
    # The Blink window the first run left open comes back too: the main
    # window is the one with the images' tabs.
    def main_window():
        for w in xs.xdo("search", "--onlyvisible", "--classname", "tavo"):
            if "Blink" not in " ".join(xs.xdo("getwindowname", w)):
                return [w]
        return []
    main = wait_for("the main window", main_window)[0]
    time.sleep(1.0)
    xs.xdo("windowactivate", "--sync", main)
    wait_for("the keyboard on the main window", lambda: xs.xdo("getwindowfocus") == [main])

    def windows():
        return xs.xdo("search", "--onlyvisible", "--classname", "tavo")
    shown = len(windows())
    xs.xdo("key", "alt+t")
    wait_for("the Tools menu", lambda: len(windows()) > shown)
    shot = os.environ.get("TAVO_CAPTURE_DIR")
    if shot:
        xs.capture(os.path.join(shot, "x11_tools_menu.png"))
    # "I" is also the access key of other Image items: it moves there, Return opens it.
    xs.xdo("key", "--delay", "200", "i", "Return")
    info = wait_for("the Image Info window", lambda: xs.xdo("search", "--onlyvisible", "--name", "Info"))[0]
    transient = xs.xprop("-id", info, "WM_TRANSIENT_FOR")
    if "window id" not in transient or int(transient.split("#")[-1].strip(), 16) != int(main):
        raise SystemExit("the Image Info window is not transient for the main window: " + transient)
    # A click on the image in the main window leaves the tool in front.
    mx, my, mw, mh = geometry(xs, main)
    if shot:
        xs.capture(os.path.join(shot, "x11_tabs_info_opened.png"))
    xs.xdo("mousemove", str(mx + 30), str(my + 150), "click", "1")
    wait_for("the keyboard on the main window", lambda: xs.xdo("getwindowfocus") == [main])
    if not stacked_above(xs, info, main):
        raise SystemExit("a click on the main window hid the Image Info window behind it")
    if shot:
        xs.capture(os.path.join(shot, "x11_tabs_second_active.png"))
    xs.xdo("key", "ctrl+Tab")
    time.sleep(1.0)
    if shot:
        xs.capture(os.path.join(shot, "x11_tabs_first_active.png"))
    # The pointer resting on the tool box's first button: its hint opens just
    # below the pointer (the capture shows it there).
    xs.xdo("mousemove", str(mx + 16), str(my + 90))
    xs.xdo("mousemove", str(mx + 18), str(my + 92))
    time.sleep(1.5)
    if shot:
        xs.capture(os.path.join(shot, "x11_tool_hint.png"))
    # Calibrate Image without images to calibrate with: its buttons are greyed.
    shown = len(windows())
    xs.xdo("key", "alt+t")
    wait_for("the Tools menu", lambda: len(windows()) > shown)
    # "L" is also Create Color Image's access key: it moves there, Return opens it.
    xs.xdo("key", "--delay", "200", "l", "Return")
    wait_for("the Calibrate window", lambda: xs.xdo("search", "--onlyvisible", "--name", "[Cc]alibr"))
    time.sleep(1.0)
    if shot:
        xs.capture(os.path.join(shot, "x11_calibrate_disabled.png"))
    app.terminate()
    app.wait(20)


def main():
    tavo = sys.argv[1]
    if not Session.available():
        print("Xvfb or xdotool missing (scripts/setup installs them)")
        return SKIP
    xs = Session("tavo_x11_")
    try:
        wm = xs.start_wm()
        app = xs.start(tavo)
        main = xs.window("the main window", "tavo")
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
            shown = len(windows())
            xs.xdo("key", keys)
            wait_for("the menu " + keys, lambda: len(windows()) > shown)
            xs.xdo("key", "--delay", "100", *then)

        menu("alt+v", "w")   # View > Switch skin
        wait_for("the View menu to close", lambda: len(windows()) == 1)
        if wm:
            check_astrometry(xs, main, menu)
            check_dialog(xs, main, windows)
        else:
            print("openbox missing: the dialog checks need a window manager (scripts/setup installs it)")
        # Tools > Photometry: "P" is also Image Profile's access key, so twice.
        def photometry():
            return xs.xdo("search", "--onlyvisible", "--name", "^Photometry$")
        menu("alt+t", "p", "p", "Return")
        wait_for("the photometry window", lambda: len(photometry()) == 1)
        # The tool window has no menu: the same command on the main window closes it.
        xs.xdo("windowactivate", "--sync", main)
        wait_for("the keyboard on the main window", lambda: xs.xdo("getwindowfocus") == [main])
        menu("alt+t", "p", "p", "Return")
        wait_for("the photometry window to close", lambda: not photometry())
        # Tools > Blink Images: the tool window comes up beside the main window
        # and is closed with the program.
        menu("alt+t", "b")
        wait_for("the blink window", lambda: xs.xdo("search", "--onlyvisible", "--name", "Blink Images"))
        wait_for("the Tools menu to close", lambda: len(windows()) == 2)
        xs.xdo("windowactivate", "--sync", main)
        wait_for("the keyboard back on the main window", lambda: xs.xdo("getwindowfocus") == [main])
        # File > Exit: "x" is also Export's access key, so the last item by arrow.
        menu("alt+f", "Up", "Return")
        code = wait_for("the program to end", lambda: app.poll() is not None and [app.returncode])[0]
        if code != 0:
            raise SystemExit(f"tavo ended with {code}")
        with open(settings, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if "Dark skin = TRUE" not in text:
            raise SystemExit("the dark look was not kept:\n" + text[:2000])
        if wm and "[Astrometry Tool]" not in text:
            raise SystemExit("the Astrometry window's place was not kept:\n" + text[:2000])
        if wm:
            check_tabs_and_tools(xs, tavo, settings)
        print("ok")
        return 0
    finally:
        xs.close()


if __name__ == "__main__":
    sys.exit(main())
