#!/usr/bin/env python3
"""The installed station maximised by a real window manager (openbox) on
desk-sized virtual screens: every text of a long verdict is read back whole,
an error remark keeps its "Erro:" and stays clear of the frame's sides, and a code scanned right
after picking a server in the list lands without a click.

    station_wm_e2e.py --build-dir BUILD --work-dir DIR

Runs once per screen size; everything it writes goes under DIR."""

import argparse
import os
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_e2e  # noqa: E402
import xscreen  # noqa: E402
from station_e2e import GREEN, GREY, ORANGE, RED, Failed, expect  # noqa: E402

SCREENS = [(1366, 768), (1024, 768)]
SKIP = 77

LONG_NAME = "Maria da Conceição Albuquerque Vasconcelos Magalhães Queirós"
LONG_RACE_TYPE = "Meia Maratona Internacional de Lisboa 21"
LONG_BIB = "1234567"
GROUP = "Os Maratonistas"


def lengthen(db_path, code):
    """The collected demo registration gets the longest contents the desk meets."""
    assert len(LONG_NAME) == 60 and len(LONG_RACE_TYPE) == 40
    db = sqlite3.connect(db_path)
    try:
        row = db.execute("SELECT i.prova_id FROM tbMaratonas_Inscricoes i WHERE i.pickup_code = ?", (code,)).fetchone()
        expect(row is not None, f"no registration {code} in the demo database")
        db.execute("UPDATE tbMaratonas_Inscricoes SET nome_union = ?, dorsal_no = ?, "
                   "grupo_id = (SELECT grupo_id FROM tbMaratonas_Grupos WHERE descrit = ?) WHERE pickup_code = ?",
                   (LONG_NAME, int(LONG_BIB), GROUP, code))
        db.execute("UPDATE tbMaratonas_Provas_Tipos SET descrit = ? WHERE prova_tipo_id = "
                   "(SELECT prova_tipo_id FROM tbMaratonas_Provas WHERE prova_id = ?)", (LONG_RACE_TYPE, row[0]))
        db.commit()
    finally:
        db.close()


