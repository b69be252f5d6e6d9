"""The built logger run as a user would: a fixed clock, real files, an
unprivileged user, a full disk, short and stalled streams, Ctrl-C and
termination signals, concurrent runs and a real logic-analyzer stream.

Usage: python3 -m pytest logger_end_to_end_test.py --qv-rs=PATH/TO/QV-RS
"""
import glob
import os
import re
import random
import signal
import subprocess
import sys
import termios
import time

import pytest

import e2e
from conftest import fill

BANNER = b"\r\nKalvarin Protokollversion 1.01 - Ein Programm von Zelvanor\r\n\r\n"
REPORT = b"Temperatur:  23.45\xf8C\r\n\r\nDatum:  5.03.2026       Uhrzeit:  9:07:02\r\n"
CONFIRM = (b"\r\nLogeintrag geschrieben in:    QV-RS.LOG\r\nDatum festgehalten in:        QV-DATM.DAT\r\n"
           b"Zeit festgehalten in:         QV-ZEIT.DAT\r\n")
LAST = b"Wert festgehalten in:         QV-WERT.DAT\r\n"
RECORD = b"Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  23.45\xf8C\r\n"
AT = "2026-03-05 09:07:02"
# The glyphs of ESC and BEL in UTF-8.
LEFT, BULLET = "\u2190".encode(), "\u2022".encode()
SNAPSHOTS = ("QV-DATM.DAT", "QV-ZEIT.DAT", "QV-WERT.DAT")


def env_of(data, sensor="sim:23.45", locale="C", **more):
    env = dict(os.environ, QVSENSOR=sensor, QVPFAD=data, LC_ALL=locale)
    env.update(more)
    return env


def run(qvrs, data, sensor="sim:23.45", clock=None, prefix=(), timeout=120, **kw):
    """One run to its end, started by prefix; its environment is env_of's
    and kw's env (a dict of more). The clock goes to the logger alone,
    through env: preloaded into a program that execs it, it would leave a
    semaphore behind per process id, and a later process of that id fails."""
    env = env_of(data, sensor, **kw.pop("env", {}))
    assign = ["env"] + [f"{k}={v}" for k, v in clock.items()] if clock else []
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(list(prefix) + assign + [qvrs], env=env, timeout=timeout, **kw)


def snapshot_set(data):
    return tuple((e2e.read_text(os.path.join(data, name), b"") or b"").decode("latin-1")
                 for name in SNAPSHOTS)


def log_of(data):
    return e2e.read_text(os.path.join(data, "QV-RS.LOG"), b"")


def sample_pattern(size):
    """A wave of ten reads a period, the sensor line high in half of them."""
    period = b"\x10" * 5 + b"\n" * 5
    return (period * (size // len(period) + 1))[:size]


def feed(path, data):
    with open(path, "wb") as f:
        f.write(data)


def test_normal_run(qvrs, work, clock):
    d = os.path.join(work, "normal")
    os.mkdir(d)
    got = run(qvrs, d, clock=clock.at(AT))
    assert got.returncode == 0
    assert got.stderr == BANNER + REPORT + CONFIRM + LAST, "the console lines, bytes as they are outside UTF-8"
    assert got.stdout == b""
    assert log_of(d) == RECORD
    assert snapshot_set(d) == ("05.03.2026", "09:07:02", "23.45")
    got = run(qvrs, d, clock=clock.at(AT), env={"LC_ALL": "C.UTF-8"})
    assert b"Temperatur:  23.45\xc2\xb0C\r\n" in got.stderr, "the degree sign in UTF-8"
    assert log_of(d) == RECORD * 2, "a second run appends a second record"


def test_info_requests(qvrs, work):
    for arg in ("--help", "--version"):
        got = subprocess.run([qvrs, arg], env=env_of(work), capture_output=True)
        assert (got.returncode, got.stderr, os.listdir(work)) == (0, b"", []), arg
    assert b"Mehr dazu: man QV-RS\n" in subprocess.run([qvrs, "--help"], capture_output=True).stdout
    # the usage is German with its umlauts, in the locale's character set
    # as the console's texts are
    for locale, five in (("C.UTF-8", "f\u00fcnf".encode()), ("C", b"f\x81nf")):
        said = subprocess.run([qvrs, "--help"], env=dict(os.environ, LC_ALL=locale), capture_output=True).stdout
        assert b"(das Mittel aus " + five + b" Messungen)" in said, locale
    assert subprocess.run([qvrs, "--version"], capture_output=True, text=True).stdout == f"QV-RS {e2e.VERSION}\n"
    subprocess.run([qvrs, "--help", "extra"], env=env_of(work), capture_output=True)
    assert log_of(work).count(b"Temperatur") == 1, "--help with another argument is ignored like any: a run"


def test_journal_priorities(qvrs, work):
    d = os.path.join(work, "journal")
    os.mkdir(d)
    jout, jerr = os.path.join(work, "jout"), os.path.join(work, "jerr")
    with open(jout, "ab") as out, open(jerr, "ab") as err:
        def stream(f):
            st = os.fstat(f.fileno())
            return f"{st.st_dev}:{st.st_ino}"
        run(qvrs, d, "sim:-9000", stdout=out, stderr=err, env={"JOURNAL_STREAM": stream(err)})
        run(qvrs, os.path.join(d, "missing"), "sim:20", stdout=out, stderr=subprocess.DEVNULL,
            env={"JOURNAL_STREAM": stream(out)})
    marked = [line for line in e2e.read_text(jerr).split(b"\n") if line.startswith(b"<")]
    assert marked == [b"<4>Temperatur: -9999.00\xf8C\r",
                      b"<4>Kein Messwert: die Sensorleitung (sim:-9000) blieb in 5 von 5 Messungen immer "
                      b"auf 0 - nichts angeschlossen, falsche Leitung oder falsches Bit?\r"], \
        "a failed reading's value and its reason are warnings, the rest as is"
    assert e2e.read_text(jout).startswith(b"<3>Runtime error 105 at "), "the run-time error is an error"
    got = run(qvrs, d, "sim:-9000", env={"JOURNAL_STREAM": "1:2"})
    assert b"<" not in got.stderr, "a file that is not the journal's stream gets the bytes as they are"


def test_control_bytes(qvrs, work, clock):
    """A setting's control bytes never reach the terminal as controls: code
    page 437 glyphs in UTF-8, '?' otherwise, another codeset through iconv."""
    sensor = "stream:/x\x1b]2;T\x07"
    got = run(qvrs, work, sensor, env={"LC_ALL": "C.UTF-8"})
    assert got.stderr == (b"QV-RS: Sensorquelle stream:/x" + LEFT + b"]2;T" + BULLET +
                          b" nicht lesbar: nicht gefunden: Namen und Pfad pr\xc3\xbcfen\r\n")
    got = run(qvrs, work, sensor)
    assert got.stderr == b"QV-RS: Sensorquelle stream:/x?]2;T? nicht lesbar: nicht gefunden: Namen und Pfad pr\x81fen\r\n"
    locales = os.path.join(work, "locale")
    os.mkdir(locales)
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "ISO-8859-1",
                           os.path.join(locales, "de_DE.ISO-8859-1")], capture_output=True)
    if not os.path.isdir(os.path.join(locales, "de_DE.ISO-8859-1")):
        pytest.skip(f"ISO-8859-1: localedef cannot make the locale here: {made.stderr[:200]!r}")
    d = os.path.join(work, "latin1")
    os.mkdir(d)
    got = run(qvrs, d, clock=clock.at(AT), env={"LOCPATH": locales, "LC_ALL": "de_DE.ISO-8859-1"})
    assert b"\nTemperatur:  23.45\xb0C\r\n" in got.stderr, "ISO-8859-1 shows the degree sign"


