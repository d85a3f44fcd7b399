#!/usr/bin/env python3
"""The installed station at the desk, as an operator uses it: a virtual X
screen, real key presses and mouse clicks, and checks of what the screen
shows (panel colour, texts read back by OCR), of the remembered-server file
and of the stamps in the event database.

    station_e2e.py --build-dir BUILD --work-dir DIR [--screenshots DOCS_DIR]

Everything it writes goes under DIR (installed tree, databases, settings,
full-size screenshots, logs); --screenshots also stores 800 px wide copies of
the verdict screens there."""

import argparse
import datetime
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

# The run writes to the build folder only: no bytecode beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xscreen  # noqa: E402

TITLE = "Verificação de Entrega de Dorsais"
SCREEN = (1600, 1000)
GREEN, RED, ORANGE, GREY = (0, 192, 0), (192, 0, 0), (255, 128, 0), (192, 192, 192)
COLOUR_NAMES = {GREEN: "green", RED: "red", ORANGE: "orange", GREY: "grey"}
SKIP = 77  # ctest's SKIP_RETURN_CODE for this test
DOC_SHOTS = ["accepted", "reshow", "collected", "cancelled", "group", "notfound", "servers"]


class Failed(Exception):
    pass


def expect(ok, message):
    if not ok:
        raise Failed(message)


class Stamps:
    """The pickup stamps of one event database, read as the station left them."""

    def __init__(self, path):
        self.path = path

    def read(self):
        db = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True)
        try:
            regs = dict(db.execute("SELECT inscricao_id, pickup_code_checked FROM tbMaratonas_Inscricoes"))
            groups = dict(db.execute("SELECT grupo_id, pickup_code_checked FROM tbMaratonas_Grupos"))
        finally:
            db.close()
        return {("registration", k): v for k, v in regs.items()} | {("group", k): v for k, v in groups.items()}

    @staticmethod
    def changed(before, after):
        return {key for key in after if before.get(key) != after[key]}


