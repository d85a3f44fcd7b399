#!/usr/bin/python3
"""The runner without a code and the handout undone, on the installed program
with real keys, against the TDS test server: F2 and a part of a name typed
without accents find the runner, Enter hands out (stamped, "procura" in the
journal); F8 twice undoes it, and a group's undo gives a member collected
earlier on his own code his stamp back; an undo is refused once another desk
has touched the row; with every server gone the search still hands out, from
the desk's copy, and that handout undone never reaches the server.

    station_desk_keys_e2e.py --build-dir BUILD --work-dir DIR"""

import argparse
import os
import secrets
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import station_e2e as e2e  # noqa: E402
import station_offline_e2e as offline  # noqa: E402
import station_tds_e2e as tds  # noqa: E402
import xscreen  # noqa: E402

GREEN, ORANGE = e2e.GREEN, e2e.ORANGE
BLUE = (0, 96, 208)
e2e.COLOUR_NAMES[BLUE] = "blue"
# Demo registrations by id: Hugo (PK-G01, collected on his own code at 11:00),
# Inês (PK-G02) and João (PK-G03) are the members of group GRP-ALFA (id 1);
# Luísa (id 13); PK-1001 is id 101.
HUGO, INES, JOAO, LUISA, FIRST_MORE = 10, 11, 12, 13, 101
GROUP_CODE, GROUP_ID = "GRP-ALFA", 1