def frame_box(shot, band):
    """The frame in the middle of the window: the region of its own colour inside the band."""
    inner = xscreen.dominant_colour(shot.crop(shot.width // 4, shot.height // 4, shot.width // 2, shot.height // 2))
    expect(inner != band, "no frame of its own colour in the middle of the window")
    # Only rows the frame crosses: a stray pixel of the same grey in a small
    # text's smoothing elsewhere on the band is not the frame.
    spots = []
    for y in range(0, shot.height, 2):
        row = [x for x in range(0, shot.width, 2) if shot.pixel(x, y) == inner]
        if len(row) * 2 > shot.width // 4:
            spots.extend((x, y) for x in row)
    xs, ys = [p[0] for p in spots], [p[1] for p in spots]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


REMARK_ORANGE = (170, 70, 0)


def ink_box(shot, colour, tolerance=40):
    """The box of the pixels close to a colour (the remark is written in the band's colour)."""
    xs, ys = [], []
    for y in range(shot.height):
        for x in range(0, shot.width):
            r, g, b = shot.pixel(x, y)
            if abs(r - colour[0]) + abs(g - colour[1]) + abs(b - colour[2]) <= tolerance:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys)


class WindowManager:
    def __init__(self, display, work):
        self.log = open(os.path.join(work, "openbox.log"), "wb")
        self.process = xscreen.spawn(["openbox", "--sm-disable"], env=display.env(), stdout=self.log,
                                     stderr=self.log)
        time.sleep(1.0)
        expect(self.process.poll() is None, "openbox did not start")

    def close(self):
        xscreen.stop(self.process)
        self.log.close()


def wait_maximised(desk, screen):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        _, _, w, h = desk.geometry()
        if w == screen[0] and screen[1] - 60 <= h < screen[1]:
            return w, h
        time.sleep(0.2)
    raise Failed(f"the window manager did not maximise the station on {screen}: {desk.geometry()}")


def pick_server(desk, display, down):
    """Shows the list by a double click on the band, opens it and picks an entry with the keyboard."""
    x, y, w, h = desk.geometry()
    before = desk.window_shot()
    display.click(x + w // 2, y + h - 12, repeat=2)
    time.sleep(0.5)
    after = desk.window_shot()
    changed = [(px, py) for py in range(0, h // 4, 2) for px in range(w // 2, w, 2)
               if before.pixel(px, py) != after.pixel(px, py)]
    expect(changed, "a double click on the window showed no server list")
    xs, ys = [p[0] for p in changed], [p[1] for p in changed]
    display.click(x + (min(xs) + max(xs)) // 2, y + (min(ys) + max(ys)) // 2)
    time.sleep(0.5)
    display.key(*(["Down"] * down + ["Return"]))


def run_screen(args, screen, work):
    os.makedirs(work)
    root = os.path.join(work, "root")
    program = station_e2e.install(os.path.abspath(args.build_dir), root, work)
    dbs = station_e2e.demo_databases(args.build_dir, work)
    lengthen(dbs["principal"], "PK-0007")
    data_root = os.path.join(root, "var/lib")
    station_e2e.write_settings(work, dbs, data_root)
    principal = station_e2e.Stamps(dbs["principal"])

    display = xscreen.VirtualDisplay(*screen, os.path.join(work, "xvfb.log"))
    wm = desk = None
    size = f"{screen[0]}x{screen[1]}"
    try:
        wm = WindowManager(display, work)
        env = station_e2e.desk_env(display, work)
        desk = station_e2e.Desk(work, program, env, display)
        wait_maximised(desk, screen)
        desk.wait_for_panel(GREY, f"{size} start", timeout=20)

        # Picking the principal server in the list, then scanning at once: no click in between.
        before = principal.read()
        pick_server(desk, display, down=0)
        time.sleep(1.0)
        display.type("PK-0001")
        display.key("Return")
        desk.verdict(f"{size}-after-pick", GREEN, shows=["1234", "Ana Sofia Marques"])
        changed = station_e2e.Stamps.changed(before, principal.read())
        expect(changed == {("registration", 1)}, f"{size}: the scan after the server pick stamped {sorted(changed)}")

        # The longest contents, collected: every row, the group's included, reads back.
        display.type("PK-0007")
        display.key("Return")
        shot, text = desk.verdict(f"{size}-long", RED,
                                  shows=["Já foi entregue", LONG_BIB, LONG_RACE_TYPE, "Nome:", "Queirós", "Grupo:"])
        fx, fy, fw, fh = frame_box(shot, RED)
        rows = shot.crop(fx, fy + fh * 3 // 5, fw, fh * 2 // 5)
        row_text = desk.read_text(rows.enlarged(2), xscreen.dominant_colour(rows), f"{size}-long-rows")
        for words in ("Grupo:", GROUP):
            if not xscreen.reads(row_text, words):
                desk.problems.append(f"{size}: the group row does not read {words!r}: {row_text!r}")

        # A table gone from under the station: the next scan ends in an error, shown whole.
        db = sqlite3.connect(dbs["principal"])
        db.execute("ALTER TABLE tbMaratonas_Provas_Tipos RENAME TO tbMaratonas_Provas_Tipos_gone")
        db.commit()
        db.close()
        display.type("PK-0002")
        display.key("Return")
        shot = desk.wait_for_panel(ORANGE, f"{size} error", timeout=90)
        time.sleep(0.3)
        shot = desk.window_shot()
        desk.save(shot, f"{size}-error")
        fx, fy, fw, fh = frame_box(shot, ORANGE)
        frame = shot.crop(fx, fy, fw, fh)
        # The remark is written in a darker shade of the band's orange.
        box = ink_box(frame, REMARK_ORANGE)
        expect(box is not None, f"{size}: no remark on the frame after the error")
        left, top, right, bottom = box
        remark = frame.crop(0, max(0, top - 4), fw, bottom - top + 9)
        remark_text = desk.read_text(remark.enlarged(2), xscreen.dominant_colour(remark), f"{size}-error-remark",
                                     block=True)
        if not xscreen.reads(remark_text, "Erro:"):
            desk.problems.append(f"{size}: the error remark does not start with 'Erro:': {remark_text!r}")
        if left < 3 or right > fw - 4:
            desk.problems.append(f"{size}: the error remark touches the frame's side ({left}..{right} of {fw})")
        if desk.problems:
            raise Failed("what the screen showed:\n  " + "\n  ".join(desk.problems))
    finally:
        if desk is not None:
            desk.close()
        if wm is not None:
            wm.close()
        display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()

    work, code = station_e2e.prepare_run(args.build_dir, args.work_dir, tools=["openbox"])
    if work is None:
        return code
    began = time.monotonic()
    try:
        for screen in SCREENS:
            run_screen(args, screen, os.path.join(work, f"{screen[0]}x{screen[1]}"))
    except (Failed, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"FAIL: {e}")
        return 1
    print(f"passed in {time.monotonic() - began:.1f}s; screenshots under {work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