class Desk:
    """The installed station on a virtual screen, and what the operator sees of it."""

    def __init__(self, work, program, env, display):
        self.work, self.display, self.env = work, display, env
        self.log_path = os.path.join(work, "station.out")
        with open(self.log_path, "wb") as log:
            self.process = xscreen.spawn([program], env=env, stdout=log, stderr=log)
        self.window = display.find_window(TITLE, timeout=20)
        self.shots = {}
        self.problems = []

    def close(self):
        xscreen.stop(self.process)

    def alive(self):
        expect(self.process.poll() is None, f"the station ended (exit {self.process.returncode}); see {self.log_path}")

    def geometry(self):
        return self.display.geometry(self.window)

    def window_shot(self, screen=None):
        x, y, w, h = self.geometry()
        return (screen or self.display.grab()).crop(x, y, w, h)

    def panel_points(self, w, h):
        # The margin around the frame shows only the panel's rectangle; the
        # top edge is left out, where the server list and the connection
        # notice sit.
        return [(5, h // 2), (w - 6, h // 2), (w // 2, h - 6), (5, h - 6), (w - 6, h - 6), (w // 4, h - 12)]

    def panel_colours(self, shot):
        return {shot.pixel(x, y) for x, y in self.panel_points(shot.width, shot.height)}

    def wait_for_panel(self, colour, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            self.alive()
            shot = self.window_shot()
            seen = self.panel_colours(shot)
            if seen == {colour}:
                return shot
            if time.monotonic() > deadline:
                path = self.save(shot, "failed-" + what)
                names = [COLOUR_NAMES.get(c, str(c)) for c in seen]
                raise Failed(f"{what}: the panel shows {names}, want {COLOUR_NAMES[colour]} (screenshot {path})")
            time.sleep(0.1)

    def save(self, shot, name):
        path = os.path.join(self.work, "screens", name + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shot.write_png(path)
        self.shots[name] = shot
        return path

    def read_text(self, shot, colour, name, block=False):
        image = os.path.join(self.work, "screens", name + "-ink.pgm")
        shot.write_ink_pgm(image, colour)
        text = xscreen.ocr(image, block)
        with open(os.path.join(self.work, "screens", name + ".txt"), "w") as f:
            f.write(text)
        return text

    def read_window(self, shot, colour, name):
        """The window's texts: on the panel colour, and, where the frame in the
        middle has a background of its own, on that background too (the
        remark line is written in the panel colour)."""
        text = self.read_text(shot, colour, name)
        inner = xscreen.dominant_colour(shot.crop(shot.width // 4, shot.height // 4, shot.width // 2,
                                                  shot.height // 2))
        if inner != colour:
            spots = [(x, y) for y in range(0, shot.height, 4) for x in range(0, shot.width, 4)
                     if shot.pixel(x, y) == inner]
            xs, ys = [p[0] for p in spots], [p[1] for p in spots]
            frame = shot.crop(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
            text += "\n" + self.read_text(frame, inner, name + "-frame")
        return text

    def verdict(self, name, colour, shows=(), hides=()):
        """Waits for the panel colour, keeps the screenshot, and reads the window."""
        shot = self.wait_for_panel(colour, name)
        time.sleep(0.2)  # the repaint after the colour may still be drawing the last labels
        shot = self.window_shot()
        path = self.save(shot, name)
        text = self.read_window(shot, colour, name)
        # What the screen says is checked in full and reported together at the
        # end: one unreadable text should not hide the state of the others.
        missing = [words for words in shows if not xscreen.reads(text, words)]
        extra = [words for words in hides if xscreen.reads(text, words, ratio=0.95)]
        if missing or extra:
            self.problems.append(f"{name} ({path}): missing {missing}, should not show {extra}; read {text!r}")
        return shot, text

    def find_code_field(self):
        """The white entry box in the upper left of the window, as a person spots it."""
        shot = self.window_shot()
        whites = [(x, y) for y in range(0, shot.height * 3 // 10, 2) for x in range(0, shot.width // 2, 2)
                  if shot.pixel(x, y) == (255, 255, 255)]
        expect(len(whites) > 200, "no code entry box in the upper left of the window")
        xs, ys = [p[0] for p in whites], [p[1] for p in whites]
        return min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys)

    def click_code_field(self):
        # Without a window manager nobody gives the window the keyboard on a
        # click; do what a window manager would.
        self.display.focus(self.window)
        wx, wy, _, _ = self.geometry()
        self.field = self.find_code_field()
        x, y, w, h = self.field
        self.display.click(wx + x + w // 2, wy + y + h // 2)

    def field_pixels(self):
        return self.window_shot().crop(*self.field).rgb

    def type_code(self, code):
        """Types a code as a scanner does; whether it reached the code field."""
        before = self.field_pixels()
        self.display.type(code)
        deadline = time.monotonic() + 3
        while self.field_pixels() == before:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def enter(self, code):
        """Types a code and sends Enter; the first key empties the panel."""
        expect(self.type_code(code), f"typing {code!r} did not reach the code field")
        self.wait_for_panel(GREY, f"typing {code!r}")
        self.display.key("Return")


def stamp_time(text):
    expect(text is not None, "a stamp is missing")
    return datetime.datetime.fromisoformat(text)


def read_choice(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def wait_for_choice(path, want, timeout=15.0):
    deadline = time.monotonic() + timeout
    while read_choice(path) != want and time.monotonic() < deadline:
        time.sleep(0.1)
    expect(read_choice(path) == want, f"{path} holds {read_choice(path)!r}, want {want!r}")


def desk_env(display, work, **extra):
    """The environment of a station on the virtual screen: the X platform as a
    desk has it (no scaling from the caller's environment), and its settings,
    data and runtime folders in the work folder."""
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = display.env()
    for key in ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"):
        env.pop(key, None)
    env.update(QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8")
    env.update(extra)
    return env


def install(build, root, work):
    if os.path.isdir(root):
        shutil.rmtree(root)
    env = dict(os.environ, DESTDIR=root)
    run = subprocess.run(["cmake", "--install", build, "--component", "station", "--prefix", "/usr"],
                         env=env, capture_output=True, text=True)
    with open(os.path.join(work, "install.log"), "w") as f:
        f.write(run.stdout + run.stderr)
    expect(run.returncode == 0, f"cmake --install failed: {run.stderr}")
    program = os.path.join(root, "usr/bin/pickup-station")
    expect(os.path.islink(program), f"{program} is not the installed link")
    folder = os.path.dirname(os.path.realpath(program))
    for sound in ("OK.wav", "error.wav", "provisional.wav"):
        expect(os.path.isfile(os.path.join(folder, sound)), f"{sound} is not beside the installed executable")
    return program


def demo_databases(build, work):
    made = subprocess.run([os.path.join(build, "bin", "pickup-demo-data"), os.path.join(work, "demo.db")],
                          capture_output=True, text=True)
    expect(made.returncode == 0, f"pickup-demo-data failed: {made.stderr}")
    # Two separate copies, so that a pickup after the switch shows which server took it.
    paths = {}
    for name in ("principal", "backup"):
        paths[name] = os.path.join(work, name + ".db")
        shutil.copyfile(os.path.join(work, "demo.db"), paths[name])
    return paths


def write_settings(work, dbs, data_root):
    folder = os.path.join(work, "config", "pickup-station")
    os.makedirs(folder)
    ini = os.path.join(folder, "pickup-station.ini")
    with open(ini, "w") as f:
        f.write("[Servers]\n"
                f"Principal=sqlite:{dbs['principal']}\n"
                # The mirror is reached as <host>\Vekta,14333, and nothing
                # listens on that address: it cannot be reached.
                "Mirror=127.0.0.2\n"
                f"Backup=sqlite:{dbs['backup']}\n"
                # A SQL Server entry is tried only with a password.
                "[Database]\n"
                "Password=e2e-desk-password\n"
                "[Paths]\n"
                f"CommonAppData={data_root}\n")
    os.chmod(ini, 0o600)


class Scenario:
    """One shift at the desk, step by step; each step leaves the station as the next expects it."""

    def __init__(self, desk, dbs, choice_file, steps):
        self.desk, self.display, self.choice_file, self.steps = desk, desk.display, choice_file, steps
        self.principal, self.backup = Stamps(dbs["principal"]), Stamps(dbs["backup"])
        self.stamps = self.principal.read()

    def run(self):
        for name in ("start", "accepted", "reshow", "collected", "cancelled", "group", "notfound", "servers",
                     "resize"):
            self.steps.append((name, time.monotonic()))
            getattr(self, name)()
        self.steps.append(("end", time.monotonic()))

    def expect_stamped(self, what, keys):
        now = self.principal.read()
        changed = Stamps.changed(self.stamps, now)
        expect(changed == set(keys), f"{what} stamped {sorted(changed)}, want {sorted(keys)}")
        self.stamps = now
        return now

    def start(self):
        # The principal server is connected and remembered, the panel is empty.
        wait_for_choice(self.choice_file, b"1\r\n")
        self.desk.verdict("start", GREY, shows=["Código de Inscrição"])
        self.desk.click_code_field()

    def accepted(self):
        self.desk.enter("PK-0001")
        self.desk.verdict("accepted", GREEN,
                          shows=["1234", "Maratona de Lisboa", "Ana Sofia Marques", "ana.marques@example.pt",
                                 "Os Maratonistas", "Nome:", "Grupo:"])
        now = self.expect_stamped("an accepted pickup", [("registration", 1)])
        expect(now[("registration", 1)] is not None, "registration 1 is not stamped")

    def reshow(self):
        # Enter again on the same code: the same verdict, no second stamp, no "already collected".
        self.display.key("Return")
        time.sleep(1.0)
        self.desk.verdict("reshow-enter", GREEN, shows=["1234", "Ana Sofia Marques"], hides=["foi entregue"])
        # Emptying the field empties the panel; Enter on the empty field shows the saved result again.
        self.display.key("BackSpace")
        self.desk.wait_for_panel(GREY, "emptying the field")
        self.display.key("Return")
        self.desk.verdict("reshow", GREEN, shows=["1234", "Ana Sofia Marques", "Os Maratonistas"],
                          hides=["foi entregue"])
        self.expect_stamped("showing the result again", [])

    def collected(self):
        self.desk.enter("PK-0007")
        self.desk.verdict("collected", RED, shows=["Já foi entregue", "09:07", "3007", "Filipe Gomes"])
        self.expect_stamped("an earlier pickup", [])

    def cancelled(self):
        self.desk.enter("PK-0004")
        self.desk.verdict("cancelled", ORANGE, shows=["ANULADO", "diriga-se às Soluções"],
                          hides=["3004", "Carla Dias"])
        self.expect_stamped("a cancelled registration", [])

    def group(self):
        self.desk.enter("GRP-ALFA")
        self.desk.verdict("group", GREEN, shows=["GRUPO", "Clube Corre Bem"], hides=["Nome:", "Data Nascimento:"])
        members = [("registration", 10), ("registration", 11), ("registration", 12)]
        now = self.expect_stamped("the group pickup", [("group", 1)] + members)
        # One statement stamps all members, right after the one that stamps the group.
        group_time = stamp_time(now[("group", 1)])
        member_times = {stamp_time(now[m]) for m in members}
        expect(len(member_times) == 1, f"the group's members were stamped at different times: {member_times}")
        lag = (member_times.pop() - group_time).total_seconds()
        expect(0 <= lag < 2, f"the members' stamp is {lag:.3f}s away from the group's")

    def notfound(self):
        self.desk.enter("NAO-EXISTE-999")
        self.desk.verdict("notfound", ORANGE, shows=["O código não existe"])
        self.expect_stamped("an unknown code", [])

    def servers(self):
        desk, display = self.desk, self.display
        # A double click on the window's surface shows the hidden server list at the top right.
        x, y, w, h = desk.geometry()
        before = desk.window_shot()
        display.click(x + w // 2, y + h - 20, repeat=2)
        time.sleep(0.5)
        after = desk.window_shot()
        changed = [(px, py) for py in range(0, h // 4, 2) for px in range(w // 2, w, 2)
                   if before.pixel(px, py) != after.pixel(px, py)]
        expect(changed, "a double click on the window showed no server list at the top right")
        left, top = min(p[0] for p in changed), min(p[1] for p in changed)
        right, bottom = max(p[0] for p in changed), max(p[1] for p in changed)
        list_x, list_y = x + (left + right) // 2, y + (top + bottom) // 2
        desk.save(after, "servers")
        box = after.crop(left - 4, top - 4, right - left + 8, bottom - top + 8)
        text = desk.read_text(box.enlarged(3), xscreen.dominant_colour(box), "servers-box", block=True)
        expect(xscreen.reads(text, "Principal"), f"the server list does not show the principal server: {text!r}")

        # The mirror cannot be reached: the station says so and the remembered choice stays as it was.
        display.click(list_x, list_y)
        time.sleep(0.5)
        display.key("Down", "Return")
        deadline = time.monotonic() + 90
        while True:
            shot = desk.window_shot()
            notice = shot.crop(0, 0, w, h // 10)
            text = desk.read_text(notice, xscreen.dominant_colour(notice), "mirror-notice", block=True)
            if xscreen.reads(text, "Mirrored: nada responde em 127.0.0.2"):
                break
            expect(time.monotonic() < deadline, "the station never said that the mirror could not be reached")
            time.sleep(0.5)
        desk.save(shot, "mirror-failed")
        expect(read_choice(self.choice_file) == b"1\r\n",
               f"after the unreachable mirror the choice file holds {read_choice(self.choice_file)!r}")

        # The local backup: the choice is remembered and the next pickup goes there.
        display.click(list_x, list_y)
        time.sleep(0.5)
        display.key("Down", "Return")
        wait_for_choice(self.choice_file, b"3\r\n")
        backup_before = self.backup.read()
        # Back to the code field with the mouse, as the operator would.
        desk.click_code_field()
        display.key("ctrl+a")
        if not desk.type_code("PK-0001"):
            desk.problems.append("a click in the middle of the code field does not give it the keyboard")
            display.key("Tab", "ctrl+a")  # from the server list, the next control is the code field
            expect(desk.type_code("PK-0001"), "neither a click nor Tab brings the keyboard to the code field")
        desk.wait_for_panel(GREY, "typing after the switch")
        display.key("Return")
        desk.verdict("backup", GREEN, shows=["1234", "Ana Sofia Marques"], hides=["foi entregue"])
        expect(Stamps.changed(backup_before, self.backup.read()) == {("registration", 1)},
               "the pickup after the switch did not stamp registration 1 in the backup database")
        self.expect_stamped("the pickup after the switch, in the principal database,", [])

    def resize(self):
        # Smaller and then larger than the design size: the panel follows the window.
        desk = self.desk
        for width, height in ((1000, 700), (1500, 960)):
            self.display.resize(desk.window, width, height)
            deadline = time.monotonic() + 5
            while desk.geometry()[2:] != (width, height) and time.monotonic() < deadline:
                time.sleep(0.1)
            expect(desk.geometry()[2:] == (width, height), f"the window did not take the size {width}x{height}")
            name = f"resized-{width}x{height}"
            shot, _ = desk.verdict(name, GREEN, shows=["1234", "Ana Sofia Marques"])
            corners = {shot.pixel(px, py) for px, py in ((2, height // 3), (width - 3, height - 3), (3, height - 3))}
            expect(corners == {GREEN}, f"{name}: the coloured panel does not fill the window: {corners}")
            bib = [b for b in word_boxes(desk, shot, GREEN, name) if b[0] == "1234"]
            expect(bib, f"{name}: the bib number was not found on the screen")
            centre = bib[0][1] + bib[0][3] / 2
            expect(abs(centre - width / 2) < width * 0.05,
                   f"{name}: the bib number is not centred: its centre is at {centre:.0f} of {width}")


def word_boxes(desk, shot, colour, name):
    """Words with their left, top, width, height, from tesseract's table output."""
    image = os.path.join(desk.work, "screens", name + "-boxes.pgm")
    shot.write_ink_pgm(image, colour)
    out = subprocess.run(["tesseract", image, "stdout", "-l", "por+eng", "--psm", "11", "tsv"],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    boxes = []
    for line in out.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip():
            boxes.append((cols[11].strip(), int(cols[6]), int(cols[7]), int(cols[8]), int(cols[9])))
    return boxes


def check_no_secret(work, root, paths):
    """The password of the installed settings is never in what the station wrote."""
    secret = None
    with open(os.path.join(root, "etc/xdg/pickup-station/pickup-station.ini"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("Password="):
                secret = line.split("=", 1)[1].strip().encode()
    expect(secret, "the installed settings hold no password to look for")
    for top in paths:
        for folder, _, files in os.walk(top):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    expect(secret not in f.read(), f"the database password is written in {os.path.join(folder, name)}")


def prepare_run(build_dir, work_dir, tools=()):
    """Checks the tools and the build, and lays a fresh work folder. Returns
    (work folder, None) or (None, exit code) when the run cannot go on."""
    missing = [t for t in list(xscreen.TOOLS) + list(tools) if shutil.which(t) is None]
    if missing:
        print(f"SKIP: missing {missing}; scripts/install-deps.sh installs them")
        return None, SKIP
    for built in ("bin/pickup-station", "bin/pickup-demo-data", "bin/OK.wav"):
        if not os.path.exists(os.path.join(build_dir, built)):
            print(f"FAIL: {built} is not built in {build_dir}; build everything first")
            return None, 1
    work = os.path.abspath(work_dir)
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    # Stopped by ctest or by hand: the finally blocks still stop what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    return work, None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--screenshots", help="also store 800 px copies of the verdict screens here")
    args = parser.parse_args()

    work, code = prepare_run(args.build_dir, args.work_dir)
    if work is None:
        return code

    began = time.monotonic()
    display = desk = None
    steps = []
    try:
        root = os.path.join(work, "root")
        program = install(os.path.abspath(args.build_dir), root, work)
        dbs = demo_databases(args.build_dir, work)
        # The common data folder is the one the installation made, "Vekta Software" included.
        data_root = os.path.join(root, "var/lib")
        choice_file = os.path.join(data_root, "Vekta Software", "RidgeConn.txt")
        expect(os.path.isdir(os.path.dirname(choice_file)), "the installation made no 'Vekta Software' folder")
        write_settings(work, dbs, data_root)

        display = xscreen.VirtualDisplay(*SCREEN, os.path.join(work, "xvfb.log"))
        env = desk_env(display, work)
        desk = Desk(work, program, env, display)
        Scenario(desk, dbs, choice_file, steps).run()
        desk.close()
        # The screens are stored as the station shows them, faults included.
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            for name in DOC_SHOTS:
                desk.shots[name].write_png(os.path.join(args.screenshots, name + ".png"), width=800)
        check_no_secret(work, root, [os.path.join(work, "data"), os.path.dirname(choice_file),
                                     os.path.join(work, "station.out")])
        if desk.problems:
            raise Failed("what the screen showed:\n  " + "\n  ".join(desk.problems))
    except (Failed, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"FAIL: {e}")
        if desk is not None:
            print(f"station output: {desk.log_path}")
        return 1
    finally:
        if desk is not None:
            desk.close()
        if display is not None:
            display.close()
        marks = [f"{name} {t - began:.1f}s" for name, t in steps]
        print("timeline:", ", ".join(marks))
    print(f"passed in {time.monotonic() - began:.1f}s; screenshots in {os.path.join(work, 'screens')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
