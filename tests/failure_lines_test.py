"""Every way a run can fail, on the real programs: its exit code, the one
line on standard output, and the German console line that names what
failed and what to do; the README's table of failures shows those lines.

Usage: python3 -m pytest failure_lines_test.py --qv-rs=PATH --qv-rs-pk=PATH
"""
import os
import re
import subprocess
import sys

import pytest

import e2e

WORDS = e2e.FAILURE_WORDS
NOT_WRITABLE = ("nicht beschreibbar: Schreibrecht geben (chmod, chown) oder als Besitzer starten")


def console(text):
    return text.encode("latin-1") + b"\r\n"


SANITIZED = os.environ.get("QV_SANITIZED") == "1"
# A sanitized build's leak check cannot run under ptrace.
ASAN = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))


def run(cmd, env=None, cwd=None, prefix=()):
    env = dict(os.environ, LC_ALL="C", ASAN_OPTIONS=ASAN, **(env or {}))
    got = subprocess.run(list(prefix) + cmd, env=env,
                         cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return got.returncode, got.stdout, got.stderr


def inject(syscall, err, *paths):
    """strace failing the syscall on each path: a name as opened within its
    directory, the whole path for a call on a descriptor."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", *[a for p in paths for a in ("-P", p)],
            "-e", f"inject={syscall}:error={err}"]


@pytest.fixture
def cases(qvrs, qvrs_pk, work, nobody, tmpfs, full_tmpfs):
    """(what, exit code, the console line) of each way a run fails."""
    e2e.needs("strace")

    def logger(data, sensor="sim:21.5", prefix=(), unset=False):
        env = {"QVSENSOR": sensor} if unset else {"QVSENSOR": sensor, "QVPFAD": data}
        if unset:
            env["QVPFAD"] = ""
        return run([qvrs], env, prefix=prefix)

    def converter(*args, prefix=()):
        return run([qvrs_pk, *args], cwd=work, prefix=prefix)

    def place(name, mode=0o755, owner=0):
        d = os.path.join(work, name)
        os.mkdir(d)
        os.chmod(d, mode)
        os.chown(d, owner, owner)
        return d

    with open(os.path.join(work, "QV-RS.LOG"), "wb") as f:
        f.write(b"Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  23.45\xf8C\r\n")
    short = os.path.join(work, "short.bin")
    with open(short, "wb") as f:
        f.write(bytes(1000))
    missing = os.path.join(work, "missing")
    rootdir = place("root-only")
    snapshot = place("ro-snapshot", owner=65534)
    with open(os.path.join(snapshot, "QV-WERT.DAT"), "wb") as f:
        f.write(b"12.34")
    os.chown(os.path.join(snapshot, "QV-WERT.DAT"), 65534, 65534)
    os.chmod(os.path.join(snapshot, "QV-WERT.DAT"), 0o444)
    theirs = place("their-log", owner=65534)
    with open(os.path.join(theirs, "QV-RS.LOG"), "wb"):  # root's log in her directory
        pass
    hers = place("hers", owner=65534)
    full = full_tmpfs(os.path.join(work, "full"), 16)
    # room for the log and the lock file beside the directory, none for a snapshot
    inodes = tmpfs(os.path.join(work, "inodes"), 64)
    subprocess.run(["mount", "-o", "remount,nr_inodes=3", inodes], check=True)
    if os.statvfs(inodes).f_files != 3:
        e2e.fixture_failed(f"{inodes} has not 3 inodes")
    readonly = tmpfs(os.path.join(work, "ro"), 64)
    subprocess.run(["mount", "-o", "remount,ro", readonly], check=True)
    faulty = place("faulty")
    os.symlink("QV-RS.LOG", os.path.join(work, "other.log"))
    not_files = {}
    for kind in ("link", "directory", "fifo"):
        d = place(f"{kind}-at-log")
        at = os.path.join(d, "QV-RS.LOG")
        {"link": lambda: os.symlink("/etc/passwd", at), "directory": lambda: os.mkdir(at),
         "fifo": lambda: os.mkfifo(at)}[kind]()
        not_files[kind] = d
    found = [
        ("a line that never changed", logger(work, "sim:-9999"), 0,
         "Kein Messwert: die Sensorleitung (sim:-9999) blieb in 5 von 5 Messungen immer auf 0 - "
         "nichts angeschlossen, falsche Leitung oder falsches Bit?"),
        ("a source that cannot be used", logger(work, "gpio:gpiochip99:0"), 1,
         "QV-RS: Sensorquelle gpio:gpiochip99:0 nicht lesbar: GPIO-Chip nicht gefunden: hier gibt es "
         "keinen (Treiber geladen? gpiodetect zeigt die Chips)"),
        ("a missing input", converter("missing.log", "x.txt", "/N"), 2,
         f"missing.log: {WORDS[2]}"),
        ("an export in a missing directory", converter("QV-RS.LOG", "export/werte.csv", "/C"), 3,
         f"export/werte.csv: {WORDS[3]}"),
        ("no descriptor for the export", converter("QV-RS.LOG", "werte.txt", "/N",
                                                   prefix=["prlimit", "--nofile=4"]), 4,
         f"werte.txt: {WORDS[4]}"),
        ("QVPFAD unset, a user who may not write /", logger("", prefix=nobody, unset=True), 5,
         "Datenverzeichnis / nicht beschreibbar: QVPFAD ist nicht gesetzt, also gilt /; "
         "QVPFAD=VERZEICHNIS setzen"),
        ("a data directory the user may not write", logger(rootdir, prefix=nobody), 5,
         f"Datenverzeichnis {rootdir} {NOT_WRITABLE}"),
        ("a snapshot the user may not write", logger(snapshot, prefix=nobody), 5,
         f"QV-WERT.DAT: {WORDS[5]}"),
        ("a stream that ends early", logger(work, f"stream:{short}"), 100,
         f"Sensorquelle stream:{short} vor 500000 Proben zu Ende: ein Lauf braucht so viele"),
        ("a full disk", logger(full), 101, f"QV-RS.LOG: {WORDS[101]}"),
        ("no room for a new snapshot", logger(inodes), 101, f"QV-DATM.DAT: {WORDS[101]}"),
        ("the export is the input, named another way", converter("QV-RS.LOG", "./other.log", "/N"), 5,
         "./other.log: ist die Eingabe selbst, der Export w\x81rde sie \x81berschreiben - einen "
         "anderen Namen f\x81r den Export w\x84hlen"),
        ("a link at the log's name", logger(not_files["link"]), 105,
         "QV-RS.LOG nicht beschreibbar: dort steht ein symbolischer Link, keine Datei - ihn entfernen"),
        ("a directory at the log's name", logger(not_files["directory"]), 105,
         "QV-RS.LOG nicht beschreibbar: dort steht ein Verzeichnis, keine Datei - es umbenennen"),
        ("a FIFO at the log's name", logger(not_files["fifo"]), 105,
         "QV-RS.LOG nicht beschreibbar: dort steht keine gew\x94hnliche Datei (FIFO oder Ger\x84t) - "
         "sie entfernen"),
        ("a missing data directory", logger(missing), 105,
         f"Datenverzeichnis {missing} nicht gefunden: mit mkdir -p {missing} anlegen"),
        ("a log the user may not write", logger(theirs, prefix=nobody), 105,
         "QV-RS.LOG nicht beschreibbar: Zugriff verweigert"),
        ("root in another user's directory", logger(hers), 105,
         "Datenverzeichnis geh\x94rt nobody: als dieser Benutzer starten (sudo -u nobody ...)"),
        ("a read-only file system", logger(readonly), 150, f"QV-RS.LOG: {WORDS[150]}"),
        ("no medium", logger(faulty, prefix=inject("openat", "ENOMEDIUM", "QV-RS.LOG")), 105,
         f"QV-RS.LOG nicht ge\x94ffnet: {WORDS[152]}"),
        ("a device that fails a write", logger(faulty, prefix=inject("write", "EIO", f"{faulty}/QV-RS.LOG")),
         160, f"QV-RS.LOG: {WORDS[160]}"),
        ("a device that fails a read", converter("QV-RS.LOG", "y.txt", "/N", prefix=inject(
            "read", "EIO", "QV-RS.LOG", f"{work}/QV-RS.LOG")), 161,
         f"QV-RS.LOG: {WORDS[161]}"),
    ]
    # the sanitizers' runtimes need descriptors of their own
    return [c for c in found if not (SANITIZED and c[0] == "no descriptor for the export")]


def test_every_failure_says_what_failed(cases):
    wrong = []
    for what, (code, out, err), want, line in cases:
        ok = code == want and console(line) in err and err.count(b"\r\n") >= 1
        ok = ok and (e2e.is_runtime_error(code, out) if code not in (0, 1) else out == b"")
        # one line names the failure: no generic line beside a named one
        ok = ok and sum(1 for w in WORDS.values() if w.encode("latin-1") + b"\r\n" in err) <= 1
        if not ok:
            wrong.append((what, code, out, err.decode("latin-1")[-300:]))
    assert wrong == []


def test_the_readme_shows_the_programs_lines(cases):
    """Each example line of the README's table of failures begins as the
    program's own line does."""
    if SANITIZED:
        pytest.skip("the plain build's run checks the README: here a case is left out")
    with open(os.path.join(e2e.TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    table = text.split("## Failures and exit codes", 1)[1].split("**Ctrl-C.**", 1)[0]
    shown = re.findall(r"^\| [0-9, ]+ \|[^|]*\| `([^`]*)`", table, re.M)
    assert len(shown) >= 10
    said = b"".join(err for _, (_, _, err), _, _ in cases).decode("cp437")
    missing = [s for s in shown if s != "^C"
               and not all(part.strip() in said for part in s.split("…"))]
    assert missing == []


# Where the docs show a run-time error line, and the case it stands for.
DOCUMENTED = [("README.md", "a missing data directory"), ("man/QV-RS.1", "a missing data directory"),
              ("man/QV-RS-PK.1", "a missing input")]


def test_the_documented_runtime_errors_are_what_the_programs_print(cases):
    printed = {what: out for what, (_, out, _), _, _ in cases}
    for doc, what in DOCUMENTED:
        with open(os.path.join(e2e.TOP, doc), "rb") as f:
            shown = re.findall(rb"Runtime error \d{3} at [0-9A-F]{4}:[0-9A-F]{4}\.", f.read())
        assert shown, doc
        for line in shown:
            assert line + b"\r\n" == printed[what], (doc, what)


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
