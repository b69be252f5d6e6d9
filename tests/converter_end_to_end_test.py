"""The built converter run as a user would: real files, an unprivileged
user, names beyond ASCII, a full disk, Ctrl-C and termination signals at
each wait, large and broken inputs.

Usage: python3 -m pytest converter_end_to_end_test.py --qv-rs-pk=PATH/TO/QV-RS-PK
"""
import os
import signal
import subprocess
import sys
import time

import pytest

import e2e
from conftest import fill

BANNER = b"\r\nKalvarin Protokollkonverter 0.3\xe1 - Ein Programm von Zelvanor\r\n\r\n"


def rec(date, when, field):
    return f"Datum: {date}       Uhrzeit: {when}       Temperatur: {field}\xf8C\r\n".encode("latin-1")


LOG = (rec("05.03.2026", "09:07:02", " 23.45") + rec("05.03.2026", "09:17:02", "  5.25")
       + rec("05.03.2026", "09:27:02", "-12.50") + rec("06.03.2026", "00:00:01", "-9999.00"))
EXPORT = (b"05.03.2026;09:07:02;23,45\r\n05.03.2026;09:17:02; 5,25\r\n05.03.2026;09:27:02;12,50\r\n"
          b"06.03.2026;00:00:01;99,9.\r\n")
DAYS = b"05.03.2026; 5,25;23,45\r\n06.03.2026;99,9.;99,9.\r\n"
MANY = rec("05.03.2026", "09:07:02", " 23.45") * 4000
HEAD = 2000 * len(MANY) // 4000  # the first 2000 records
PIECE = 128  # the converter writes its export in pieces of this size


def read(path):
    return e2e.read_text(path, b"")


@pytest.fixture
def files(work):
    """The work directory, as the current one, with the small log 'log'
    and a log of 4000 records, 'many.log', with its whole export."""
    old = os.getcwd()
    os.chdir(work)
    with open("log", "wb") as f:
        f.write(LOG)
    os.chmod("log", 0o644)
    with open("many.log", "wb") as f:
        f.write(MANY)
    yield work
    os.chdir(old)


@pytest.fixture
def many_whole(qvrs_pk, files):
    """The whole /N export of many.log."""
    subprocess.run([qvrs_pk, "many.log", "many.whole", "/N"], capture_output=True, check=True)
    return read("many.whole")


