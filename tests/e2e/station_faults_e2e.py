#!/usr/bin/python3
"""An installer's mistakes, each named on the status line of the installed
station: a wrong password (and, with the desk's copy, the same line saying
that handouts are provisional), a port where nothing listens, an unknown
host and host:port written with a colon, Encrypt=require against a server
that cannot encrypt, and a server that never answers the login. The
principal server is the TDS test server (tests/tds/tds_server.py) reached
through QODBC, unixODBC and FreeTDS; the line is read back from the screen.

    station_faults_e2e.py --build-dir BUILD --work-dir DIR [--screenshots DOCS_DIR]

--screenshots also stores 800 px copies of the refused login, without and
with the desk's copy, for the README."""

import argparse
import os
import secrets
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import station_e2e as e2e  # noqa: E402
import xscreen  # noqa: E402

SERVER = os.path.join(HERE, "..", "tds", "tds_server.py")
WHITE = (255, 255, 255)


class TdsServer:
    def __init__(self, db, log, password):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, "--db", db, "--log", log, "--port", "0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=dict(os.environ, TDS_SERVER_PASSWORD=password))
        line = self.process.stdout.readline().strip()
        e2e.expect(line.startswith("ready "), f"the TDS server did not start: {line!r}")
        self.port = int(line.split()[1])

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


