#!/usr/bin/env python3
"""Builds the Debian package with cpack and checks what an installation gets:
the files and their modes, the dependencies, the settings file against the
defaults compiled into the station, and what the postinst does on a machine
(run against a staging tree, with the account and ownership commands recorded
instead of executed). Then reviews it as Debian would: lintian with no error
and no warning but those listed below, desktop-file-validate, and the manual
pages found by name by man(1) in the unpacked package."""

import argparse
import configparser
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile

PROGRAM = "usr/lib/pickup-station/pickup-station"
LINK = "usr/bin/pickup-station"
SOUNDS = ["usr/lib/pickup-station/OK.wav", "usr/lib/pickup-station/error.wav",
          "usr/lib/pickup-station/provisional.wav"]
DESKTOP = "usr/share/applications/pickup-station.desktop"
ICON = "usr/share/icons/hicolor/scalable/apps/pickup-station.svg"
SETTINGS = "etc/xdg/pickup-station/pickup-station.ini"
DATA_FOLDER = "var/lib/Vekta Software"
DESK_FOLDER = "var/lib/pickup-station"
MANUALS = ["usr/share/man/man1/pickup-station.1.gz", "usr/share/man/man1/pickup-demo-data.1.gz"]
DOCS = ["usr/share/doc/pickup-station/copyright", "usr/share/doc/pickup-station/changelog.gz",
        "usr/share/doc/pickup-station/event-guide.md", "usr/share/doc/pickup-station/schema-sqlserver.sql",
        "usr/share/doc/pickup-station/pickup-login.sql"]
# The lintian warnings the package keeps, each with its reason (the modes it
# means are explained to lintian by the package's own overrides).
ACCEPTED_WARNINGS = set()
GROUP = "pickup-station"
REQUIRED_DEPENDS = [
    "libqt6widgets6", "libqt6sql6", "libqt6sql6-sqlite", "libqt6sql6-odbc", "tdsodbc", "libodbc2",
    "libasound2", "libsndfile1", "fonts-crosextra-carlito", "libc6",
]
# Each with a lowest version: from dpkg-shlibdeps, or named in the packaging
# for the libraries opened at run time (ALSA, libsndfile).
VERSIONED_DEPENDS = ["libc6", "libqt6widgets6", "libqt6sql6", "libasound2", "libsndfile1", "libodbc2"]
SECRET_KEYS = {"Database/Password"}


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, message):
        if not ok:
            self.items.append(message)
        return ok


def build_package(build_dir, work_dir):
    if os.path.isdir(work_dir):
        shutil.rmtree(work_dir)
    os.makedirs(work_dir)
    config = os.path.join(build_dir, "CPackConfig.cmake")
    if not os.path.exists(config):
        sys.exit(f"no {config}: configure the build first")
    for needed in [os.path.join(build_dir, "bin", n) for n in ("pickup-station", "OK.wav", "error.wav")]:
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build the targets pickup-station and sounds first")
    run = subprocess.run(["cpack", "-G", "DEB", "--config", config, "-B", work_dir],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"cpack failed:\n{run.stdout}\n{run.stderr}")
    debs = [f for f in os.listdir(work_dir) if f.endswith(".deb")]
    if len(debs) != 1:
        sys.exit(f"expected one .deb in {work_dir}, found {debs}")
    return os.path.join(work_dir, debs[0])