def test_frozen_clock(qvrs, work, clock):
    """A clock that stands still, the monotonic one too, cannot hang a run:
    the beeps sleep."""
    got = run(qvrs, work, clock=clock.frozen(AT), timeout=20)
    assert (got.returncode, snapshot_set(work)[2]) == (0, "23.45")


def test_terminal_controls_stay_glyphs(qvrs, work, pty):
    """On a terminal (a pty) a setting's controls are glyphs too."""
    terminal = pty()
    proc = subprocess.Popen([qvrs], env=env_of(work, "stream:/x\x1b]2;T\x07", "C.UTF-8"), stdin=terminal.slave,
                            stdout=terminal.slave, stderr=terminal.slave, start_new_session=True)
    terminal.close_slave()
    assert e2e.wait_exit(proc, 30) == 1
    seen = b""
    while True:
        try:
            piece = os.read(terminal.master, 4096)
        except OSError:  # EIO: the run closed its end
            break
        if not piece:
            break
        seen += piece
    assert b"stream:/x" + LEFT + b"]2;T" + BULLET + b" nicht lesbar" in seen
    assert b"\x1b" not in seen


NOT_FOUND = "nicht gefunden: Namen und Pfad pr\x81fen"
SERIAL_REFUSALS = [
    ("{work}/absent", NOT_FOUND),
    ("/dev/null", "kein Terminal"),
    ("/dev/tty0:rts", "unbekannte Leitung (cts, dsr, dcd oder ri)"),
    ("", "kein Ger\x84t angegeben (serial:GER\x8eT[:cts|dsr|dcd|ri])"),
    ("/dev/ptmx", "keine Modemleitungen: ein Pseudo-Terminal oder ein Adapter ohne sie - serielle "
     "Schnittstellen (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) haben sie"),
]
GPIO_REFUSALS = [
    ("{work}/absent", NOT_FOUND),
    ("{work}/gpio.fifo", "kein GPIO-Chip"),  # not waited on
    ("/dev/null", "kein GPIO-Chip"),
    ("/dev/ptmx", "kein GPIO-Chip"),  # no ioctl reaches a terminal
    ("{work}", "kein GPIO-Chip"),
]


def refusals(qvrs, work, kind, table, suffix):
    """Sources that cannot serve are refused at once, before the banner:
    code 1 and the reason, nothing else."""
    os.mkfifo(os.path.join(work, "gpio.fifo"))
    wrong = []
    for setting, reason in table:
        setting = setting.format(work=work) + suffix
        got = run(qvrs, work, f"{kind}:{setting}", timeout=10)
        # the console's bytes in code page 437, as latin-1 names them here
        want = f"QV-RS: Sensorquelle {kind}:{setting} nicht lesbar: {reason}\r\n".encode("latin-1")
        if (got.returncode, got.stderr) != (1, want):
            wrong.append((setting, got.returncode, got.stderr))
    assert wrong == []
    assert not os.path.exists(os.path.join(work, "QV-RS.LOG"))


