#!/usr/bin/python3
"""A whole outage at the desk, as the installed program meets it: the event's
SQL Server (the TDS test server over a copy of the demo database) is killed
in the middle of a queue, the operator keeps scanning with real keys, the
station itself is killed (SIGKILL) at random moments while it works from its
copy and again while it hands its handouts to the server that came back
slowly. Afterwards every handout the desk made is stamped on the server
exactly once, with its own token and the moment it was made, none is lost,
and the desk scans on the server again.

    station_offline_e2e.py --build-dir BUILD --work-dir DIR [--seed N] [--screenshots DOCS_DIR]"""

import argparse
import datetime
import glob
import os
import random
import secrets
import signal
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import station_e2e as e2e  # noqa: E402
import station_tds_e2e as tds  # noqa: E402
import xscreen  # noqa: E402

GREEN = e2e.GREEN
# Registrations PK-1001 ... PK-1060 of the demo database: valid, uncollected, no group.
CODES = [f"PK-1{i:03d}" for i in range(1, 61)]


def start_server(dbs, work, password, port=0, latency_ms=0):
    server = tds.TdsServer.__new__(tds.TdsServer)
    env = dict(os.environ, TDS_SERVER_PASSWORD=password)
    server.log = os.path.join(work, "tds-server.log")
    server.process = subprocess.Popen(["/usr/bin/python3", tds.SERVER, "--db", dbs["principal"], "--log",
                                       server.log, "--port", str(port)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    line = server.process.stdout.readline().strip()
    e2e.expect(line.startswith("ready "), f"the TDS server did not start: {line!r}")
    server.port = int(line.split()[1])
    if latency_ms:
        server.process.stdin.write(f"latency {latency_ms}\n")
        server.process.stdin.flush()
        e2e.expect(server.process.stdout.readline().startswith("ok"), "the server took no latency")
    return server


class Files:
    """The desk's own files, found where the station keeps them."""

    def __init__(self, data):
        self.data = data

    def one(self, pattern):
        found = glob.glob(os.path.join(self.data, "**", pattern), recursive=True)
        return found[0] if found else None

    def journal(self):
        lines = []
        for path in sorted(glob.glob(os.path.join(self.data, "**", "journal-*.csv"), recursive=True)):
            with open(path, encoding="utf-8-sig") as f:
                lines += [l.rstrip("\r\n").split(";") for l in f.readlines()[1:]]
        return lines

    def handed_in_journal(self):
        return [l[3] for l in self.journal() if l[4] == "entregue (provisório)"]

    def outbox(self):
        path = self.one("offline-outbox.db")
        if path is None:
            return []
        db = sqlite3.connect(path, timeout=10)
        try:
            return db.execute("SELECT seq, code, target_id, handed_server, token, state FROM handouts "
                              "ORDER BY seq").fetchall()
        finally:
            db.close()


class Outage:
    def __init__(self, args, work, program, env, display, dbs, password):
        self.args, self.work, self.program, self.env, self.display = args, work, program, env, display
        self.dbs, self.password = dbs, password
        self.files = Files(os.path.join(work, "data"))
        self.random = random.Random(args.seed)
        self.codes = list(CODES)
        self.desk = self.server = None
        self.kills = []
        self.problems = []
        self.provisional_shot = None

    def start_desk(self):
        self.desk = e2e.Desk(self.work, self.program, self.env, self.display)
        # The field is found on an empty panel.
        self.desk.wait_for_panel(e2e.GREY, "start", timeout=30)
        self.desk.click_code_field()

    def kill_desk(self, when):
        os.kill(self.desk.process.pid, signal.SIGKILL)
        self.desk.process.wait(10)
        self.kills.append(when)
        self.desk = None

    def wait_until(self, done, what, timeout):
        deadline = time.monotonic() + timeout
        while not done():
            e2e.expect(time.monotonic() < deadline, f"{what}: not within {timeout} s")
            time.sleep(0.1)

    def scan(self, code):
        self.desk.type_code(code)
        self.desk.display.key("Return")

    def hatched_green(self, name, timeout=3.0):
        """Waits for a provisional accepted panel: the green band, striped."""
        deadline = time.monotonic() + timeout
        while True:
            self.desk.alive()
            shot = self.desk.window_shot()
            seen = self.desk.panel_colours(shot)
            if GREEN in seen and len(seen) > 1 and e2e.GREY not in seen:
                return shot
            if time.monotonic() > deadline:
                path = self.desk.save(shot, "failed-" + name)
                raise e2e.Failed(f"{name}: no striped green panel within {timeout} s, saw {seen} ({path})")
            time.sleep(0.05)

    def run(self):
        self.server = start_server(self.dbs, self.work, self.password)
        tds.write_settings(self.work, self.dbs, os.path.join(self.work, "root/var/lib"), self.server.port,
                           self.password)
        self.start_desk()
        self.wait_until(lambda: self.files.one("offline-event-copy.db"), "the desk took no copy of the event", 60)
        self.scan("PK-0001")
        self.desk.wait_for_panel(GREEN, "live before the outage")

        # Every server gone in the middle of the queue.
        port = self.server.port
        self.server.close()
        began = time.monotonic()
        self.scan(self.codes.pop(0))
        shot = self.hatched_green("first scan after the kill")
        took = time.monotonic() - began
        e2e.expect(took < 3.5, f"the first provisional verdict took {took:.1f} s")
        time.sleep(0.3)
        shot = self.desk.window_shot()
        self.desk.save(shot, "provisional")
        self.provisional_shot = shot
        text = self.desk.read_window(shot, GREEN, "provisional")
        for words in ("PROVISÓRIO", "SEM SERVIDOR"):
            if not xscreen.reads(text, words):
                self.problems.append(f"the provisional screen does not read {words!r}: {text!r}")
        print(f"first provisional verdict after {took:.2f} s")

        # The station killed at random moments while it works from its copy.
        for _ in range(3):
            for _ in range(self.random.randint(2, 4)):
                self.scan(self.codes.pop(0))
                self.hatched_green("provisional")
            self.scan(self.codes.pop(0))
            time.sleep(self.random.uniform(0.0, 0.3))
            self.kill_desk("offline")
            self.start_desk()

        # The server back, slow: the replay takes long enough to be killed in.
        self.server = start_server(self.dbs, self.work, self.password, port=port, latency_ms=150)
        for _ in range(2):
            mark = len(self.server_lines())
            self.wait_until(lambda: any("pickup_code_checked = @P1" in l for l in self.server_lines()[mark:]),
                            "no replay reached the server", 60)
            time.sleep(self.random.uniform(0.0, 1.0))
            self.kill_desk("replay")
            self.start_desk()
        self.wait_until(lambda: self.files.outbox() and all(e[5] >= 2 for e in self.files.outbox()),
                        "the handouts were not all sent", 120)

        # Live again: a confirmed verdict, not a striped one.
        self.scan(self.codes.pop(0))
        self.desk.wait_for_panel(GREEN, "live after the outage", timeout=15)
        self.check()

    def server_lines(self):
        try:
            return self.server.lines()
        except FileNotFoundError:
            return []

    def check(self):
        entries = self.files.outbox()
        journal = self.files.handed_in_journal()
        e2e.expect(entries, "the outbox holds no handout")
        codes = [e[1] for e in entries]
        e2e.expect(len(codes) == len(set(codes)), f"a code was handed out twice: {codes}")
        for code in journal:
            e2e.expect(code in codes, f"{code} was shown as handed out and is not in the outbox: lost")
        db = sqlite3.connect(f"file:{self.dbs['principal']}?mode=ro", uri=True)
        try:
            for seq, code, target, handed, token, state in entries:
                e2e.expect(state == 2, f"handout {seq} ({code}) ended in state {state}, want sent")
                row = db.execute("SELECT pickup_code_checked, pickup_token FROM tbMaratonas_Inscricoes "
                                 "WHERE inscricao_id = ?", (target,)).fetchone()
                e2e.expect(row and row[1] == token, f"{code}: the server holds token {row and row[1]!r}, want {token}")
                stamped = datetime.datetime.fromisoformat(row[0])
                made = datetime.datetime.fromisoformat(handed)
                e2e.expect(abs((stamped - made).total_seconds()) < 0.01,
                           f"{code}: stamped {row[0]}, handed out {handed}")
        finally:
            db.close()
        sent = [l for l in self.server.lines() if "pickup_code_checked = @P1" in l]
        print(f"{len(entries)} handouts ({len(journal)} journaled before a kill could stop it), "
              f"{len(self.kills)} kills ({', '.join(self.kills)}), {len(sent)} replayed stamps sent since the "
              f"server came back")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--seed", type=int, default=None, help="the random moments' seed (default: a new one)")
    parser.add_argument("--screenshots", help="also store an 800 px copy of the provisional verdict here")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = secrets.randbelow(1 << 30)
    print(f"seed {args.seed}")

    work, code = e2e.prepare_run(args.build_dir, args.work_dir)
    if work is None:
        return code
    began = time.monotonic()
    display = outage = None
    try:
        root = os.path.join(work, "root")
        program = e2e.install(os.path.abspath(args.build_dir), root, work)
        dbs = e2e.demo_databases(args.build_dir, work)
        password = "Tds-" + secrets.token_hex(16)
        display = xscreen.VirtualDisplay(*e2e.SCREEN, os.path.join(work, "xvfb.log"))
        env = e2e.desk_env(display, work, TZ="Europe/Lisbon")
        outage = Outage(args, work, program, env, display, dbs, password)
        outage.run()
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            outage.provisional_shot.write_png(os.path.join(args.screenshots, "provisional.png"), width=800)
        if outage.problems:
            raise e2e.Failed("what the screen showed:\n  " + "\n  ".join(outage.problems))
    except (e2e.Failed, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"FAIL (seed {args.seed}): {e}")
        return 1
    finally:
        if outage is not None:
            if outage.desk is not None:
                outage.desk.close()
            if outage.server is not None:
                outage.server.close()
        if display is not None:
            display.close()
    print(f"passed in {time.monotonic() - began:.1f}s; screenshots in {os.path.join(work, 'screens')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