def tar_members(deb, which):
    data = subprocess.run(["dpkg-deb", which, deb], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return {m.name[2:] if m.name.startswith("./") else m.name: (m, tar.extractfile(m).read() if m.isfile() else None)
                for m in tar.getmembers()}


def station_defaults(source_dir):
    """The key table compiled into the station, so the installed file cannot drift from it."""
    with open(os.path.join(source_dir, "src/desk/Settings.cpp"), encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"kKeys\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
    if not table:
        sys.exit("cannot find the key table kKeys in src/desk/Settings.cpp")
    pairs = re.findall(r'\{"([^"]+)",\s*"([^"]*)"\}', table.group(1))
    if not pairs:
        sys.exit("the key table in src/desk/Settings.cpp holds no keys I can read")
    return dict(pairs)


def check_files(files, f):
    def entry(path):
        return files.get(path, (None, None))

    program, body = entry(PROGRAM)
    if f.check(program is not None and program.isfile(), f"{PROGRAM} is not in the package"):
        f.check(stat.S_IMODE(program.mode) == 0o755, f"{PROGRAM} has mode {oct(program.mode)}, want 0755")
        f.check(body[:4] == b"\x7fELF", f"{PROGRAM} is not an ELF executable")

    link, _ = entry(LINK)
    if f.check(link is not None and link.issym(), f"{LINK} is not a symlink in the package"):
        resolved = os.path.normpath(os.path.join(os.path.dirname(LINK), link.linkname))
        f.check(not os.path.isabs(link.linkname), f"{LINK} points at the absolute {link.linkname}")
        f.check(resolved == PROGRAM, f"{LINK} -> {link.linkname} resolves to {resolved}, not {PROGRAM}")

    for sound in SOUNDS:
        member, body = entry(sound)
        if f.check(member is not None and member.isfile(), f"{sound} is not beside the executable"):
            f.check(body[:4] == b"RIFF" and body[8:12] == b"WAVE" and len(body) > 1000,
                    f"{sound} is not a WAV file with sound in it")
    stray = sorted(p for p in files if p.endswith(".wav") and p not in SOUNDS)
    f.check(not stray, f"sound files outside the program folder: {stray}")

    member, body = entry(DESKTOP)
    if f.check(member is not None, f"{DESKTOP} is not in the package"):
        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read_string(body.decode("utf-8"))
        d = desktop["Desktop Entry"]
        f.check(d.get("Type") == "Application", "the desktop entry is not an application")
        f.check(d.get("Name") == "Verificação de Entrega de Dorsais", f"desktop Name is {d.get('Name')!r}")
        f.check("Office" in d.get("Categories", "").split(";"), "the desktop entry is not in Office")
        f.check(bool(d.get("Comment")), "the desktop entry has no comment")
        f.check(d.get("Exec", "").split()[0:1] == [os.path.basename(LINK)],
                f"desktop Exec {d.get('Exec')!r} does not start the installed command")
        f.check(d.get("Icon") == os.path.splitext(os.path.basename(ICON))[0],
                f"desktop Icon {d.get('Icon')!r} does not name the installed icon")

    member, body = entry(ICON)
    if f.check(member is not None, f"{ICON} is not in the package"):
        f.check(b"<svg" in body[:400], f"{ICON} is not an SVG")

    member, _ = entry(DATA_FOLDER)
    if f.check(member is not None and member.isdir(), f"{DATA_FOLDER}/ is not in the package"):
        f.check(stat.S_IMODE(member.mode) == 0o2775,
                f"{DATA_FOLDER} has mode {oct(stat.S_IMODE(member.mode))}, want 02775")

    member, _ = entry(DESK_FOLDER)
    if f.check(member is not None and member.isdir(), f"{DESK_FOLDER}/ is not in the package"):
        f.check(stat.S_IMODE(member.mode) == 0o2770,
                f"{DESK_FOLDER} has mode {oct(stat.S_IMODE(member.mode))}, want 02770")

    for path in MANUALS + DOCS:
        member, _ = entry(path)
        f.check(member is not None and member.isfile(), f"{path} is not in the package")

    for name, (member, _) in files.items():
        f.check(member.uid == 0 and member.gid == 0, f"{name} is not owned by root in the package")


def check_settings(files, defaults, f):
    member, body = files.get(SETTINGS, (None, None))
    if not f.check(member is not None, f"{SETTINGS} is not in the package"):
        return
    f.check(stat.S_IMODE(member.mode) == 0o640,
            f"{SETTINGS} has mode {oct(stat.S_IMODE(member.mode))}, want 0640 (it holds the password)")
    ini = configparser.ConfigParser(interpolation=None, comment_prefixes=(";", "#"))
    ini.optionxform = str
    ini.read_string(body.decode("utf-8"))
    installed = {f"{s}/{k}": v for s in ini.sections() for k, v in ini[s].items()}
    for key, value in defaults.items():
        if not f.check(key in installed, f"{SETTINGS} lacks the key {key}"):
            continue
        if key in SECRET_KEYS:
            # The program holds no password; the package's file is where it comes from.
            f.check(value == "", f"the station has a built-in value for {key}")
            f.check(installed[key] != "", f"{SETTINGS} gives no value for {key}")
            continue
        f.check(installed[key] == value,
                f"{SETTINGS}: {key} differs from the station's default {installed[key]!r} != {value!r}")
    extra = sorted(set(installed) - set(defaults))
    f.check(not extra, f"{SETTINGS} holds keys the station does not read: {extra}")
    f.check(installed.get("Paths/CommonAppData", "") + "/Vekta Software" == "/" + DATA_FOLDER,
            "the data folder the package makes is not the one the settings name")
    # What `strings` would find: the password in the program, as bytes or as UTF-16.
    _, program = files.get(PROGRAM, (None, b""))
    for key in SECRET_KEYS:
        secret = installed.get(key, "")
        if secret:
            f.check(secret.encode() not in program and secret.encode("utf-16-le") not in program,
                    f"{PROGRAM} holds the value of {key}")


def check_control(deb, control, f):
    fields = subprocess.run(["dpkg-deb", "-f", deb], check=True, capture_output=True, text=True).stdout
    info = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))
    f.check(info.get("Package") == "pickup-station", f"package name is {info.get('Package')!r}")
    entries = [d.strip() for d in info.get("Depends", "").split(",") if d.strip()]
    depends = {d.split()[0] for d in entries}
    missing = [d for d in REQUIRED_DEPENDS if d not in depends]
    f.check(not missing, f"Depends lacks {missing}: {info.get('Depends')}")
    unversioned = [d for d in VERSIONED_DEPENDS if not any(e.startswith(d + " (>= ") for e in entries)]
    f.check(not unversioned, f"Depends names without a version {unversioned}: {info.get('Depends')}")
    f.check("qt6-qpa-plugins" in depends, "Depends lacks the X11 platform plugin (qt6-qpa-plugins)")

    for script in ("postinst", "postrm"):
        member, _ = control.get(script, (None, None))
        if f.check(member is not None, f"the package has no {script}"):
            f.check(stat.S_IMODE(member.mode) == 0o755, f"{script} has mode {oct(member.mode)}, want 0755")
    member, body = control.get("conffiles", (None, None))
    if f.check(member is not None, "the package has no conffiles"):
        f.check(body.decode().split() == ["/" + SETTINGS],
                f"conffiles lists {body.decode().split()}, want only /{SETTINGS}")