class Run:
    def __init__(self, work, program, env, display, dbs, password):
        self.work, self.program, self.env, self.display = work, program, env, display
        self.dbs, self.password = dbs, password
        self.files = offline.Files(os.path.join(work, "data"))
        self.desk = self.server = None

    def row(self, table, key, value):
        db = sqlite3.connect(f"file:{self.dbs['principal']}?mode=ro", uri=True, timeout=10)
        try:
            return db.execute(f"SELECT pickup_code_checked, pickup_token FROM {table} WHERE {key} = ?",
                              (value,)).fetchone()
        finally:
            db.close()

    def registration(self, rid):
        return self.row("tbMaratonas_Inscricoes", "inscricao_id", rid)

    def group(self, gid):
        return self.row("tbMaratonas_Grupos", "grupo_id", gid)

    def journal_has(self, code, verdict):
        return any(l[3] == code and l[4] == verdict for l in self.files.journal())

    def keys(self, *names):
        for name in names:
            self.display.key(name)
            time.sleep(0.2)

    def search(self, typed):
        self.keys("F2")
        self.display.type(typed)
        # The list follows each key within milliseconds; Enter waits for the last key's list.
        time.sleep(1.0)
        self.desk.save(self.desk.window_shot(), "search-" + typed.replace(" ", "-"))
        self.display.key("Return")

    def wait_for(self, colour, what, timeout=10.0):
        """The colour on the band, whole or striped (a provisional verdict)."""
        deadline = time.monotonic() + timeout
        while True:
            self.desk.alive()
            shot = self.desk.window_shot()
            seen = self.desk.panel_colours(shot)
            if colour in seen and e2e.GREY not in seen:
                self.desk.save(shot, what)
                return seen
            if time.monotonic() > deadline:
                path = self.desk.save(shot, "failed-" + what)
                raise e2e.Failed(f"{what}: the band shows {seen}, want {e2e.COLOUR_NAMES[colour]} ({path})")
            time.sleep(0.1)

    def run(self):
        self.server = offline.start_server(self.dbs, self.work, self.password)
        tds.write_settings(self.work, self.dbs, os.path.join(self.work, "root/var/lib"), self.server.port,
                           self.password)
        self.desk = e2e.Desk(self.work, self.program, self.env, self.display)
        self.desk.wait_for_panel(e2e.GREY, "start", timeout=30)
        self.desk.click_code_field()
        deadline = time.monotonic() + 60
        while not self.files.one("offline-event-copy.db"):
            e2e.expect(time.monotonic() < deadline, "the desk took no copy of the event")
            time.sleep(0.2)
        time.sleep(1.0)

        # Found by a part of her name, typed without accents, and handed out.
        self.search("ines jar")
        self.wait_for(GREEN, "found-by-search")
        stamped = self.registration(INES)
        e2e.expect(stamped[0] and stamped[1], f"Inês was not stamped with a token: {stamped}")
        e2e.expect(self.journal_has("PK-G02", "entregue (procura)"), "no 'entregue (procura)' line in the journal")

        # The wrong runner: undone, the stamp as it was before.
        self.keys("F8", "F8")
        self.wait_for(BLUE, "undone")
        e2e.expect(self.registration(INES) == (None, None), f"Inês still stamped: {self.registration(INES)}")
        e2e.expect(self.journal_has("PK-G02", "entrega anulada"), "no 'entrega anulada' line in the journal")

        # A group whose member Hugo was collected earlier on his own code.
        hugo_before = self.registration(HUGO)
        e2e.expect(hugo_before[0], "Hugo is not collected in the demo database")
        self.desk.enter(GROUP_CODE)
        self.wait_for(GREEN, "group")
        e2e.expect(self.registration(HUGO)[0] != hugo_before[0], "the group did not stamp its members")
        self.keys("F8", "F8")
        self.wait_for(BLUE, "group-undone")
        e2e.expect(self.group(GROUP_ID) == (None, None), f"the group is still stamped: {self.group(GROUP_ID)}")
        hugo = self.registration(HUGO)
        e2e.expect(hugo[1] == hugo_before[1] and e2e.stamp_time(hugo[0]) == e2e.stamp_time(hugo_before[0]),
                   f"Hugo's stamp is {hugo}, was {hugo_before}")
        for rid in (INES, JOAO):
            e2e.expect(self.registration(rid) == (None, None), f"member {rid} is still stamped")

        # Another desk touched the row after this desk's handout: no undo.
        self.desk.enter("PK-1001")
        self.wait_for(GREEN, "before-another-desk")
        db = sqlite3.connect(self.dbs["principal"], timeout=10)
        try:
            db.execute("UPDATE tbMaratonas_Inscricoes SET pickup_token = 'another-desk' WHERE inscricao_id = ?",
                       (FIRST_MORE,))
            db.commit()
        finally:
            db.close()
        touched = self.registration(FIRST_MORE)
        self.keys("F8", "F8")
        self.wait_for(ORANGE, "undo-refused")
        e2e.expect(self.registration(FIRST_MORE) == touched,
                   f"the other desk's row changed: {self.registration(FIRST_MORE)}, was {touched}")

        # Every server gone: the search finds her in the copy, the handout is
        # provisional, and undone it never reaches the server.
        port = self.server.port
        self.server.close()
        self.search("luisa")
        seen = self.wait_for(GREEN, "provisional-found-by-search", timeout=15)
        e2e.expect(len(seen) > 1, f"the provisional handout is not striped: {seen}")
        e2e.expect(any(l[4] == "entregue (provisório) (procura)" for l in self.files.journal()),
                   "no 'entregue (provisório) (procura)' line in the journal")
        self.keys("F8", "F8")
        self.wait_for(BLUE, "provisional-undone")
        e2e.expect([e[5] for e in self.files.outbox()] == [5], f"the outbox holds {self.files.outbox()}")

        self.server = offline.start_server(self.dbs, self.work, self.password, port=port)
        # Scans until one is confirmed live (a solid band, not a striped one).
        for code in [f"PK-1{i:03d}" for i in range(2, 20)]:
            self.desk.enter(code)
            if self.wait_for(GREEN, "back-on-the-server", timeout=20) == {GREEN}:
                break
            time.sleep(3)
        else:
            raise e2e.Failed("the desk never went back to the server")
        e2e.expect(self.registration(LUISA) == (None, None),
                   f"the undone provisional handout reached the server: {self.registration(LUISA)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    work, code = e2e.prepare_run(args.build_dir, args.work_dir)
    if work is None:
        return code
    began = time.monotonic()
    display = run = None
    try:
        root = os.path.join(work, "root")
        program = e2e.install(os.path.abspath(args.build_dir), root, work)
        dbs = e2e.demo_databases(args.build_dir, work)
        password = "Tds-" + secrets.token_hex(16)
        display = xscreen.VirtualDisplay(*e2e.SCREEN, os.path.join(work, "xvfb.log"))
        env = e2e.desk_env(display, work, TZ="Europe/Lisbon")
        run = Run(work, program, env, display, dbs, password)
        run.run()
    except (e2e.Failed, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        if run is not None:
            if run.desk is not None:
                run.desk.close()
            if run.server is not None:
                run.server.close()
        if display is not None:
            display.close()
    print(f"passed in {time.monotonic() - began:.1f}s; screenshots in {os.path.join(work, 'screens')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