def test_serial_refusals(qvrs, work):
    refusals(qvrs, work, "serial", SERIAL_REFUSALS, "")


def test_gpio_refusals(qvrs, work):
    """A FIFO is not waited on, and no ioctl reaches a terminal or a device
    of another kind."""
    refusals(qvrs, work, "gpio", GPIO_REFUSALS, ":0")


def named_sources(listing):
    """The sources a listing names, "a, b:X, c:Y (...) oder d:Z": each one's
    name, or its prefix up to the first colon."""
    items = re.split(r", | oder ", re.sub(r"\s+", " ", listing).strip())
    return [re.match(r"[a-z0-9]+:?", item).group(0) for item in items]


def test_every_list_of_sources_is_the_table(qvrs, work):
    """--help, the unknown-source line and QV-RS(1) name the sources of the
    table that selects them (sensor_sources.cc), and no other."""
    with open(os.path.join(e2e.TOP, "logger", "sensor_sources.cc")) as f:
        table = re.search(r"kSourceKinds\[\] = \{(.*?)\n\};", f.read(), re.S).group(1)
    kinds = re.findall(r'^ *\{"([a-z0-9]+:?)",', table, re.M)
    assert len(kinds) >= 8, table
    usage = subprocess.run([qvrs, "--help"], capture_output=True, text=True, errors="replace").stdout
    listing = re.search(r"Sensorquelle: (.*?)\n  --version", usage, re.S).group(1)
    assert named_sources(listing) == kinds, usage
    said = run(qvrs, work, "bogus").stderr.decode("latin-1")
    assert named_sources(re.search(r"\(QVSENSOR: (.*)\)", said).group(1)) == kinds, said
    with open(os.path.join(e2e.TOP, "man", "QV-RS.1")) as f:
        page = f.read()
    documented = re.findall(r"^\.BI? ([a-z0-9]+:?)", page.split(".SH ENVIRONMENT")[1].split("\n.SH ")[0], re.M)
    assert [k for k in dict.fromkeys(documented) if k in kinds] == kinds, documented


def test_refused_sources(qvrs, work):
    got = run(qvrs, work, f"stream:{work}/absent")
    assert got.returncode != 0 and f"stream:{work}/absent".encode() in got.stderr
    assert got.stdout == b"" and os.listdir(work) == []
    env = env_of(work)
    del env["QVSENSOR"]
    got = subprocess.run([qvrs], env=env, capture_output=True, stdin=subprocess.DEVNULL)
    if got.returncode == 0:
        pytest.skip("this kernel permits port I/O, and the game port's run went through")
    assert b"Sensorquelle gameport" in got.stderr and b"Kalvarin" not in got.stderr, got.stderr
    assert os.listdir(work) == [], "the game port is refused before anything is written"