def convert(qvrs_pk, *args, prefix=(), locale="C", **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("timeout", 120)
    return subprocess.run(list(prefix) + [qvrs_pk] + list(args), env=dict(os.environ, LC_ALL=locale),
                          stdin=subprocess.DEVNULL, **kw)


def is_beginning(part, whole):
    return 0 < len(part) and whole.startswith(part)


def test_exports(qvrs_pk, files):
    """/N and /M through the program: the console and the export bytes."""
    got = convert(qvrs_pk, "log", "export.txt", "/n")
    assert got.returncode == 0
    assert got.stderr == (BANNER + b"Konvertiert wird LOG nach EXPORT.TXT.\r\n"
                          b"Aktion: /N = \x9abernahme aller Werte\r\n\r\n")
    assert got.stdout == b""
    assert read("export.txt") == EXPORT
    got = convert(qvrs_pk, "log", "days.txt", "/M")
    assert got.returncode == 0
    assert read("days.txt") == DAYS


def test_closed_descriptors(qvrs_pk, files):
    """Closed standard descriptors: the export holds only its own lines."""
    got = convert(qvrs_pk, "log", "closed.txt", "/N", stdout=None, stderr=None, preexec_fn=e2e.closing(0, 1, 2))
    assert got.returncode == 0
    assert read("closed.txt") == EXPORT
    got = convert(qvrs_pk, "log", "nodir/closed.txt", "/N", stdout=None, stderr=None, preexec_fn=e2e.closing(1, 2))
    assert got.returncode == 3, "a run-time error with the descriptors closed"
    assert read("log") == LOG


def convert_from_fifo(qvrs_pk, spawn, export, ignore_int=False):
    """A Ctrl-C while the log comes slowly through a FIFO; the exit code and
    the console."""
    os.mkfifo("slow.fifo")
    start = (lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignore_int else None
    proc = spawn([qvrs_pk, "slow.fifo", export, "/N"], env=dict(os.environ, LC_ALL="C"),
                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=start)
    with e2e.fifo_writer("slow.fifo") as writer:
        writer.write(LOG[:70])
        if not e2e.blocked_in(proc.pid, "pipe read"):
            e2e.fixture_failed("the conversion never waited for the rest of its log")
        proc.send_signal(signal.SIGINT)
        if not e2e.signal_taken(proc.pid, signal.SIGINT):
            e2e.fixture_failed("the Ctrl-C stayed pending")
        try:
            writer.write(LOG[70:])
        except BrokenPipeError:
            pass
    return e2e.wait_exit(proc, 30), proc.stderr.read()


def test_ctrl_c_while_the_input_comes(qvrs_pk, files, spawn):
    """Ctrl-C while a conversion waits for its input ends it at once: the
    whole pieces on the disk (none yet here), then ^C and 255."""
    code, said = convert_from_fifo(qvrs_pk, spawn, "ctrlc.txt")
    assert code == 255
    assert e2e.ends_in_ctrl_c(said)
    assert read("ctrlc.txt") == b"", "only whole pieces (none yet)"


def test_ignored_sigint_stays_ignored(qvrs_pk, files, spawn):
    """With SIGINT ignored by the parent (a job started with &), a Ctrl-C
    changes nothing."""
    code, _ = convert_from_fifo(qvrs_pk, spawn, "ignored.txt", ignore_int=True)
    assert code == 0
    assert read("ignored.txt") == EXPORT


def ends_at_ctrl_c(qvrs_pk, spawn, args, presses):
    """Ctrl-C at a wait: ^C and 255 within a second of the last press."""
    for fifo in ("in.fifo", "out.fifo"):
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
    proc = spawn([qvrs_pk] + list(args), env=dict(os.environ, LC_ALL="C"),
                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # waiting at a FIFO's opening, or reading the endless input
    if not e2e.until(lambda: e2e.waits_in(proc.pid, "fifo open", "nap") or e2e.bytes_read(proc.pid) > 65536):
        e2e.fixture_failed(f"{args}: the converter never came to its wait")
    for press in range(presses):
        assert proc.poll() is None, f"ended before Ctrl-C number {press + 1}"
        proc.send_signal(signal.SIGINT)
        if not e2e.signal_taken(proc.pid, signal.SIGINT):
            e2e.fixture_failed(f"Ctrl-C number {press + 1} stayed pending")
    assert e2e.wait_exit(proc, 1) == 255, "ended by the Ctrl-C within a second"
    assert e2e.ends_in_ctrl_c(proc.stderr.read())


def test_ctrl_c_at_each_wait(qvrs_pk, files, spawn):
    """Ctrl-C at each wait: a FIFO as input with no writer, as export with no
    reader, and an endless input (/dev/zero), which a second Ctrl-C ends."""
    for args, presses in [(("in.fifo", "none.txt", "/N"), 1), (("log", "out.fifo", "/N"), 1),
                          (("/dev/zero", "zero.txt", "/N"), 2)]:
        ends_at_ctrl_c(qvrs_pk, spawn, args, presses)


def test_usage_and_info(qvrs_pk, files):
    """Without an action, the usage and no file opened or created; a sole
    --help or --version answers on standard output, no banner."""
    got = convert(qvrs_pk, "log", "nothing.txt")
    assert got.returncode == 0
    assert b"\nAufruf:   QV-RS-PK [Datei 1] [Datei 2] [Aktionsparameter]\r\n" in got.stderr
    assert not os.path.exists("nothing.txt")
    for arg in ("--help", "--version"):
        got = convert(qvrs_pk, arg)
        assert (got.returncode, got.stderr) == (0, b""), arg
    assert b"\nMehr dazu: man QV-RS-PK\n" in convert(qvrs_pk, "--help").stdout
    assert convert(qvrs_pk, "--version").stdout == f"QV-RS-PK {e2e.VERSION}\n".encode()


def test_failures(qvrs_pk, files):
    """A missing input (2), an export in a missing directory (3), an export
    that names the input (5): the message, the files kept."""
    with open("kept.txt", "wb") as f:
        f.write(b"keep")
    got = convert(qvrs_pk, "missing.log", "kept.txt", "/N")
    assert got.returncode == 2 and e2e.is_runtime_error(2, got.stdout)
    assert got.stderr == BANNER + e2e.named("missing.log", 2)
    assert read("kept.txt") == b"keep"
    got = convert(qvrs_pk, "log", "nodir/export.txt", "/N")
    assert got.returncode == 3 and e2e.is_runtime_error(3, got.stdout)
    assert got.stderr.endswith(e2e.named("nodir/export.txt", 3))
    os.symlink("log", "link.log")
    got = convert(qvrs_pk, "log", "link.log", "/N")
    assert got.returncode == 5
    assert read("log") == LOG, "the input stays whole"


def strangers_link(path, target):
    """A link of nobody's at path."""
    os.symlink(target, path)
    os.lchown(path, 65534, 65534)


REFUSED = "Zieldatei abgelehnt: f\x81hrt \x81ber einen fremden Link ({})\r\n".format


def test_export_through_a_strangers_link(qvrs_pk, files, nobody):
    """As root, in directories another user may write (0777, 1777, 2775 of
    her group): her link as the export, or on the way to it, also behind a
    link of root's, is refused (5) with a line naming it, and what it points
    to is untouched; root's own links and the standard output work. Her
    run follows her own links."""
    for name in ("precious", "kept.log"):
        with open(name, "wb") as f:
            f.write(b"keep")
    os.mkdir("target")
    wrong = []
    for mode in (0o777, 0o1777, 0o2775):
        d = f"d{mode:o}"
        os.mkdir(d)
        os.chown(d, 0, 65534)
        os.chmod(d, mode)
        strangers_link(f"{d}/out.csv", "../precious")
        strangers_link(f"{d}/sub", "../target")
        os.symlink(f"{d}/sub", f"mine{mode:o}")  # root's own, to her link
        os.symlink("../kept.log", f"{d}/roots")
        for export, link in ((f"{d}/out.csv", f"{d}/out.csv"), (f"{d}/sub/x.csv", f"{d}/sub"),
                             (f"mine{mode:o}/x.csv", f"{d}/sub"), (f"./{d}/../{d}/out.csv", f"{d}/out.csv")):
            got = convert(qvrs_pk, "log", export, "/N")
            said = (got.returncode, e2e.is_runtime_error(5, got.stdout), got.stderr.decode("latin-1"))
            if said != (5, True, BANNER.decode("latin-1") + REFUSED(link)):
                wrong.append((export, said))
        got = convert(qvrs_pk, "log", f"{d}/roots", "/N")
        if (got.returncode, read("kept.log")) != (0, EXPORT):
            wrong.append((f"{d}/roots", got.returncode, read("kept.log")))
    assert wrong == []
    assert (read("precious"), os.listdir("target"), read("log")) == (b"keep", [], LOG)
    got = convert(qvrs_pk, "log", "/dev/stdout", "/N")
    assert (got.returncode, got.stdout) == (0, EXPORT)
    os.mkdir("hers")
    os.chown("hers", 65534, 65534)
    strangers_link("hers/out.csv", "mine.csv")
    got = convert(qvrs_pk, os.path.abspath("log"), "hers/out.csv", "/N", prefix=nobody)
    assert (got.returncode, read("hers/mine.csv")) == (0, EXPORT), "her own link, in her run"


# A member's loop in a shared directory: the export's name swapped between
# a file, her link to a file of root's and a hard link to root's log, and
# a directory on the way swapped for her link to a directory of root's.
EXPORT_RACE = r"""
import os, sys
d, secret, vault, log = sys.argv[1:5]
os.chdir(d)
os.makedirs("real", exist_ok=True)
print("racing", flush=True)
while True:
    for step in (lambda: os.symlink(secret, "l"), lambda: os.rename("l", "out"),
                 lambda: open("f", "w").close(), lambda: os.rename("f", "out"),
                 lambda: os.link(log, "h"), lambda: os.rename("h", "out"),
                 lambda: os.symlink(vault, "v"), lambda: os.rename("v", "sub"),
                 lambda: os.unlink("sub"), lambda: os.rename("real", "sub"),
                 lambda: os.rename("sub", "real")):
        try:
            step()
        except OSError:
            pass
"""
EXPORT_RACES = int(os.environ.get("QV_RACES", "150"))


def test_export_cannot_be_raced(qvrs_pk, files, nobody):
    """Root exports into a directory of her group while she swaps links in
    and out: no file of root's that a link of hers names is written, and
    the log is never cut; each run writes its export or refuses."""
    os.chown(files, 0, 65534)
    os.chmod(files, 0o2775)
    os.mkdir("vault", 0o700)
    for path in ("secret", "vault/out"):
        with open(path, "wb") as f:
            f.write(b"keep")
        os.chmod(path, 0o600)
    paths = [os.path.abspath(p) for p in ("secret", "vault", "log")]
    racer = subprocess.Popen(nobody + [sys.executable, "-c", EXPORT_RACE, files] + paths,
                             stdout=subprocess.PIPE, start_new_session=True)
    try:
        assert racer.stdout.readline() == b"racing\n", "fixture: the race did not start"
        codes = {}
        for i in range(EXPORT_RACES):
            got = convert(qvrs_pk, "log", "out" if i % 2 else "sub/out", "/N")
            codes[got.returncode] = codes.get(got.returncode, 0) + 1
        assert racer.poll() is None, "fixture: the race ended"
    finally:
        os.killpg(racer.pid, signal.SIGKILL)
        racer.wait()
        racer.stdout.close()
    assert (read("secret"), read("vault/out"), read("log")) == (b"keep", b"keep", LOG)
    assert set(codes) <= {0, 2, 3, 5}, codes  # a directory she moved away: not found
    assert codes.get(5, 0) > 0, f"fixture: no run met her link ({codes})"


def test_fifo_as_export(qvrs_pk, files, spawn):
    """A FIFO as the export: one whose reader comes while the converter
    waits gets the whole export; one that no one reads is refused after 30
    seconds (5, a line), the input untouched."""
    os.mkfifo("out.fifo")
    proc = spawn([qvrs_pk, "log", "out.fifo", "/N"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if not e2e.blocked_in(proc.pid, "nap"):
        e2e.fixture_failed("the converter did not wait for the FIFO's reader")
    with open("out.fifo", "rb") as f:
        assert f.read() == EXPORT
    assert e2e.wait_exit(proc, 10) == 0
    started = time.monotonic()
    got = convert(qvrs_pk, "log", "out.fifo", "/N")
    assert 29 < time.monotonic() - started < 60
    assert (got.returncode, e2e.is_runtime_error(5, got.stdout)) == (5, True)
    assert got.stderr == BANNER + b"out.fifo abgelehnt: kein Leser innerhalb von 30 Sekunden\r\n"
    assert read("log") == LOG


def test_read_only_export(qvrs_pk, files, nobody):
    os.mkdir("ro")
    with open("ro/export.txt", "wb") as f:
        f.write(b"old")
    os.chmod("ro/export.txt", 0o444)
    for path in ("ro", "ro/export.txt"):
        os.chown(path, 65534, 65534)
    got = convert(qvrs_pk, "log", "ro/export.txt", "/N", prefix=nobody)
    assert got.returncode == 5 and e2e.is_runtime_error(5, got.stdout)
    assert read("ro/export.txt") == b"old"


def test_full_disk(qvrs_pk, files, many_whole, tmpfs):
    """A disk that fills up part way: 101 at the export line, not at the
    close, and the export a beginning of the whole one."""
    full = tmpfs(os.path.join(files, "full"), 64)
    assert convert(qvrs_pk, "log", "full/small.txt", "/N").returncode == 0  # 108 bytes: fits
    fill(full)
    at_close = convert(qvrs_pk, "log", "full/tiny.txt", "/N")
    assert at_close.returncode == 101, "a full disk at the close"
    os.remove("full/filler")
    os.remove("full/tiny.txt")
    got = convert(qvrs_pk, "many.log", "full/many.txt", "/N")
    assert got.returncode == 101 and e2e.is_runtime_error(101, got.stdout)
    assert got.stdout[21:30] != at_close.stdout[21:30], "named at the export line, not at the close"
    assert is_beginning(read("full/many.txt"), many_whole)


def test_file_size_limit(qvrs_pk, files, many_whole):
    got = convert(qvrs_pk, "many.log", "limited.txt", "/N", prefix=["prlimit", "--fsize=5000"],
                  stderr=subprocess.DEVNULL)
    assert got.returncode == 101 and e2e.is_runtime_error(101, got.stdout)
    part = read("limited.txt")
    assert len(part) <= 5000 and is_beginning(part, many_whole)


def whole_pieces_kept(part, whole):
    """part is the whole pieces of the first 2000 records' export."""
    return len(part) % PIECE == 0 and len(part) >= 2000 * 27 // PIECE * PIECE and whole.startswith(part)


def test_sigterm_while_the_input_comes(qvrs_pk, files, many_whole, spawn):
    """SIGTERM while the log comes slowly: the whole pieces so far go to the
    disk, then the converter ends by the signal."""
    os.mkfifo("slow.fifo")
    proc = spawn([qvrs_pk, "slow.fifo", "terminated.txt", "/N"], stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    with e2e.fifo_writer("slow.fifo") as writer:
        writer.write(MANY[:HEAD])  # 54,000 bytes of export, all held back so far
        if not e2e.blocked_in(proc.pid, "pipe read"):
            e2e.fixture_failed("the conversion never waited for the next bytes")
        proc.send_signal(signal.SIGTERM)
        assert e2e.wait_exit(proc, 30) == -signal.SIGTERM
    assert whole_pieces_kept(read("terminated.txt"), many_whole)


def test_termination_on_an_endless_input(qvrs_pk, files, many_whole, spawn):
    """A termination signal on an endless input without a line end, SIGINT
    ignored as for a job started with &: the converter ends by that signal
    within a second, with the whole pieces of what came before kept."""
    wrong = []
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        if os.path.exists("endless.txt"):
            os.remove("endless.txt")
        proc = spawn([qvrs_pk, "/dev/stdin", "endless.txt", "/N"], stdin=subprocess.PIPE,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        # What it reads while it starts (an emulator reads more) is not
        # counted: it has done so once it waits for its input.
        if not e2e.blocked_in(proc.pid, "pipe read"):
            e2e.fixture_failed("the converter never waited for its input")
        started = e2e.bytes_read(proc.pid)
        proc.stdin.write(MANY[:HEAD])
        zeros = bytes(65536)
        while e2e.bytes_read(proc.pid) <= started + HEAD + 65536:  # until it reads the endless part
            proc.stdin.write(zeros)
        proc.send_signal(sig)
        try:
            while proc.poll() is None:
                proc.stdin.write(zeros)
        except BrokenPipeError:
            pass
        code = e2e.wait_exit(proc, 1)
        part = read("endless.txt")
        if code != -sig or not whole_pieces_kept(part, many_whole):
            wrong.append((e2e.signal_name(sig), code, len(part)))
    assert wrong == []


def test_control_bytes_of_names(qvrs_pk, files):
    """A name's control bytes never reach the terminal as controls."""
    os.link("log", "bell\a.log")
    got = convert(qvrs_pk, "bell\a.log", "x\x1b[2J.txt", "/N", locale="C.UTF-8")
    assert "\nKonvertiert wird BELL\u2022.LOG nach X\u2190[2J.TXT.\r\n".encode() in got.stderr
    got = convert(qvrs_pk, "bell\a.log", "x\x1b[2J.txt", "/N")
    assert b"\nKonvertiert wird BELL?.LOG nach X?[2J.TXT.\r\n" in got.stderr


def test_names_beyond_ascii(qvrs_pk, files):
    """Names beyond ASCII are echoed as typed, a to z upper-cased; code page
    437 is shown as UTF-8."""
    os.link("log", "mäßig.log")
    got = convert(qvrs_pk, "mäßig.log", "über.txt", "/N", locale="C.UTF-8")
    assert got.returncode == 0
    assert "\nKonvertiert wird MäßIG.LOG nach üBER.TXT.\r\n".encode() in got.stderr
    assert "Aktion: /N = Übernahme aller Werte".encode() in got.stderr


def test_binary_garbage(qvrs_pk, files):
    """Bad input: no crash, no hang."""
    with open("garbage", "wb") as f:
        f.write(os.urandom(5000000) + b"\0\0\r\r\n\n\x1a")
    for action in ("/N", "/M"):
        assert convert(qvrs_pk, "garbage", "garbage.out", action, timeout=60).returncode == 0, action


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
