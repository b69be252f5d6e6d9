"""Helpers of the end-to-end tests: the programs' fixed texts, waiting with
a deadline for what a process does, and the checks every case shares.
The fixtures that use them are in conftest.py."""
import contextlib
import errno
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
VERSION = open(os.path.join(TOP, "VERSION"), encoding="ascii").read().strip()


def as_user(uid, gid=None, umask=None):
    """The command prefix that runs a command as uid (in group gid, with
    the umask given)."""
    gid = uid if gid is None else gid
    prefix = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]
    if umask is not None:
        prefix += ["sh", "-c", f'umask {umask} && exec "$@"', "sh"]
    return prefix


NOBODY_UID = 65534
NOBODY = as_user(NOBODY_UID)

# Any whole log record: one line of fixed columns, the value six
# characters wide or more (the no-reading value -9999.00 has eight).
RECORD_LINE = re.compile(rb"Datum: [0-9.]{10} {7}Uhrzeit: [0-9:]{8} {7}"
                         rb"Temperatur: [ 0-9.-]{6,8}\xf8C\r\n")
# Where a process waits, by the kernel function it sleeps in
# (/proc/PID/wchan). This is the one place the tests name kernel functions:
# nothing else the kernel shows tells a sleep in a FIFO's opening from one
# in a read, and a process state alone says only that it sleeps.
WAITS = {
    "pipe read": ("anon_pipe_read", "pipe_read"),  # an empty pipe or FIFO
    "fifo open": ("wait_for_partner",),  # a FIFO without its other end yet
    "nap": ("do_sys_poll",),  # a wait of the program's own (ppoll), as for a FIFO's reader
}


# What a failure of each code is, and what to do, as the console says it
# (code page 437) behind the name of what failed.
FAILURE_WORDS = {
    2: "nicht gefunden: Namen und Pfad pr\x81fen",
    3: "Pfad nicht gefunden: das Verzeichnis anlegen (mkdir -p) oder den Pfad pr\x81fen",
    4: "zu viele offene Dateien: die Grenze (ulimit -n) erh\x94hen",
    5: "Zugriff verweigert: die Rechte pr\x81fen (ls -l) oder als Besitzer starten",
    100: "vorzeitig zu Ende",
    101: "Datentr\x84ger voll: Platz schaffen",
    104: "nicht zum Lesen ge\x94ffnet",
    105: "nicht zum Schreiben ge\x94ffnet",
    150: "schreibgesch\x81tzt: beschreibbar einh\x84ngen (mount -o remount,rw)",
    152: "Laufwerk nicht bereit: das Ger\x84t pr\x81fen",
    160: "Schreibfehler des Ger\x84ts: den Datentr\x84ger pr\x81fen (dmesg)",
    161: "Lesefehler des Ger\x84ts: den Datentr\x84ger pr\x81fen (dmesg)",
}


def named(subject, code):
    """The console line that names the failure of subject with this code."""
    return f"{subject}: {FAILURE_WORDS[code]}\r\n".encode("latin-1")


@contextlib.contextmanager
def labelled(**labels):
    """Names the labels in an assertion that fails within, as for one case
    of a table."""
    try:
        yield
    except AssertionError as e:
        raise AssertionError(f"{labels}: {e}") from None


def fixture_failed(what):
    """What a case relies on did not take effect: no check of it could mean
    anything, so the case fails here."""
    pytest.fail("fixture: " + what, pytrace=False)


def until(ready, seconds=30, step=0.05):
    """Polls ready() until it is true (True) or the deadline passes (False)."""
    deadline = time.monotonic() + seconds
    while True:
        if ready():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def read_text(path, default=None):
    """A small file's bytes, or default when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return default


def waits_in(pid, *waits):
    """True when the process sleeps now in one of the waits named (WAITS)."""
    chan = (read_text(f"/proc/{pid}/wchan", b"") or b"").decode()
    return any(chan in WAITS[w] for w in waits)


def blocked_in(pid, *waits, seconds=30):
    """Waits until the process sleeps in one of the waits named (WAITS)."""
    return until(lambda: waits_in(pid, *waits), seconds)


def bytes_read(pid):
    """What the process has read so far (its rchar), 0 once it is gone."""
    for line in (read_text(f"/proc/{pid}/io", b"") or b"").splitlines():
        if line.startswith(b"rchar:"):
            return int(line.split()[1])
    return 0


def signal_taken(pid, sig, seconds=30):
    """Waits until signal sig is no longer pending for the process (handled,
    ignored, or the process gone)."""
    bit = 1 << (sig - 1)

    def taken():
        status = read_text(f"/proc/{pid}/status")
        if status is None:
            return True
        for line in status.splitlines():
            key, _, value = line.partition(b":")
            if key in (b"SigPnd", b"ShdPnd") and int(value, 16) & bit:
                return False
        return True
    return until(taken, seconds)


def has_open(pid, path, seconds=30):
    """Waits until the process has path open."""
    target = os.path.realpath(path)

    def opened():
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            return False
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                    return True
            except OSError:
                pass
        return False
    return until(opened, seconds)


def closing(*fds):
    """A start (preexec_fn) that closes the program's descriptors fds."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


def hold_lock(spawn, path, prefix=()):
    """Another process (started by spawn, run by prefix) holds path's lock
    from now on."""
    holder = spawn(list(prefix) + ["bash", "-c", 'exec 9<"$1" && flock 9 && exec sleep 60', "sh", path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not until(lambda: subprocess.run(["flock", "-n", path, "true"]).returncode != 0):
        fixture_failed(f"no other process took the lock of {path}")
    return holder


def needs(tool):
    """The case fails when tool is not installed."""
    if shutil.which(tool) is None:
        pytest.fail(f"{tool} is not installed", pytrace=False)


def wait_exit(proc, seconds):
    """The exit code, or None when the process did not end in time (it is
    then killed)."""
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def is_runtime_error(code, text):
    """text is the run-time error message of code, one line."""
    return re.fullmatch(rb"Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n" % code, text) is not None


def ends_in_ctrl_c(text):
    return text.endswith(b"^C\r\n")


def signal_name(sig):
    return signal.Signals(sig).name


def fifo_writer(path, seconds=30):
    """The writing end of the FIFO path, once a reader has opened it (a
    blocking open would wait for ever on a program that never does)."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO or time.monotonic() >= deadline:
                fixture_failed(f"no reader opened the FIFO {path}")
            time.sleep(0.01)
    os.set_blocking(fd, True)
    return open(fd, "wb", buffering=0)
