#!/usr/bin/env python3
"""The programs' command lines as an installer meets them, without a display:
--help and --version print and exit 0 and create nothing; an unknown option
is named with the usage and exit 2; the station with no display, or with one
that cannot be opened, says so in one line and exits 1, without Qt's advice
to reinstall and without touching the home folder. --settings FILE reads
that file only: a typo in another settings file no longer blocks the station
(as it blocked the demo of scripts/run-demo.sh).

    check_command_line.py --build-dir BUILD --work-dir DIR"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time


def settings_file_only(station, demo, work, env):
    """A user settings file with a typo beside a good file given by --settings:
    the station started without --settings names the typo in its log, with it
    it never reads that file."""
    failures = []
    db = os.path.join(work, "demo.db")
    subprocess.run([demo, db], check=True, capture_output=True)
    good = os.path.join(work, "demo.ini")
    with open(good, "w") as f:
        f.write(f"[Servers]\nPrincipal=sqlite:{db}\nMirror=localhost\nBackup=sqlite:{db}\n"
                f"[Paths]\nCommonAppData={work}\n")
    os.chmod(good, 0o600)
    config = os.path.join(work, "config", "pickup-station")
    os.makedirs(config)
    with open(os.path.join(config, "pickup-station.ini"), "w") as f:
        f.write("[Servers]\nPricipal=sqlite:/nowhere.db\n")
    for given, want_typo in (([], True), (["--settings", good], False)):
        data = os.path.join(work, "data-" + str(len(given)))
        run_env = dict(env, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"),
                       XDG_DATA_HOME=data, XDG_RUNTIME_DIR=work)
        process = subprocess.Popen([station] + given, env=run_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        log = os.path.join(data, "pickup-station", "station.log")
        deadline = time.monotonic() + 15
        text = ""
        # Without the typo the station connects to the demo file and then
        # logs that the common data folder lacks "Vekta Software" (left out
        # on purpose): the sign that it started on the good file.
        while time.monotonic() < deadline and not any(w in text for w in ("Pricipal", "after connecting")):
            time.sleep(0.2)
            if os.path.exists(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    text = f.read()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if not want_typo and "after connecting" not in text:
            failures.append(f"pickup-station {' '.join(given)} did not start on the given file: {text!r}")
        if ("Pricipal" in text) != want_typo:
            failures.append(f"pickup-station {' '.join(given) or '(no option)'}: the typo "
                            f"{'is not' if want_typo else 'is'} named in its log: {text!r}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    station = os.path.join(args.build_dir, "bin", "pickup-station")
    demo = os.path.join(args.build_dir, "bin", "pickup-demo-data")
    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM") and not k.startswith("XDG_")}
    env["HOME"] = home

    # (command, extra environment, exit code, stdout holds, stderr holds, stderr lines at most)
    cases = [
        ([station, "--help"], {}, 0, ["usage: pickup-station", "--settings FILE", "--version"], [], 0),
        ([station, "-h"], {}, 0, ["usage: pickup-station"], [], 0),
        ([station, "--version"], {}, 0, ["pickup-station 1."], [], 0),
        ([station, "--bogus"], {}, 2, [], ["pickup-station: unknown option --bogus", "usage: pickup-station"], 99),
        ([station, "--settings"], {}, 2, [], ["--settings needs a file", "usage:"], 99),
        ([station, "stray"], {}, 2, [], ["unexpected argument stray"], 99),
        ([station], {}, 1, [], ["pickup-station: no display"], 1),
        # A display is named but no X server is there.
        ([station], {"DISPLAY": ":97"}, 1, [], ['cannot open the display ":97"'], 1),
        ([station, "--settings", "/nonexistent.ini"], {"DISPLAY": ":97"}, 1, [], ["cannot open the display"], 1),
        ([demo, "--version"], {}, 0, ["pickup-demo-data 1."], [], 0),
        ([demo, "--help"], {}, 0, ["usage: pickup-demo-data", "--version"], [], 0),
        ([demo, "--bogus"], {}, 2, [], ["unknown option --bogus"], 99),
    ]
    failures = []
    for argv, extra, want_rc, out_has, err_has, err_lines in cases:
        run = subprocess.run(argv, env=dict(env, **extra), capture_output=True, text=True, timeout=30)
        shown = " ".join(os.path.basename(a) if i == 0 else a for i, a in enumerate(argv)) + \
            "".join(f" [{k}={v}]" for k, v in extra.items())
        if run.returncode != want_rc:
            failures.append(f"{shown}: exit {run.returncode}, want {want_rc}; stderr {run.stderr!r}")
        for text in out_has:
            if text not in run.stdout:
                failures.append(f"{shown}: stdout lacks {text!r}: {run.stdout!r}")
        for text in err_has:
            if text not in run.stderr:
                failures.append(f"{shown}: stderr lacks {text!r}: {run.stderr!r}")
        if len(run.stderr.splitlines()) > err_lines:
            failures.append(f"{shown}: {len(run.stderr.splitlines())} lines on stderr, want at most "
                            f"{err_lines}: {run.stderr!r}")
        if "einstall" in run.stderr:
            failures.append(f"{shown}: Qt's advice to reinstall: {run.stderr!r}")
    # Nothing ran far enough to make the outbox, the journal or the log.
    made = [os.path.join(d, f) for d, _, files in os.walk(home) for f in files]
    if made:
        failures.append(f"files made in the home folder: {made}")
    failures += settings_file_only(station, demo, work, env)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases)} command lines checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
