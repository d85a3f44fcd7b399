#!/usr/bin/python3
"""The desk scenario of station_e2e.py once more, with the principal server a
SQL Server as the station meets it at an event: the TDS test server
(tests/tds/tds_server.py) over a copy of the demo database, reached through
QODBC, unixODBC and FreeTDS. The installed program, real keys, the same checks;
and from the server's log: no statement it did not understand, and no scanned
code inside any SQL text.

    station_tds_e2e.py --build-dir BUILD --work-dir DIR"""

import argparse
import os
import secrets
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import station_e2e as e2e  # noqa: E402
import xscreen  # noqa: E402

SERVER = os.path.join(HERE, "..", "tds", "tds_server.py")
SCANNED = ["PK-0001", "PK-0007", "PK-0004", "GRP-ALFA", "NAO-EXISTE-999"]


class TdsServer:
    def __init__(self, db, log, password):
        env = dict(os.environ, TDS_SERVER_PASSWORD=password)
        self.log = log
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, "--db", db, "--log", log, "--port", "0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        line = self.process.stdout.readline().strip()
        e2e.expect(line.startswith("ready "), f"the TDS server did not start: {line!r}")
        self.port = int(line.split()[1])

    def lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


def write_settings(work, dbs, data_root, port, password):
    folder = os.path.join(work, "config", "pickup-station")
    os.makedirs(folder)
    ini = os.path.join(folder, "pickup-station.ini")
    # Written as an installer types it: every value as it stands.
    with open(ini, "w") as f:
        f.write("[Servers]\n"
                f"Principal=127.0.0.1,{port}\n"
                # Reached as <host>\Vekta,14333, where nothing answers.
                "Mirror=127.0.0.2\n"
                f"Backup=sqlite:{dbs['backup']}\n"
                "[Database]\n"
                f"Password={password}\n"
                "[Paths]\n"
                f"CommonAppData={data_root}\n")
    os.chmod(ini, 0o600)
    return ini


def check_server_log(server, password):
    lines = server.lines()
    e2e.expect(any(" login " in l and "password=ok" in l for l in lines), "the station never logged in")
    unsupported = [l for l in lines if " unsupported: " in l]
    e2e.expect(not unsupported, "the server did not understand:\n  " + "\n  ".join(unsupported))
    sql = [l for l in lines if " batch " in l or (" rpc " in l and " sql " in l)]
    e2e.expect(any("pickup_code = @P1" in l for l in sql), "no parameterised lookup reached the server")
    for code in SCANNED:
        inside = [l for l in sql if code in l]
        e2e.expect(not inside, f"the code {code} is inside SQL text: {inside[:1]}")
    e2e.expect(not any(password in l for l in lines), "the password is in the server's log")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()

    work, code = e2e.prepare_run(args.build_dir, args.work_dir)
    if work is None:
        return code

    began = time.monotonic()
    display = desk = server = None
    steps = []
    try:
        root = os.path.join(work, "root")
        program = e2e.install(os.path.abspath(args.build_dir), root, work)
        dbs = e2e.demo_databases(args.build_dir, work)
        data_root = os.path.join(root, "var/lib")
        choice_file = os.path.join(data_root, "Vekta Software", "RidgeConn.txt")
        password = "Tds-" + secrets.token_hex(16)
        server = TdsServer(dbs["principal"], os.path.join(work, "tds-server.log"), password)
        write_settings(work, dbs, data_root, server.port, password)

        display = xscreen.VirtualDisplay(*e2e.SCREEN, os.path.join(work, "xvfb.log"))
        env = e2e.desk_env(display, work)
        desk = e2e.Desk(work, program, env, display)
        e2e.Scenario(desk, dbs, choice_file, steps).run()
        desk.close()
        check_server_log(server, password)
        for top in (os.path.join(work, "data"), os.path.dirname(choice_file)):
            for folder, _, files in os.walk(top):
                for name in files:
                    with open(os.path.join(folder, name), "rb") as f:
                        e2e.expect(password.encode() not in f.read(),
                                   f"the password is written in {os.path.join(folder, name)}")
        with open(desk.log_path, "rb") as f:
            e2e.expect(password.encode() not in f.read(), "the password is in the station's output")
        if desk.problems:
            raise e2e.Failed("what the screen showed:\n  " + "\n  ".join(desk.problems))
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
        print("timeline:", ", ".join(f"{name} {t - began:.1f}s" for name, t in steps))
    print(f"passed in {time.monotonic() - began:.1f}s; screenshots in {os.path.join(work, 'screens')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