FAKE_TOOLS = {
    # Each records its arguments, one call a line, fields split by a tab.
    "groupadd": "exit 0",
    "chown": "exit 0",
    "getent": 'test -n "$FAKE_GROUP_EXISTS"',
    "dpkg-statoverride": 'case "$*" in *"$FAKE_OVERRIDE"*) test -n "$FAKE_OVERRIDE" ;; *) exit 1 ;; esac',
}


def run_postinst(script, root, tools, env_extra):
    """Runs the postinst for "configure" against the staging tree root with the
    account, ownership and override commands replaced by recorders."""
    log = os.path.join(tools, "calls.log")
    open(log, "w").close()
    env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], DPKG_ROOT=root, CALLS=log, **env_extra)
    run = subprocess.run(["sh", script, "configure", ""], env=env, capture_output=True, text=True)
    with open(log) as f:
        calls = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return run, calls


def check_postinst(control, files, f, scratch):
    member, body = control.get("postinst", (None, None))
    if member is None:
        return
    script = os.path.join(scratch, "postinst")
    with open(script, "wb") as out:
        out.write(body)
    tools = os.path.join(scratch, "bin")
    os.makedirs(tools)
    for name, action in FAKE_TOOLS.items():
        with open(os.path.join(tools, name), "w") as out:
            out.write('#!/bin/sh\n{ printf "%s" "' + name + '"; for a; do printf "\\t%s" "$a"; done; echo; } >>"$CALLS"\n'
                      + action + "\n")
        os.chmod(os.path.join(tools, name), 0o755)

    def fresh_root():
        root = os.path.join(scratch, "root")
        if os.path.isdir(root):
            shutil.rmtree(root)
        os.makedirs(os.path.join(root, os.path.dirname(SETTINGS)))
        with open(os.path.join(root, SETTINGS), "wb") as out:
            out.write(files[SETTINGS][1] if SETTINGS in files else b"")
        os.chmod(os.path.join(root, SETTINGS), 0o644)  # as if someone had loosened it
        return root

    settings_abs = lambda root: os.path.join(root, SETTINGS)
    data_abs = lambda root: os.path.join(root, DATA_FOLDER)
    desk_abs = lambda root: os.path.join(root, DESK_FOLDER)

    # A first installation: no group, no overrides, the data folder not there yet.
    root = fresh_root()
    run, calls = run_postinst(script, root, tools, {})
    if f.check(run.returncode == 0, f"postinst configure failed: {run.stderr}"):
        f.check(["groupadd", "--system", GROUP] in calls, f"postinst did not create the system group: {calls}")
        for path in (settings_abs(root), data_abs(root)):
            f.check(["chown", f"root:{GROUP}", path] in calls, f"postinst did not give {path} to root:{GROUP}: {calls}")
        f.check(["chown", f"root:{GROUP}", desk_abs(root)] in calls, f"postinst did not give the desk's folder "
                f"to root:{GROUP}: {calls}")
        if f.check(os.path.isdir(desk_abs(root)), "postinst did not make the desk's folder"):
            f.check(stat.S_IMODE(os.stat(desk_abs(root)).st_mode) == 0o2770, "postinst left the desk's folder not 2770")
        f.check(os.path.isdir(data_abs(root)), "postinst did not make the data folder")
        if os.path.isdir(data_abs(root)):
            f.check(stat.S_IMODE(os.stat(data_abs(root)).st_mode) == 0o2775, "postinst left the data folder not 2775")
        f.check(stat.S_IMODE(os.stat(settings_abs(root)).st_mode) == 0o640,
                "postinst left the settings file readable by others")

    # A reconfigure: the group exists and the administrator has an override on the settings file.
    root = fresh_root()
    run, calls = run_postinst(script, root, tools, {"FAKE_GROUP_EXISTS": "1", "FAKE_OVERRIDE": "/" + SETTINGS})
    if f.check(run.returncode == 0, f"postinst reconfigure failed: {run.stderr}"):
        f.check(not any(c[0] == "groupadd" for c in calls), "postinst tried to create an existing group")
        f.check(not any(c[0] == "chown" and c[-1] == settings_abs(root) for c in calls),
                "postinst overrode the administrator's dpkg-statoverride on the settings file")
        f.check(stat.S_IMODE(os.stat(settings_abs(root)).st_mode) == 0o644,
                "postinst changed the mode of a file under dpkg-statoverride")
        f.check(["chown", f"root:{GROUP}", data_abs(root)] in calls, "postinst skipped the data folder")

    # Removal and purge leave the operators' data alone.
    member, body = control.get("postrm", (None, None))
    if member is not None:
        root = fresh_root()
        os.makedirs(data_abs(root))
        choice = os.path.join(data_abs(root), "RidgeConn.txt")
        with open(choice, "wb") as out:
            out.write(b"3\r\n")
        postrm = os.path.join(scratch, "postrm")
        with open(postrm, "wb") as out:
            out.write(body)
        for action in ("remove", "purge"):
            run = subprocess.run(["sh", postrm, action], env=dict(os.environ, DPKG_ROOT=root),
                                 capture_output=True, text=True)
            f.check(run.returncode == 0, f"postrm {action} failed: {run.stderr}")
        with open(choice, "rb") as check:
            f.check(check.read() == b"3\r\n", "postrm touched the remembered server choice")


