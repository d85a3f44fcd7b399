#!/usr/bin/env python3
"""Return -> band colour on a real X window: the installed station, maximised by
openbox on Xvfb, driven by XTEST key events as a scanner sends them. For each
scan the code is typed, the band is seen grey (the first key clears it), then
Return is sent and the band's pixel is read until it takes the verdict's
colour; the time between is the scan's latency as the operator sees it.

    wm_latency.py --build-dir BUILD --work-dir DIR [--scans 300]
                  [--size 1366x768] [--registrations 100000] [--settle SECONDS]

Scans cycle through accepted (a fresh code), refused (an unknown code) and
already collected (a code accepted earlier), so that every verdict changes the
band's colour. Prints the median, p90, p99 and maximum of each kind and of all.
"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
import station_e2e  # noqa: E402
import station_wm_e2e  # noqa: E402
import xscreen  # noqa: E402
from station_e2e import GREEN, GREY, ORANGE, RED  # noqa: E402


class X:
    """The few Xlib and XTEST calls the measure needs, through ctypes."""

    def __init__(self, name):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.c_void_p
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XGetPixel.restype = ctypes.c_ulong
        self.xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.xlib.XStringToKeysym.restype = ctypes.c_ulong
        self.xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.xlib.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {name}")
        self.root = self.xlib.XDefaultRootWindow(self.dpy)
        self.codes = {}

    def pixel(self, x, y):
        image = self.xlib.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.xlib.XGetPixel(image, 0, 0)
        self.xlib.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def keycode(self, keysym):
        if keysym not in self.codes:
            self.codes[keysym] = self.xlib.XKeysymToKeycode(self.dpy, self.xlib.XStringToKeysym(keysym.encode()))
        return self.codes[keysym]

    def tap(self, keysym, shift=False):
        if shift:
            self.xtst.XTestFakeKeyEvent(self.dpy, self.keycode("Shift_L"), 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, self.keycode(keysym), 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, self.keycode(keysym), 0, 0)
        if shift:
            self.xtst.XTestFakeKeyEvent(self.dpy, self.keycode("Shift_L"), 0, 0)
        self.xlib.XFlush(self.dpy)

    def type(self, text):
        for c in text:
            keysym = {"-": "minus"}.get(c, c.lower() if c.isalpha() else c)
            self.tap(keysym, shift=c.isupper())
            time.sleep(0.004)  # a scanner's pace


def wait_colour(x, point, want=None, leave=None, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        seen = x.pixel(*point)
        if (want is not None and seen == want) or (leave is not None and seen != leave):
            return seen, time.monotonic()
        time.sleep(0.0002)
    raise RuntimeError(f"the band stayed {x.pixel(*point)} (want {want}, leave {leave})")


def stats(values):
    v = sorted(values)
    at = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]  # noqa: E731
    return f"median {at(0.5):6.2f}  p90 {at(0.9):6.2f}  p99 {at(0.99):6.2f}  max {v[-1]:6.2f} ms  (n={len(v)})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--scans", type=int, default=300)
    parser.add_argument("--size", default="1366x768")
    parser.add_argument("--registrations", type=int, default=100000)
    parser.add_argument("--log", action="store_true",
                        help="the station logs its subsystems' debug lines with times, to line slow scans up with")
    parser.add_argument("--settle", type=float, default=0.0,
                        help="seconds to wait after the first frame, so that the desk's copy is taken first")
    args = parser.parse_args()
    screen = tuple(int(n) for n in args.size.split("x"))

    work, code = station_e2e.prepare_run(args.build_dir, args.work_dir, tools=["openbox"])
    if work is None:
        return code
    root = os.path.join(work, "root")
    program = station_e2e.install(os.path.abspath(args.build_dir), root, work)
    demo = os.path.join(work, "principal.db")
    subprocess.run([os.path.join(args.build_dir, "bin", "pickup-demo-data"), demo, "--large",
                    str(args.registrations)], check=True, capture_output=True)
    shutil.copyfile(demo, os.path.join(work, "backup.db"))
    dbs = {"principal": demo, "backup": os.path.join(work, "backup.db")}
    station_e2e.write_settings(work, dbs, os.path.join(root, "var/lib"))

    display = xscreen.VirtualDisplay(*screen, os.path.join(work, "xvfb.log"))
    wm = desk = None
    try:
        wm = station_wm_e2e.WindowManager(display, work)
        extra = {}
        if args.log:
            extra = {"QT_LOGGING_RULES": "pickup.*.debug=true",
                     "QT_MESSAGE_PATTERN": "%{time hh:mm:ss.zzz} %{threadid} %{category}: %{message}"}
        desk = station_e2e.Desk(work, program, station_e2e.desk_env(display, work, **extra), display)
        station_wm_e2e.wait_maximised(desk, screen)
        desk.wait_for_panel(GREY, "start", timeout=30)
        wx, wy, w, h = desk.geometry()
        point = (wx + 5, wy + h // 2)
        x = X(display.name)
        grey = x.pixel(*point)
        time.sleep(1.0 + args.settle)

        times = {"accepted": [], "refused": [], "collected": []}
        accepted_codes = []
        wrong = []
        order = []
        for i in range(args.scans):
            kind = ("accepted", "refused", "collected")[i % 3]
            if kind == "accepted" or not accepted_codes:
                kind = "accepted"
                scan = f"LG{len(accepted_codes):07d}"
            elif kind == "refused":
                scan = f"NOPE-{i}"
            else:
                # Not the last accepted one: that would show the same verdict again.
                scan = accepted_codes[-2] if len(accepted_codes) > 1 else accepted_codes[0]
            x.type(scan)
            wait_colour(x, point, want=grey)
            time.sleep(0.05)
            x.tap("Return")
            start = time.monotonic()
            seen, end = wait_colour(x, point, leave=grey)
            times[kind].append((end - start) * 1000)
            order.append((kind, (end - start) * 1000, time.strftime("%H:%M:%S", time.localtime())
                          + f".{int(time.time() * 1000) % 1000:03d}"))
            # The band may pass through no other colour on its way.
            want = {"accepted": GREEN, "refused": ORANGE, "collected": RED}[kind]
            time.sleep(0.02)
            if seen != want or x.pixel(*point) != want:
                wrong.append(f"scan {i} ({kind}, {scan}): the band showed {seen}, then {x.pixel(*point)}")
            if kind == "accepted":
                accepted_codes.append(scan)
            time.sleep(0.1)
        print(f"{args.size}, {args.registrations} registrations, {args.scans} scans, Return -> band colour:")
        for kind, values in times.items():
            if values:
                print(f"  {kind:10s} {stats(values)}")
        print(f"  {'all':10s} {stats([t for v in times.values() for t in v])}")
        slow = [f"{i}:{kind}:{t:.1f}" + (f"@{at}" if args.log else "") for i, (kind, t, at) in enumerate(order)
                if t > 16.7]
        print(f"  over one frame (16.7 ms): {len(slow)} of {len(order)}" + (f": {' '.join(slow)}" if slow else ""))
        for line in wrong:
            print("  WRONG:", line)
        return 1 if wrong else 0
    finally:
        if desk is not None:
            desk.close()
        if wm is not None:
            wm.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
