"""A virtual X display and what a person does with it: look at the screen,
read its texts, type, click and resize windows. Only the Python standard
library and the X tools from Debian (Xvfb, xwd, xdotool, tesseract)."""

import ctypes
import difflib
import os
import re
import signal
import struct
import subprocess
import time
import unicodedata

TOOLS = ["Xvfb", "xwd", "xdotool", "tesseract", "convert"]

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # Our children go when we go, even when ctest kills us on a timeout
    # and no finally block gets to run.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    os.setpgrp()


def spawn(argv, env=None, stdout=None, stderr=None, pass_fds=()):
    return subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                            pass_fds=pass_fds, preexec_fn=_die_with_parent)


def stop(process, grace=3.0):
    """Ends a process we started, and its process group: politely first."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class VirtualDisplay:
    """Xvfb on a display number it picks itself (-displayfd), so parallel runs never collide."""

    def __init__(self, width, height, log_path):
        read_end, write_end = os.pipe()
        with open(log_path, "wb") as log:
            self.process = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                  "-nolisten", "tcp", "-noreset"], stdout=log, stderr=log, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            stop(self.process)
            raise RuntimeError(f"Xvfb did not start; see {log_path}")
        self.name = ":" + number.strip().decode()
        self.width, self.height = width, height

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("XAUTHORITY", None)
        return env

    def run(self, *argv, timeout=15, check=True):
        result = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def close(self):
        stop(self.process)

    # What a person sees.

    def grab(self):
        return Screenshot.from_xwd(subprocess.run(["xwd", "-root", "-silent"], env=self.env(),
                                                  capture_output=True, check=True, timeout=15).stdout)

    # What a person does, through the XTEST extension: real input events.

    def find_window(self, title, timeout):
        out = self.run("xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + re.escape(title) + "$",
                       timeout=timeout)
        ids = out.split()
        if not ids:
            raise RuntimeError(f"no window titled {title!r}")
        return ids[-1]

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", window)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "25", "--", text)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "40", *keys)

    def click(self, x, y, repeat=1):
        # No --sync: it waits for the pointer to move, forever when it is already there.
        self.run("xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", "--repeat", str(repeat),
                 "--delay", "80", "1")

    def resize(self, window, width, height):
        self.run("xdotool", "windowsize", "--sync", window, str(width), str(height))


class Screenshot:
    """RGB pixels of a screen capture, rows top to bottom."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_xwd(cls, data):
        fields = struct.unpack(">25I", data[:100])
        header_size, version, _fmt, _depth, width, height = fields[:6]
        byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
        masks, colours = fields[14:17], fields[19]
        if version != 7 or bits_per_pixel not in (24, 32) or masks != (0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError(f"unsupported screen capture: version {version}, {bits_per_pixel} bits, masks {masks}")
        step = bits_per_pixel // 8
        start = header_size + colours * 12
        rgb = bytearray(width * height * 3)
        # The channel bytes sit at fixed offsets inside each pixel.
        if byte_order == 0:  # least significant byte first: B, G, R[, X]
            offsets = (2, 1, 0)
        else:
            offsets = (step - 3, step - 2, step - 1)
        for y in range(height):
            row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
            base = y * width * 3
            for channel, offset in enumerate(offsets):
                rgb[base + channel:base + width * 3:3] = row[offset::step]
        return cls(width, height, bytes(rgb))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        rows = [self.rgb[(r * self.width + x0) * 3:(r * self.width + x1) * 3] for r in range(y0, y1)]
        return Screenshot(x1 - x0, y1 - y0, b"".join(rows))

    def enlarged(self, factor):
        """Each pixel repeated factor times both ways: small print reads better to OCR large."""
        rows = []
        for y in range(self.height):
            row = self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
            wide = b"".join(row[i:i + 3] * factor for i in range(0, len(row), 3))
            rows.extend([wide] * factor)
        return Screenshot(self.width * factor, self.height * factor, b"".join(rows))

    def write_ppm(self, path):
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height))
            f.write(self.rgb)

    def write_png(self, path, width=None):
        """Through ImageMagick, optionally scaled to a width, without metadata."""
        ppm = path + ".ppm"
        self.write_ppm(ppm)
        argv = ["convert", ppm]
        if width:
            argv += ["-resize", f"{width}x"]
        subprocess.run(argv + ["-strip", "png:" + path], check=True, timeout=30)
        os.remove(ppm)

    def ink(self, background, threshold=60):
        """Black where the picture is neither the background colour nor white
        (text fields), white elsewhere: dark text on a white page, whatever
        colour the panel is, is what OCR reads best."""
        n = self.width * self.height
        far = 0
        for channel, value in enumerate(background):
            table = bytes(1 if abs(v - value) > threshold else 0 for v in range(256))
            far |= int.from_bytes(self.rgb[channel::3].translate(table), "big")
        near_white = -1
        for channel in range(3):
            table = bytes(1 if v >= 235 else 0 for v in range(256))
            near_white &= int.from_bytes(self.rgb[channel::3].translate(table), "big")
        ink = far & ~near_white & int.from_bytes(b"\x01" * n, "big")
        return ink.to_bytes(n, "big").translate(bytes([255, 0]) + bytes(254))

    def write_ink_pgm(self, path, background):
        with open(path, "wb") as f:
            f.write(b"P5 %d %d 255\n" % (self.width, self.height))
            f.write(self.ink(background))


def dominant_colour(shot):
    """The colour most of the picture has: the background of a control."""
    counts = {}
    for i in range(0, len(shot.rgb), 3 * 7):
        key = shot.rgb[i:i + 3]
        counts[key] = counts.get(key, 0) + 1
    return tuple(max(counts, key=counts.get))


def ocr(image_path, block=False, timeout=60):
    """The words tesseract reads in the picture (Portuguese, then English):
    scattered over a window, or one block of text such as a single control."""
    result = subprocess.run(["tesseract", image_path, "stdout", "-l", "por+eng", "--psm", "6" if block else "11"],
                            capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"tesseract failed: {result.stderr.strip()}")
    return result.stdout


def _fold(text):
    """Upper case, no accents, no blanks: what survives OCR's usual slips."""
    plain = unicodedata.normalize("NFKD", text)
    plain = "".join(c for c in plain if not unicodedata.combining(c))
    return re.sub(r"\s+", "", plain.upper())


def reads(text, wanted, ratio=0.8):
    """Whether the OCR text holds the wanted words, allowing a letter or so to be misread."""
    hay, needle = _fold(text), _fold(wanted)
    if needle in hay:
        return True
    n = len(needle)
    for size in {max(1, n - 1), n, n + 1}:
        for start in range(0, max(1, len(hay) - size + 1)):
            if difflib.SequenceMatcher(None, hay[start:start + size], needle).ratio() >= ratio:
                return True
    return False