def review(deb, files, work, f):
    """lintian, desktop-file-validate and man, as a Debian reviewer runs them."""
    lintian = subprocess.run(["lintian", "--no-tag-display-limit", "--display-info", deb],
                             capture_output=True, text=True)
    print("lintian:", lintian.stdout.strip() or "(nothing to say)")
    tags = re.findall(r"^([EWI]): pickup-station[^:]*: (\S+)", lintian.stdout, re.M)
    errors = [t for kind, t in tags if kind == "E"]
    warnings = [t for kind, t in tags if kind == "W" and t not in ACCEPTED_WARNINGS]
    f.check(lintian.returncode == 0 or not errors, f"lintian failed: {lintian.stderr.strip()}")
    f.check(not errors, f"lintian errors: {errors}")
    f.check(not warnings, f"lintian warnings: {warnings}")

    unpacked = os.path.join(work, "unpacked")
    subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
    desktop = subprocess.run(["desktop-file-validate", os.path.join(unpacked, DESKTOP)],
                             capture_output=True, text=True)
    print("desktop-file-validate:", (desktop.stdout + desktop.stderr).strip() or "(nothing to say)")
    f.check(desktop.returncode == 0 and not desktop.stdout.strip(),
            f"desktop-file-validate: {desktop.stdout}{desktop.stderr}")

    manpath = os.path.join(unpacked, "usr/share/man")
    for page, says in (("pickup-station", "--settings"), ("pickup-demo-data", "--force")):
        run = subprocess.run(["man", "--warnings", "-M", manpath, page], capture_output=True, text=True,
                             env=dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80"))
        f.check(run.returncode == 0 and says in run.stdout.replace("\u2010", "-"),
                f"man {page} in the package: exit {run.returncode}, {run.stderr.strip()!r}")
        f.check(not run.stderr.strip(), f"man {page} warns: {run.stderr.strip()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()

    deb = build_package(args.build_dir, args.work_dir)
    files = tar_members(deb, "--fsys-tarfile")
    control = tar_members(deb, "--ctrl-tarfile")
    f = Failures()
    check_files(files, f)
    check_settings(files, station_defaults(args.source_dir), f)
    check_control(deb, control, f)
    with tempfile.TemporaryDirectory(dir=args.work_dir) as scratch:
        check_postinst(control, files, f, scratch)
        review(deb, files, scratch, f)

    print(f"package: {deb} ({os.path.getsize(deb)} bytes, {len(files)} entries)")
    for item in f.items:
        print("FAIL:", item)
    return 1 if f.items else 0


if __name__ == "__main__":
    sys.exit(main())