class SilentServer:
    """Takes connections and never says a word: a login that times out."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.listener.close()
        for c in self.held:
            c.close()


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write_settings(work, data_root, principal, password, encrypt="request", offline="no"):
    folder = os.path.join(work, "config", "pickup-station")
    os.makedirs(folder, exist_ok=True)
    ini = os.path.join(folder, "pickup-station.ini")
    with open(ini, "w") as f:
        f.write("[Servers]\n"
                f"Principal={principal}\n"
                "Mirror=127.0.0.2\n"
                "Backup=127.0.0.2\n"
                "[Database]\n"
                f"Password={password}\n"
                f"Encrypt={encrypt}\n"
                "[Paths]\n"
                f"CommonAppData={data_root}\n"
                "[Offline]\n"
                f"Enabled={offline}\n")
    os.chmod(ini, 0o600)


def status_line(desk, name):
    """The status line's text: the white box at the top left of the band,
    enlarged for the reader."""
    shot = desk.window_shot()
    # The first row from the top with a white run of some length in the left
    # half is the box's top edge (the code field lies lower, in the frame).
    top = left = None
    for y in range(0, min(120, shot.height)):
        run = 0
        for x in range(0, shot.width // 2):
            run = run + 1 if shot.pixel(x, y) == WHITE else 0
            if run >= 40:
                top, left = y, x - run + 1
                break
        if top is not None:
            break
    if top is None:
        return ""
    right = left
    while right + 1 < shot.width and shot.pixel(right + 1, top) == WHITE:
        right += 1
    bottom = top
    while bottom + 1 < shot.height and shot.pixel(left, bottom + 1) == WHITE:
        bottom += 1
    box = shot.crop(left, top, right - left + 1, bottom - top + 1).enlarged(3)
    path = os.path.join(desk.work, "screens", name + "-status.pgm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    box.write_ink_pgm(path, WHITE)
    return " ".join(xscreen.ocr(path, block=True).split())


def wait_for_status(desk, name, shows, hides=(), timeout=30.0):
    """Reads the status line until it holds every text of shows and none of hides."""
    deadline = time.monotonic() + timeout
    while True:
        desk.alive()
        text = status_line(desk, name)
        if all(xscreen.reads(text, w) for w in shows) and not any(xscreen.reads(text, w, ratio=0.95) for w in hides):
            desk.save(desk.window_shot(), name)
            return text
        if time.monotonic() > deadline:
            path = desk.save(desk.window_shot(), "failed-" + name)
            raise e2e.Failed(f"{name}: the status line reads {text!r}; want {list(shows)}, "
                             f"never {list(hides)} (screenshot {path})")
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--screenshots", help="also store 800 px copies of two fault screens here")
    args = parser.parse_args()

    work, code = e2e.prepare_run(args.build_dir, args.work_dir)
    if work is None:
        return code

    began = time.monotonic()
    display = desk = server = silent = None
    read = []
    try:
        root = os.path.join(work, "root")
        program = e2e.install(os.path.abspath(args.build_dir), root, work)
        dbs = e2e.demo_databases(args.build_dir, work)
        data_root = os.path.join(root, "var/lib")
        os.makedirs(os.path.join(data_root, "Vekta Software"), exist_ok=True)
        password = "Tds-" + secrets.token_hex(12)
        server = TdsServer(dbs["principal"], os.path.join(work, "tds-server.log"), password)
        silent = SilentServer()
        tds = f"127.0.0.1,{server.port}"
        closed = f"127.0.0.1,{free_port()}"
        display = xscreen.VirtualDisplay(*e2e.SCREEN, os.path.join(work, "xvfb.log"))

        def start(case):
            nonlocal desk
            case_work = os.path.join(work, case)
            os.makedirs(case_work, exist_ok=True)
            shutil.rmtree(os.path.join(work, "runtime"), ignore_errors=True)
            desk = e2e.Desk(case_work, program, e2e.desk_env(display, work), display)
            return desk

        # (case, principal, password, encrypt, what the line must show)
        cases = [
            ("refused", tds, password + "x", "request",
             ["Principal", tds, "recusou o utilizador ou a palavra-passe", "chame o técnico"]),
            ("nothing-listening", closed, password, "request",
             ["Principal", "nada responde em " + closed, "verifique o endereço e a porta"]),
            ("unknown-host", "sem-maquina.invalid", password, "request",
             ["Principal", "sem-maquina.invalid", "não existe na rede"]),
            ("colon", f"127.0.0.1:{server.port}", password, "request",
             ["não é um nome de máquina", f"a porta escreve-se com vírgula: 127.0.0.1,{server.port}"]),
            ("encryption", tds, password, "require",
             ["Principal", tds, "não cifra a ligação", "Encrypt=require"]),
            # Each open waits 10 s for the login; the reconnect tries up to
            # eight of them before it gives up.
            ("timeout", f"127.0.0.1,{silent.port}", password, "request",
             ["Principal", f"127.0.0.1,{silent.port}", "não respondeu a tempo"]),
        ]
        for case, principal, pw, encrypt, shows in cases:
            write_settings(work, data_root, principal, pw, encrypt)
            start(case)
            text = wait_for_status(desk, case, shows, hides=["SEM SERVIDOR"],
                                   timeout=120 if case == "timeout" else 40)
            read.append((case, text))
            if args.screenshots and case == "refused":
                os.makedirs(args.screenshots, exist_ok=True)
                desk.shots[case].write_png(os.path.join(args.screenshots, "fault-refused.png"), width=800)
            desk.close()
            desk = None

        # With the desk's copy: a first start with the right password makes
        # the copy; with a wrong one, the line says the cause and that the
        # handouts are provisional, in one sentence; a scan is a provisional
        # handout.
        write_settings(work, data_root, tds, password, offline="yes")
        start("copy-made")
        copy = os.path.join(work, "data", "pickup-station", "offline-event-copy.db")
        deadline = time.monotonic() + 60
        while not os.path.exists(copy):
            desk.alive()
            e2e.expect(time.monotonic() < deadline, f"no event copy at {copy} after 60 s")
            time.sleep(0.5)
        time.sleep(1)
        desk.close()
        write_settings(work, data_root, tds, password + "x", offline="yes")
        start("refused-with-copy")
        wait_for_status(desk, "refused-with-copy-start", ["recusou o utilizador ou a palavra-passe"])
        desk.click_code_field()
        expect_typed = desk.type_code("PK-0001")
        e2e.expect(expect_typed, "typing PK-0001 did not reach the code field")
        desk.display.key("Return")
        text = wait_for_status(desk, "refused-with-copy",
                               ["Principal", "recusou o utilizador ou a palavra-passe: entregas PROVISÓRIAS desde",
                                "chame o técnico", "1 entrega por enviar"],
                               hides=["SEM SERVIDOR"])
        read.append(("refused-with-copy", text))
        shot = desk.window_shot()
        if args.screenshots:
            shot.write_png(os.path.join(args.screenshots, "fault-refused-copy.png"), width=800)
        colours = desk.panel_colours(shot)
        e2e.expect(len(colours) == 2 and all(g > 150 and r < 200 and b < 200 for r, g, b in colours),
                   f"the scan is not a striped green: {colours}")
        with open(os.path.join(work, "tds-server.log"), encoding="utf-8") as f:
            e2e.expect(password not in f.read(), "the password is in the server's log")
    except (e2e.Failed, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"FAIL: {e}")
        if desk is not None:
            print(f"station output: {desk.log_path}")
        return 1
    finally:
        if desk is not None:
            desk.close()
        if display is not None:
            display.close()
        if server is not None:
            server.close()
        if silent is not None:
            silent.close()
        for case, text in read:
            print(f"{case}: {text}")
    print(f"passed in {time.monotonic() - began:.1f}s; screenshots in {os.path.join(work, 'screens')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