def tty_stream(qvrs, data, pty, end):
    """A run fed 0x13 (high) and 0x03 (low) through a pseudo terminal, which
    a terminal in cooked mode would take as XOFF and as Ctrl-C. end is how
    it ends: "done" (all samples sent), "break" (a Ctrl-C halfway) or
    "term" (a SIGTERM halfway). Its exit code and whether the terminal got
    its own settings back."""
    terminal = pty()
    master, slave = terminal.master, terminal.slave
    before = termios.tcgetattr(slave)
    proc = subprocess.Popen([qvrs], env=env_of(data, "stream:" + os.ttyname(slave)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    # Samples sent before raw mode would be read as cooked input.
    if not e2e.until(lambda: not termios.tcgetattr(slave)[3] & termios.ICANON):
        e2e.fixture_failed("the run never put the terminal in raw mode")
    reading = (b"\x13" * 500 + b"\x03" * 500) * 100  # a wave of a hundred periods

    def send(readings):
        for _ in range(readings):
            view = memoryview(reading)
            while view:
                view = view[os.write(master, view):]
    send(2)
    if end == "break":
        proc.send_signal(signal.SIGINT)
    elif end == "term":
        proc.send_signal(signal.SIGTERM)
    else:
        send(3)
    code = e2e.wait_exit(proc, 60)
    return code, termios.tcgetattr(slave) == before


def test_tty_stream(qvrs, work, pty):
    """A stream on a terminal: raw mode for the run, every byte a sample,
    and the terminal's own settings given back however the run ends."""
    assert tty_stream(qvrs, work, pty, "done") == (0, True)
    assert snapshot_set(work)[2] == "38.30"
    assert tty_stream(qvrs, work, pty, "break") == (255, True)
    assert tty_stream(qvrs, work, pty, "term") == (-signal.SIGTERM, True)


def test_stall_30s(qvrs, work, spawn):
    """A stream that sends nothing for 30 seconds has ended: 100, and the
    console says so."""
    fifo = os.path.join(work, "stall.fifo")
    os.mkfifo(fifo)
    proc = spawn([qvrs], env=env_of(work, "stream:" + fifo), stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE)
    with e2e.fifo_writer(fifo) as writer:
        writer.write(bytes(1000))
        assert e2e.wait_exit(proc, 40) == 100
        assert e2e.is_runtime_error(100, proc.stdout.read())
        said = f"Sensorquelle stream:{fifo} sendet seit 30 Sekunden nichts: den Schreiber pr\x81fen"
        assert said.encode("latin-1") in proc.stderr.read()


def test_missing_directory(qvrs, work, clock):
    missing = os.path.join(work, "missing")
    got = run(qvrs, missing, clock=clock.at(AT))
    assert got.returncode == 105
    assert e2e.is_runtime_error(105, got.stdout)
    said = f"Datenverzeichnis {missing} nicht gefunden: mit mkdir -p {missing} anlegen\r\n"
    assert got.stderr == BANNER + said.encode() + REPORT
    assert not os.path.exists(missing)


def test_read_only_snapshot(qvrs, work, clock, nobody):
    """A read-only value snapshot, as an unprivileged user: 5, with the log
    and the snapshots before it written."""
    value = os.path.join(work, "QV-WERT.DAT")
    feed(value, b"12.34")
    os.chown(work, 65534, 65534)
    os.chown(value, 65534, 65534)
    os.chmod(value, 0o444)
    got = run(qvrs, work, clock=clock.at(AT), prefix=nobody)
    assert got.returncode == 5
    assert got.stderr == BANNER + REPORT + CONFIRM + e2e.named("QV-WERT.DAT", 5)
    assert e2e.is_runtime_error(5, got.stdout)
    assert snapshot_set(work) == ("05.03.2026", "09:07:02", "12.34")
    assert log_of(work) == RECORD


def test_full_disk(qvrs, work, clock, full_tmpfs):
    d = full_tmpfs(os.path.join(work, "full"), 16)
    got = run(qvrs, d, clock=clock.at(AT))
    assert got.returncode == 101
    assert got.stderr == BANNER + REPORT + e2e.named("QV-RS.LOG", 101)
    assert not os.path.exists(os.path.join(d, "QV-DATM.DAT"))


OLD_SET = ("05.03.2026", "09:07:02", "-9999.00")
NEW_SET = ("06.03.2026", "10:08:03", "23.45")


def old_set(qvrs, d, clock):
    """A run's snapshots to rewrite; the next run's clock."""
    run(qvrs, d, "sim:-9000", clock=clock.at(AT))
    if snapshot_set(d) != OLD_SET:
        e2e.fixture_failed(f"the first run's snapshots: {snapshot_set(d)}")
    return clock.at("2026-03-06 10:08:03")


def test_snapshots_on_a_full_disk(qvrs, work, clock, tmpfs):
    d = tmpfs(os.path.join(work, "full"), 64)
    next_clock = old_set(qvrs, d, clock)
    fill(d)
    got = run(qvrs, d, clock=next_clock)
    assert got.returncode == 0, got.stderr
    assert snapshot_set(d) == NEW_SET, "a new file found no room: the old ones take the text"
    assert [name for name in os.listdir(d) if name.startswith(".")] == []


def test_snapshot_failures(qvrs, work, clock):
    """Each write, sync and rename of each snapshot's new file failing: no
    snapshot is ever empty or torn, no new file is left, and a failure ends
    the run with its message; one for room puts the new text in place."""
    wrong = []
    trace = os.path.join(work, "trace")
    data = os.path.join(work, "data")
    os.mkdir(data)
    for name in SNAPSHOTS:
        for fault in ("write:error=ENOSPC", "write:error=EFBIG", "write:error=EIO", "fsync:error=EIO",
                      "renameat:error=EIO"):
            next_clock = old_set(qvrs, data, clock)
            # The clock goes to the logger alone, through env, not to strace;
            # a sanitized build's leak check cannot run under ptrace.
            asan = os.environ.get("ASAN_OPTIONS")
            asan = (asan + ":" if asan else "") + "detect_leaks=0"
            # Its writes by the file's path, its rename by the stage's handle
            # that it comes from: the snapshot's own is the how-manieth.
            staged = f".QV-RS.neu/{name}"
            if fault.startswith("renameat"):
                fault += f":when={SNAPSHOTS.index(name) + 1}"
            got = subprocess.run(["strace", "-qq", "-o", trace, "-P", os.path.join(data, staged),
                                  "-P", os.path.join(data, ".QV-RS.neu"),
                                  "-e", "trace=write,fsync,renameat", "-e", "inject=" + fault, "env"]
                                 + [f"{k}={v}" for k, v in next_clock.items()]
                                 + [f"ASAN_OPTIONS={asan}", qvrs], env=env_of(data),
                                 capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
            now = snapshot_set(data)
            for i in range(3):
                if now[i] not in (OLD_SET[i], NEW_SET[i]):
                    wrong.append((name, fault, now))
            if [left for left in os.listdir(data) if left.startswith(".")]:
                wrong.append((name, fault, os.listdir(data)))
            if b"INJECTED" in e2e.read_text(trace, b""):
                if "ENOSPC" in fault or "EFBIG" in fault:  # no room, as the program counts it
                    if got.returncode != 0 or now != NEW_SET:
                        wrong.append((name, fault, got.returncode, now))
                elif got.returncode == 0 or not e2e.is_runtime_error(got.returncode, got.stdout):
                    wrong.append((name, fault, got.returncode, got.stdout))
            else:
                wrong.append((name, fault, "not injected", got.returncode))
    assert wrong == []


def test_short_stream(qvrs, work, clock):
    """A stream that ends before five readings: 100, and the log as the
    opening left it (cut at its Ctrl-Z), no record."""
    feed(os.path.join(work, "QV-RS.LOG"), b"old\r\n\x1a")
    feed(os.path.join(work, "short.bin"), bytes(300000))
    got = run(qvrs, work, f"stream:{work}/short.bin", clock=clock.at(AT))
    assert got.returncode == 100
    assert e2e.is_runtime_error(100, got.stdout)
    said = f"Sensorquelle stream:{work}/short.bin vor 500000 Proben zu Ende: ein Lauf braucht so viele\r\n"
    assert got.stderr == BANNER + said.encode()
    assert log_of(work) == b"old\r\n"


def test_concurrent_runs(qvrs, work, clock):
    """100 runs at once into a log that does not exist yet: 100 whole
    records, and a reader that takes the directory's lock shared sees one
    run's snapshots."""
    runs = []
    for i in range(100):
        s = i % 60
        runs.append(subprocess.Popen([qvrs], env=env_of(work, f"sim:{s}", **clock.at(f"2026-03-05 09:07:{s:02d}")),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))
    # The reads begin with the first snapshot, however long a busy machine
    # takes to get there, so that none is wasted on a missing file.
    e2e.until(lambda: os.path.exists(os.path.join(work, "QV-WERT.DAT")), 30, 0.01)
    torn = 0
    for _ in range(200):
        got = subprocess.run(["flock", "-s", work, "sh", "-c", 'cat "$1/QV-ZEIT.DAT"; echo; cat "$1/QV-WERT.DAT"',
                              "sh", work], capture_output=True, text=True).stdout
        when, _, value = got.partition("\n")
        if len(when) != 8 or value.split(".")[0] != str(int(when[6:8])):
            torn += 1
    codes = [proc.wait(timeout=120) for proc in runs]
    assert codes == [0] * 100
    log = log_of(work)
    assert len(e2e.RECORD_LINE.findall(log)) == 100 and len(log) == 7000, "100 whole records and nothing else"
    assert torn == 0, "a reader with the directory's lock never sees two runs' snapshots"


def test_closed_descriptors(qvrs, work, clock):
    """Closed standard descriptors: the files hold only their own bytes,
    and a run-time error's message goes nowhere."""
    got = run(qvrs, work, clock=clock.at(AT), stdin=None, stdout=None, stderr=None,
              preexec_fn=e2e.closing(0, 1, 2))
    assert got.returncode == 0
    assert log_of(work) == RECORD
    assert snapshot_set(work)[2] == "23.45"
    os.remove(os.path.join(work, "QV-ZEIT.DAT"))
    os.mkdir(os.path.join(work, "QV-ZEIT.DAT"))  # a snapshot that cannot be written
    got = run(qvrs, work, clock=clock.at(AT), stdout=None, stderr=None, preexec_fn=e2e.closing(1, 2))
    assert got.returncode == 5
    assert log_of(work) == RECORD * 2
    assert snapshot_set(work)[0] == "05.03.2026"


def test_planted_files(qvrs, work, clock, nobody):
    """A link or a FIFO planted at each data name by another user, in a
    directory that user may write (not sticky, so the kernel's link
    protection does not apply): a root run neither follows, waits on nor
    empties it; 105 at the log, 5 at a snapshot."""
    d = os.path.join(work, "planted")
    os.mkdir(d)
    os.chmod(d, 0o777)
    secret = os.path.join(work, "secret")
    feed(secret, b"root only")
    os.chmod(secret, 0o600)
    wrong = []
    for name in ("QV-RS.LOG",) + SNAPSHOTS:
        want = 105 if name == "QV-RS.LOG" else 5
        for plant in (["ln", "-s", secret], ["mkfifo"]):
            for old in os.listdir(d):
                os.remove(os.path.join(d, old))
            subprocess.run(nobody + plant + [os.path.join(d, name)], check=True)
            got = run(qvrs, d, clock=clock.at(AT), timeout=20, stderr=subprocess.DEVNULL)
            if (got.returncode != want or e2e.read_text(secret) != b"root only"
                    or not e2e.is_runtime_error(want, got.stdout)):
                wrong.append((name, plant[0], got.returncode, e2e.read_text(secret)))
    assert wrong == []


def test_sigterm_at_random(qvrs, work, clock):
    """SIGTERM at random moments of 200 runs, each with its own time and
    value: the log holds whole records only, and the snapshots are always
    one run's set (that of a record in the log), none of them empty."""
    timed = os.path.join(work, "timed")
    os.mkdir(timed)
    # The moments spread over a whole run's length, measured here (an
    # emulated run takes several times a native one).
    started = time.monotonic()
    run(qvrs, timed, "sim:20")
    length = time.monotonic() - started
    d = os.path.join(work, "terminated")
    os.mkdir(d)
    mixed = []
    for i in range(1, 201):
        when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(1772668800 + 60 * i))  # 2026-03-05 00:00 UTC on
        proc = subprocess.Popen([qvrs], env=env_of(d, f"sim:{10 + i % 80}.{i % 10}5", TZ="UTC", **clock.at(when)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, length))
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        # A logger the signal ends skips the clock library's clean-up, and
        # one ended between its two removals leaves a segment that makes a
        # later process of the same id fail at its start.
        for left in (f"/dev/shm/faketime_shm_{proc.pid}", f"/dev/shm/sem.faketime_sem_{proc.pid}"):
            if os.path.exists(left):
                os.remove(left)
        now = snapshot_set(d)
        if now == ("", "", ""):
            continue
        sets = {(line[7:17].decode(), line[33:41].decode(), line[60:66].decode().strip())
                for line in log_of(d).split(b"\r\n") if line}
        if now not in sets:
            mixed.append((i, now))
    log = log_of(d)
    assert len(e2e.RECORD_LINE.findall(log)) * 70 == len(log), "only whole records"
    assert mixed == [], "the snapshots are always one run's set, none empty"


def test_no_dev_null(qvrs, work, clock):
    """No /dev/null (a bare container) and the descriptors closed: the
    console goes nowhere, the log holds only its record."""
    if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("a mount namespace is refused here")
    # 99 says the namespace's /dev still had its null device
    got = subprocess.run(["unshare", "-m", "sh", "-c",
                          'mount -t tmpfs tmpfs /dev && [ ! -e /dev/null ] || exit 99; exec env "$@" 0<&- 1>&- 2>&-',
                          "sh"] + clock.assignments(AT) + [qvrs], env=env_of(work), timeout=60)
    if got.returncode == 99:
        e2e.fixture_failed("the mount namespace did not hide /dev")
    assert got.returncode == 0
    assert log_of(work) == RECORD


def test_file_size_limit(qvrs, work, clock):
    """A file-size limit at each byte of the record: the record goes in whole
    or not at all, and the run ends with 101 and its message."""
    torn = []
    log = os.path.join(work, "QV-RS.LOG")
    for extra in range(71):
        feed(log, RECORD)
        got = run(qvrs, work, clock=clock.at(AT), prefix=["prlimit", f"--fsize={70 + extra}"],
                  stderr=subprocess.DEVNULL)
        size = os.path.getsize(log)
        if extra < 70:
            if (got.returncode, size) != (101, 70) or not e2e.is_runtime_error(101, got.stdout):
                torn.append((extra, got.returncode, size))
        elif (got.returncode, size) != (0, 140):
            torn.append((extra, got.returncode, size))
    assert torn == []


def test_sigint_ignored(qvrs, work, spawn):
    """SIGINT ignored by the parent stays ignored."""
    fifo = os.path.join(work, "ignored.fifo")
    os.mkfifo(fifo)
    proc = spawn([qvrs], env=env_of(work, "stream:" + fifo), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    with e2e.fifo_writer(fifo) as writer:
        proc.send_signal(signal.SIGINT)  # an ignored signal is dropped as it is sent
        writer.write(sample_pattern(500000))
    assert e2e.wait_exit(proc, 20) == 0
    assert log_of(work).count(b"Temperatur") == 1


def test_locked_log_break(qvrs, work, spawn):
    """A log locked by another process, then Ctrl-C: 255 at once, acted on
    behind the next line, the log unchanged."""
    log = os.path.join(work, "QV-RS.LOG")
    feed(log, b"old\r\n")
    holder = e2e.hold_lock(spawn, log)
    proc = spawn([qvrs], env=env_of(work), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert e2e.has_open(proc.pid, log), "the opening waits"
    proc.send_signal(signal.SIGINT)
    assert e2e.wait_exit(proc, 1) == 255, "255 within a second"
    assert proc.stderr.read() == BANNER + b"Temperatur:  23.45\xf8C\r\n^C\r\n"
    assert proc.stdout.read() == b"", "no run-time error message"
    assert log_of(work) == b"old\r\n"
    holder.kill()


def test_record_lock_break(qvrs, work, spawn):
    """The lock for the record held, then Ctrl-C: the run ends right there."""
    log = os.path.join(work, "QV-RS.LOG")
    feed(log, b"old\r\n")
    fifo = os.path.join(work, "rec.fifo")
    os.mkfifo(fifo)
    err = open(os.path.join(work, "err"), "w+b")
    proc = spawn([qvrs], env=env_of(work, "stream:" + fifo), stdout=subprocess.DEVNULL, stderr=err)
    with e2e.fifo_writer(fifo) as writer:
        # The log is opened right after the banner; once that is done,
        # another process takes the lock.
        if not e2e.has_open(proc.pid, log):
            e2e.fixture_failed("the run did not open the log")
        holder = e2e.hold_lock(spawn, log)
        writer.write(sample_pattern(500000))
    if not e2e.until(lambda: b"Uhrzeit: " in e2e.read_text(err.name)):
        e2e.fixture_failed("the run did not show its report")  # measured: the record's turn comes
    proc.send_signal(signal.SIGINT)
    assert e2e.wait_exit(proc, 1) == 255, "255 within a second"
    said = e2e.read_text(err.name)
    assert said.endswith(b"^C\r\n") and b"Uhrzeit: " in said and b"Logeintrag" not in said, "^C behind the report"
    assert log_of(work) == b"old\r\n"
    holder.kill()


def test_archive_during_run(qvrs, work, clock, spawn):
    """The README's archive recipe while a run is in the middle of its
    measurement: the archive keeps every old record, the record goes to a
    new log."""
    feed(os.path.join(work, "QV-RS.LOG"), RECORD)
    fifo = os.path.join(work, "archive.fifo")
    os.mkfifo(fifo)
    proc = spawn([qvrs], env=env_of(work, "stream:" + fifo, **clock.at(AT)), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    with e2e.fifo_writer(fifo) as writer:
        writer.write(bytes(200000))
        subprocess.run(["sh", "-c", 'mkdir -p archiv && flock QV-RS.LOG mv -n QV-RS.LOG '
                        '"archiv/QV-RS-$(date +%Y%m%d-%H%M%S).LOG"'], cwd=work, check=True)
        writer.write(bytes(300000))
    assert e2e.wait_exit(proc, 20) == 0
    archived = glob.glob(os.path.join(work, "archiv", "QV-RS-*.LOG"))
    assert len(archived) == 1 and e2e.read_text(archived[0]) == RECORD
    log = log_of(work)
    assert log.count(b"\n") == 1 and b"Temperatur: -9999.00" in log, "the record is in a new log"


def test_stalled_fifo_break(qvrs, work, spawn):
    """A FIFO stream that stalls, then Ctrl-C: 255 at once, ^C behind the
    banner, nothing appended."""
    fifo = os.path.join(work, "stall.fifo")
    os.mkfifo(fifo)
    proc = spawn([qvrs], env=env_of(work, "stream:" + fifo), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with e2e.fifo_writer(fifo) as writer:
        writer.write(sample_pattern(1000))
        if not e2e.has_open(proc.pid, os.path.join(work, "QV-RS.LOG")):
            e2e.fixture_failed("the run did not open the log")
        proc.send_signal(signal.SIGINT)
        assert e2e.wait_exit(proc, 1) == 255, "255 within a second"
    assert proc.stderr.read() == BANNER + b"^C\r\n"
    assert log_of(work) == b"" and os.path.exists(os.path.join(work, "QV-RS.LOG")), "the log created empty"


def test_fifo_without_writer_break(qvrs, work, spawn):
    """A FIFO without writer, then Ctrl-C: 255 before the banner, nothing
    written."""
    fifo = os.path.join(work, "nowriter.fifo")
    os.mkfifo(fifo)
    d = os.path.join(work, "data")
    os.mkdir(d)
    proc = spawn([qvrs], env=env_of(d, "stream:" + fifo), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if not e2e.has_open(proc.pid, fifo):
        e2e.fixture_failed("the run did not open the FIFO")
    proc.send_signal(signal.SIGINT)
    assert e2e.wait_exit(proc, 1) == 255, "255 within a second"
    assert proc.stderr.read() == b"^C\r\n"
    assert os.listdir(d) == []


def test_break_at_random(qvrs, work, spawn):
    """Ctrl-C at random moments of runs fed slowly from a pipe: each ends
    with 255 and ^C, or completes; the log holds whole records only."""
    bad = []
    for i in range(12):
        err = open(os.path.join(work, f"err.{i}"), "w+b")
        proc = spawn([qvrs], env=env_of(work, "stream:-"), stdin=subprocess.PIPE,
                     stdout=subprocess.DEVNULL, stderr=err)
        # a moment after the program has begun (a signal before its first
        # instruction cannot be caught by any program)
        e2e.until(lambda: os.path.getsize(err.name) > 0, 2, 0.02)
        moment = time.monotonic() + random.uniform(0, 0.7)
        try:
            for _ in range(25):
                proc.stdin.write(sample_pattern(20000))
                proc.stdin.flush()
                if moment is not None and time.monotonic() >= moment:
                    proc.send_signal(signal.SIGINT)
                    moment = None
                time.sleep(0.02)
        except BrokenPipeError:
            pass
        if moment is not None:
            proc.send_signal(signal.SIGINT)
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        code = e2e.wait_exit(proc, 10)
        if code == 255:
            if not e2e.ends_in_ctrl_c(e2e.read_text(err.name)):
                bad.append((i, "no ^C"))
        elif code != 0:
            bad.append((i, code))
    assert bad == []
    log = log_of(work)
    assert len(e2e.RECORD_LINE.findall(log)) * 70 == len(log), "whole records only"


def test_logic_analyzer_streams(qvrs, work):
    """Logic-analyzer streams through a pipe from sigrok's demo driver,
    which fills the lowest bits of each sample with its pattern whichever
    channels are enabled (incremental: bit n changes every 2^n samples) and
    writes two bytes a sample for more than eight channels (each byte of
    sixteen counts on its own). Bit 4 of all
    eight is a wave of 32 samples a period, half high; a lone channel's
    capture holds nothing at bit 4, and at bit 0 a level that changes every
    sample, which is no wave: a failed reading that says so."""
    e2e.needs("sigrok-cli")
    demo = ["--channel-group", "Logic", "--config", "pattern=incremental", "--samples", "500000",
            "-O", "binary"]
    noise = "zeigte in 5 von 5 Messungen keine Welle, nur Rauschen".encode()
    cases = [  # the analyzer's device and channels, the source, the value, a line
        (["-d", "demo:analog_channels=0"], "stream:-", "38.30", b""),
        (["-d", "demo:analog_channels=0", "--channels", "D0"], "stream:-", "-9999.00", b"immer auf 0"),
        (["-d", "demo:analog_channels=0", "--channels", "D0"], "stream8:0:-", "-9999.00", noise),
        (["-d", "demo:analog_channels=0:logic_channels=16"], "stream16:12:-", "38.30", b""),
    ]
    wrong = []
    for device, source, value, line in cases:
        analyzer = subprocess.Popen(["sigrok-cli", *device, *demo], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        got = run(qvrs, work, source, stdin=analyzer.stdout)
        analyzer.stdout.close()
        analyzer.wait(timeout=60)
        if (got.returncode, snapshot_set(work)[2], line in got.stderr) != (0, value, True):
            wrong.append((device, source, got.returncode, snapshot_set(work)[2], got.stderr[-160:]))
    assert wrong == []


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))


# A reader of the value snapshot that takes no lock, as a status bar does:
# it counts its reads and prints every text that is none of the allowed.
UNLOCKED_READER = r"""
import os, sys
path, stop, allowed = sys.argv[1], sys.argv[2], set(sys.argv[3:])
reads, seen = 0, set()
while not os.path.exists(stop):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except FileNotFoundError:
        continue
    reads += 1
    if text not in allowed:
        seen.add(text)
print(reads, sorted(seen))
"""


def test_snapshots_are_replaced_whole(qvrs, work):
    """Runs that write a short and a long value by turns, a reader that
    takes no lock, and runs killed at random moments: each snapshot is the
    old text or the new one, never a mix, and a killed run's new file goes
    with the next run."""
    values = {"sim:5": "5.00", "sim:-9999": "-9999.00"}
    stop = os.path.join(work, "stop")
    reader = subprocess.Popen([sys.executable, "-c", UNLOCKED_READER, os.path.join(work, "QV-WERT.DAT"), stop,
                               *values.values()], stdout=subprocess.PIPE, text=True)
    try:
        for i in range(400):
            run(qvrs, work, list(values)[i % 2], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        open(stop, "w").close()
    reads, seen = reader.communicate(timeout=60)[0].split(" ", 1)
    if int(reads) < 1000:
        e2e.fixture_failed(f"the reader read only {reads} times")
    assert seen.strip() == "[]", "mixed texts read"
    wrong = []
    for i in range(200):
        proc = subprocess.Popen([qvrs], env=env_of(work, list(values)[i % 2]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, 0.015))
        proc.kill()
        proc.wait()
        now = snapshot_set(work)[2]
        if now not in values.values():
            wrong.append((i, now, sorted(os.listdir(work))))
    assert wrong == []
    run(qvrs, work)
    assert [name for name in os.listdir(work) if name.startswith(".")] == []


def test_descriptor_limits(qvrs, work):
    """Runs with 4 to 7 descriptors: one that cannot finish says the real
    cause and leaves no log or lock file that it made; one with enough
    records (without a lock file where it has a handle for the log but none
    beside it)."""
    if os.environ.get("QV_SANITIZED") == "1":
        pytest.skip("the sanitizers' runtimes need descriptors of their own")
    no_handle = "QV-RS.LOG nicht ge\x94ffnet: zu viele offene Dateien\r\n".encode("latin-1")
    # the directory is reached component by component: two handles at once
    no_dir = "Datenverzeichnis nicht ge\x94ffnet: zu viele offene Dateien\r\n".encode("latin-1")
    cases = [  # limit, what is there, code, the line, the files after
        (4, (), 105, no_dir, []),
        (5, (), 0, b"", ["QV-DATM.DAT", "QV-RS.LOG", "QV-WERT.DAT", "QV-ZEIT.DAT"]),
        (6, (), 0, b"", ["QV-DATM.DAT", "QV-RS.LCK", "QV-RS.LOG", "QV-WERT.DAT", "QV-ZEIT.DAT"]),
        (4, ("QV-RS.LOG", "QV-RS.LCK"), 105, no_dir, ["QV-RS.LCK", "QV-RS.LOG"]),
        # the lock file is passed over where no handle is left for it
        (5, ("QV-RS.LOG", "QV-RS.LCK"), 0, b"",
         ["QV-DATM.DAT", "QV-RS.LCK", "QV-RS.LOG", "QV-WERT.DAT", "QV-ZEIT.DAT"]),
        # where the log's write lock needs a handle of its own while the
        # snapshots are replaced, it has one, or gives way: both record
        (6, ("QV-RS.LOG", "QV-RS.LCK"), 0, b"",
         ["QV-DATM.DAT", "QV-RS.LCK", "QV-RS.LOG", "QV-WERT.DAT", "QV-ZEIT.DAT"]),
        (7, ("QV-RS.LOG", "QV-RS.LCK"), 0, b"",
         ["QV-DATM.DAT", "QV-RS.LCK", "QV-RS.LOG", "QV-WERT.DAT", "QV-ZEIT.DAT"]),
    ]
    wrong = []
    for limit, there, code, line, after in cases:
        data = os.path.join(work, f"d{limit}-{len(there)}")
        os.mkdir(data)
        for name in there:
            feed(os.path.join(data, name), b"")
        got = run(qvrs, data, prefix=["prlimit", f"--nofile={limit}"])
        said = (got.returncode, line in got.stderr, sorted(os.listdir(data)))
        if said != (code, True, after) or (code != 0 and not e2e.is_runtime_error(code, got.stdout)):
            wrong.append((limit, there, said, got.stderr))
    assert wrong == []
