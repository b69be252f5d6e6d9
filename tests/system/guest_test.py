#!/usr/bin/env python3
"""One package's life inside the booted test machine, as root: installs
the package, runs the service on the machine's main source, with and
without node_exporter, fires the timer, samples a serial port's CTS and a
simulated GPIO line (gpio-sim) and several instances of the template, and
upgrades, removes and purges the package. On amd64 the main source is the
game port (a UART in loopback at 0x201, see square_wave.cc), and the
README's cron line, two USB serial adapters and the upgrade from the last
package before the writers' lock file are tried too. arm64 has no game
port: its main source is the simulated sensor, and its waves are slower,
for the slower emulation.

The cases run in the order written, each on what the ones before it left
(its docstring's "Leaves:" says what that is); a failing case does not
stop the later ones. Every check prints one line. Every reading of a wave
is judged by what was measured of the wave and the machine in its run
(reading_judge.py), and at the end each source's count of readings and
of those excused.

Usage: guest_test.py SHARE   (the host's directory with the packages, the
helpers and the README's recipes)
"""
import glob
import os
import re
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from reading_judge import EDGE_BOUND, FAILED_BELOW, SAMPLED_BOUND, Drawn, Tally, Twin, jitter_spread, judge, \
    sampled_disturbances

SHARE = sys.argv[1] if len(sys.argv) > 1 else "/mnt/share"
DATA = "/var/lib/qv-rs"
PROBE = "/tmp/qv-probe"  # the manual recipe's scratch directory
DROPINS = "/etc/systemd/system/qv-rs.service.d"
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
AMD64 = ARCH == "amd64"


def waves():
    """The waves' speeds the host chose for its CPUs (the share's file
    "waves", a line "NAME HZ" each): the game port's, and the serial and
    GPIO lines'."""
    with open(f"{SHARE}/waves") as f:
        return {name: hz for name, hz in (line.split() for line in f if line.strip())}


WAVES = waves()
HZ = WAVES["line"]
MAIN = "the game port" if AMD64 else "the simulated sensor"
# What the wave reports it drew (square_wave's REPORT file), and what the
# twin line's recorder saw (twin_recorder's).
DRAWN = "/run/qv-wave-drawn"
STOP_MS = 1100  # how long the host stops the emulation inside a reading
TWIN_SEEN = "/run/qv-twin-seen"
# The simulated chip's line that the logger reads, and its twin, which
# the wave sets right after it for the recorder.
LINE, TWIN = 17, 18
# The sources' readings judged so far.
TALLY = Tally()
EDGES = "the GPIO line from its edges"
SERIAL = "the serial port's CTS"


def package(version):
    return glob.glob(f"{SHARE}/{version}/qv-rs_*.deb")[0]


def sh(command):
    """A shell command's exit code and its output (both streams), stripped.
    The output goes through a file, not a pipe: a daemon that a command
    starts (dpkg starting node_exporter) may keep a pipe open for ever."""
    with tempfile.TemporaryFile() as said:
        code = subprocess.run(command, shell=True, stdin=subprocess.DEVNULL, stdout=said,
                              stderr=subprocess.STDOUT).returncode
        said.seek(0)
        return code, said.read().decode("utf-8", "replace").strip()


def out(command):
    return sh(command)[1]


def prop(unit, name):
    return out(f"systemctl show -p {name} --value {unit}")


def records(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"Temperatur")
    except OSError:
        return 0


def text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError as e:
        return str(e)


def value(path=f"{DATA}/QV-WERT.DAT"):
    return text(path)


def metric(name):
    for line in out("curl -s localhost:9100/metrics").splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == name:
            return parts[1]
    return ""


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content)


def sensor_dropin(name, setting):
    """A drop-in of the service that sets its source; systemd reloaded."""
    write(f"{DROPINS}/{name}.conf", f"[Service]\nEnvironment=QVSENSOR={setting}\n")
    sh("systemctl daemon-reload")


def remove(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)
    sh("systemctl daemon-reload")


def has_open(pid, path):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def holds_line(pid):
    """Whether the process holds a GPIO line request."""
    try:
        return any("gpio-line" in os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def until(ready, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)
    return True


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[1:4] != b"PNG":
        return f"{path} is no PNG: {head!r}"
    return f"{int.from_bytes(head[16:20], 'big')} x {int.from_bytes(head[20:24], 'big')}"


def installed_version():
    return out("dpkg-query -W -f '${Version}' qv-rs")


def recipe(name):
    """A README recipe as pasted; its exit code."""
    return subprocess.run(["bash", "-e", f"{SHARE}/recipe-{name}.sh"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def man_examples(page, block):
    """The block-th .nf block of an installed manual page's EXAMPLES, as a
    shell reads it."""
    text = out(f"zcat /usr/share/man/man1/{page}.1.gz")
    blocks = text.split(".SH EXAMPLES\n", 1)[1].split(".SH ", 1)[0].split(".nf\n")[1:]
    return blocks[block - 1].split(".fi\n", 1)[0].replace("\\-", "-").replace("\\e", "\\")


def exposure(unit):
    found = re.search(r"Overall exposure level for \S+: (\S+)", out(f"systemd-analyze security {unit}"))
    return found.group(1) if found else ""


def run_cpu(setting, data="/root/timing", said=None):
    """The CPU time (user and system) of a whole direct run on that source,
    in s; its console's lines go into the list said, when given."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run(["QV-RS"], env=dict(os.environ, QVPFAD=data, QVSENSOR=setting), capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if said is not None:  # the console's own lines are in code page 437
        said.extend(run.stdout.decode("cp437", "replace").splitlines())
        said.extend(run.stderr.decode("utf-8", "replace").splitlines())
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


def journal_cursor():
    """Where the journal stands now, for failure_said."""
    found = re.search(r"^-- cursor: (.*)$", out("journalctl -n 1 -o cat --show-cursor"), re.M)
    return found.group(1) if found else ""


def failure_said(cursor):
    """What a run since the journal's cursor said of its failed readings,
    where the journal has it (a service's run; a direct run's line is its
    own output)."""
    said = [line for line in out(f"journalctl -o cat --no-pager --after-cursor='{cursor}'").splitlines()
            if "Kein Messwert" in line]
    return said[-1] if said else "(nothing in the journal)"


def measured(setting):
    """A direct run's CPU time, and why a reading failed if one did, as text."""
    said = []
    spent = run_cpu(setting, said=said)
    why = [line.strip() for line in said if "Messungen" in line]
    return f"CPU {spent * 1000:.0f} ms" + "".join(f"; {line}" for line in why)


def run_ms(setting, data="/root/timing"):
    """How long a direct run on that source takes, in ms."""
    started = time.monotonic()
    subprocess.run(["QV-RS"], env=dict(os.environ, QVPFAD=data, QVSENSOR=setting),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - started) * 1000


def number(got):
    try:
        return float(got)
    except ValueError:
        return float("nan")


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        proc.wait()


class Counts:
    passed = 0
    failed = 0


class PackageLife(unittest.TestCase):
    """The cases, in the order they run."""

    wave = None
    recorder = None  # the twin line's, while a wave with a twin is drawn
    line = []  # the wave's line as wave_reader samples it
    windows = {}  # a sampled source's window in ms, by its setting
    excuse = ""  # what excused the last reading judged, if it was
    sim_ms = 0
    asks = 0  # asks to the host so far

    # --- checks: each prints its line; a failed one fails the case at its
    # end, and the case's later checks still run
    def ok(self, name):
        Counts.passed += 1
        print(f"ok: {name}", flush=True)

    def bad(self, name):
        Counts.failed += 1
        print(f"FAIL: {name}", flush=True)
        self.failures.append(name)

    def check(self, name, want, got):
        if want == got:
            self.ok(name)
        else:
            self.bad(f"{name} (expected '{want}', got '{got}')")

    def truly(self, name, condition, shown=""):
        if condition:
            self.ok(name)
        else:
            self.bad(f"{name}{': ' + shown if shown else ''}")

    def within(self, name, got, low, high):
        try:
            inside = low <= float(got) <= high
        except ValueError:
            inside = False
        if inside:
            self.ok(f"{name}: {got}")
        else:
            self.bad(f"{name}: {got}, not within {low} to {high}")

    def fixture_failed(self, what):
        """What the rest of the case relies on did not take effect: the case
        stops here, failed."""
        self.bad("fixture: " + what)
        self.stopped = True
        raise self.failureException("the case cannot go on: " + what)

    def setUp(self):
        self.failures = []
        self.stopped = False
        print(f"--- {self._testMethodName[5:].replace('_', ' ')} ({time.strftime('%T')})", flush=True)

    def tearDown(self):
        leaves = (self._testMethodDoc or "").split("Leaves:")
        if len(leaves) > 1:
            print("  leaves:", " ".join(leaves[1].split()), flush=True)
        if self.failures and not self.stopped:
            self.fail(f"{len(self.failures)} checks failed")

    # --- the sources the service reads
    def wave_on(self, *args, line, quiet=False, twin=None, disturbed=None):
        """square_wave ARGS... draws the sensor's wave from now on, until the
        case ends, and reports what it drew into DRAWN when asked (quiet: its
        complaints dropped). twin: the pull file of the chip's twin line,
        which the wave then sets too and the recorder watches. disturbed:
        the wave's disturbances (SQUARE_WAVE_JITTER_US, …) and their
        values."""
        self.wave = subprocess.Popen([f"{SHARE}/square_wave"] + list(args) + [DRAWN] + ([twin] if twin else []),
                                     stderr=subprocess.DEVNULL if quiet else None,
                                     env=dict(os.environ, **(disturbed or {})))
        self.line = line
        self.addCleanup(stop, self.wave)
        self.recorder = None
        if twin:
            self.recorder = subprocess.Popen([f"{SHARE}/twin_recorder", "/dev/gpiochip0", str(TWIN), TWIN_SEEN],
                                             stdout=subprocess.PIPE, text=True)
            self.addCleanup(stop, self.recorder)
            # A busy machine may take seconds to start it; a mark before it
            # heeds them would end it.
            if not select.select([self.recorder.stdout], [], [], 60)[0] or \
                    self.recorder.stdout.readline().strip() != "ready":
                self.fixture_failed(f"the twin line's recorder never got ready ({self.recorder.poll()})")
        time.sleep(1)

    def drawn(self, action):
        """action runs once, while the wave notes its own level changes and
        the recorder, where there is one, the twin line's edges: what the
        wave drew meanwhile (a Drawn) and what the recorder saw (a Twin, or
        None)."""
        watchers = [self.wave] + ([self.recorder] if self.recorder else [])
        for path in (DRAWN, TWIN_SEEN):
            if os.path.exists(path):
                os.remove(path)
        for watcher in watchers:
            watcher.send_signal(signal.SIGUSR1)
        action()
        for watcher in watchers:
            watcher.send_signal(signal.SIGUSR1)
        reports = [DRAWN] + ([TWIN_SEEN] if self.recorder else [])
        if not until(lambda: all(os.path.exists(p) and text(p).endswith("\n") for p in reports), 30):
            self.fixture_failed(f"no report of what was drawn and seen: {[text(p) for p in reports]}")
        drawn = Drawn(text(DRAWN))
        if drawn.periods < 2:
            self.fixture_failed(f"the wave drew no whole periods during the run: {text(DRAWN)}")
        return drawn, Twin(text(TWIN_SEEN)) if self.recorder else None

    def window_ms(self, setting):
        """How long one window of a sampled source takes here: the fastest
        of three direct runs on it, less the fastest simulated one, over the
        five windows of a reading (a sampled run reads as many samples
        whatever the line does)."""
        if setting not in self.windows:
            sampled = min(run_ms(setting) for _ in range(3))
            simulated = min(run_ms("sim:21.5") for _ in range(3))
            self.windows[setting] = max(sampled - simulated, 0) / 5
        return self.windows[setting]

    def judged(self, name, source, got, seen, sampled=None, bound=SAMPLED_BOUND, also="", jitter=None):
        """Judges the reading got of a run against what was measured in it
        (seen, from drawn()) and counts it for source: from edges where
        sampled is None, else of a sampled source whose direct-run setting
        sampled is, within bound. jitter: (us, Hz) of a wave whose edges
        the wave moved at random, judged against the edges as moved, within
        their own spread more. Its verdict (see reading_judge.judge)."""
        drawn, twin = seen
        if sampled is None:
            bound, disturbances, measured = EDGE_BOUND, twin.disturbances(), str(twin)
            if jitter:
                bound += jitter_spread(*jitter)
        else:
            disturbances, measured = [], f"the wave's longest pause {drawn.longest_ms:.1f} ms"
            if got < FAILED_BELOW:
                window = self.window_ms(sampled)
                disturbances = sampled_disturbances(drawn, window)
                measured += f", a window of {sampled} {window:.1f} ms"
        verdict, said = judge(got, drawn, bound, disturbances if got < FAILED_BELOW else [], measured,
                              twin if sampled is None and not jitter else None, moved=bool(jitter),
                              uneven=sampled is None)
        TALLY.add(source, verdict, disturbances)
        self.excuse = "; ".join(disturbances) if verdict == "excused" else ""
        line = f"{name}: {said}" + (f"; {twin}" if twin and verdict == "value" else "") + also
        if verdict in ("value", "excused"):
            self.ok(line)
        else:
            self.bad(line)
        return verdict

    def edge_reading(self, name, path, action, jitter=None):
        """A reading from a GPIO line's edges, judged by what was measured
        in its run (jitter: as judged() takes it). What action returns, when
        it is text, is shown beside it. Its verdict."""
        said = []
        cursor = journal_cursor()
        seen = self.drawn(lambda: said.append(action()))
        got = number(value(path))
        also = f"; {said[0]}" if isinstance(said[0], str) else ""
        if got < -1000 and "Messungen" not in also:
            also += f"; the run said: {failure_said(cursor)}"
        return self.judged(name, EDGES, got, seen, also=also, jitter=jitter)

    def edge_runs(self, name, setting, path, jitter=None):
        """Five direct runs on a GPIO line from its edges, each judged; the
        cell's line counts the values and the excused failed readings."""
        verdicts, excuses = [], []
        for _ in range(5):
            verdicts.append(self.edge_reading(name, path, lambda: measured(setting), jitter))
            excuses += [self.excuse] if self.excuse else []
        print(f"  {name}: {verdicts.count('value')} of 5 runs gave a value, {len(excuses)} failed readings excused"
              + "".join(f" | {excuse}" for excuse in excuses), flush=True)

    def host(self, how):
        """Asks the host to ready itself for measured runs, or to stop the
        emulation a while (see host_asks.py: quiet, stress, small, free,
        stall MS), and waits for its answer, which it prints."""
        PackageLife.asks += 1
        ask = f"{SHARE}/host-ask"
        write(ask + ".tmp", f"{PackageLife.asks} {how}\n")
        os.rename(ask + ".tmp", ask)
        mark = f"{PackageLife.asks} {how}: "
        if not until(lambda: text(f"{SHARE}/host-answer").startswith(mark), 60, 0.1):
            self.fixture_failed(f"the host did not answer '{how}': {text(SHARE + '/host-answer')}")
        answer = text(f"{SHARE}/host-answer")[len(mark):].strip()
        if answer.startswith("not done"):
            self.fixture_failed(f"the host's {how}: {answer}")
        print(f"  host, {how}: {answer}", flush=True)
        return answer

    def wave_off(self):
        stop(self.wave)
        stop(self.recorder)

    def port_wave_on(self):
        """The sensor at 21.5 degrees on bit 4 of port 0x201."""
        self.wave_on("port", "1fb", "21.5", WAVES["port"], line=["port", "201"])

    def tty_wave_on(self):
        self.wave_on("tty", "/dev/ttyS0", "21.5", HZ, line=["tty", "/dev/ttyS0"])

    def main_on(self):
        if AMD64:
            self.port_wave_on()

    def sensed(self):
        """What wave_reader sees on the wave's line now, in degrees."""
        return out(" ".join([f"{SHARE}/wave_reader"] + self.line + ["500"])).split(" ")[0]

    def reading(self, name, source, setting, path, action, bound=SAMPLED_BOUND):
        """action runs once, between two looks of the reader at the wave; the
        reading in path, of a sampled source (setting, as a direct run names
        it), is judged against what the wave drew meanwhile, within bound
        (see reading_judge.py)."""
        before = self.sensed()
        cursor = journal_cursor()
        seen = self.drawn(action)
        after = self.sensed()
        got = number(value(path))
        also = f" (the wave read alone: {before} before, {after} after)"
        if got < -1000:
            also += f"; the run said: {failure_said(cursor)}"
        return self.judged(name, source, got, seen, sampled=setting, bound=bound, also=also)

    def until_value(self, read, tries=4):
        """read() (a judged reading) again while the machine failed it, at
        most tries times in all, for what follows needs a run that gave a
        value; every try is judged and counted. True once one gave one."""
        return any(read() == "value" for _ in range(tries))

    def run_service(self, name):
        """One start of the service; the check is its result as systemd sees it."""
        code, _ = sh("systemctl start qv-rs.service")
        self.check(f"{name}: systemctl start, Result, ExecMainStatus", "0 success 0",
                   f"{code} {prop('qv-rs.service', 'Result')} {prop('qv-rs.service', 'ExecMainStatus')}")

    def main_reading(self, name, run_name):
        """A service run on the main source, judged; its verdict."""
        if AMD64:
            return self.reading(name, "the game port", "gameport", f"{DATA}/QV-WERT.DAT",
                                lambda: self.run_service(run_name))
        self.run_service(run_name)
        self.check(f"{name}: the value set", "21.50", value())
        return "value"

    def per_sample(self, name, ms):
        self.ok(f"time per sample, {name}: {(ms - self.sim_ms) / 500:.2f} us "
                f"(a run {ms:.0f} ms, a simulated one {self.sim_ms:.0f} ms)")

    # --- the cases
    def test_install(self):
        """The user, the units, nothing enabled.
        Leaves: the package installed."""
        code, said = sh(f"dpkg -i {package('v1')}")
        warned = [line for line in said.splitlines() if re.search("error|warn", line, re.I)]
        self.check("dpkg -i installs the package", "0", " ".join([str(code)] + warned))
        self.check("the service's user exists", "qv-rs", out("id -un qv-rs"))
        self.check("the install enables nothing", "disabled", out("systemctl is-enabled qv-rs.timer"))
        self.check("the plot, the SQL recipes and the alert rules are installed",
                   "/usr/share/qv-rs/mariadb/csv.sql /usr/share/qv-rs/plot.sh /usr/share/qv-rs/postgresql/csv.sql "
                   "/usr/share/qv-rs/prometheus/history.sh /usr/share/qv-rs/prometheus/qv-rs-alerts.yml "
                   "/usr/share/qv-rs/sqlite/csv.sql "
                   "/usr/share/qv-rs/sqlite/export.sql /usr/share/qv-rs/sqlite/log.sql",
                   out("echo /usr/share/qv-rs/mariadb/*.sql /usr/share/qv-rs/plot.sh /usr/share/qv-rs/postgresql/*.sql "
                       "/usr/share/qv-rs/prometheus/* /usr/share/qv-rs/sqlite/*.sql"))

    def test_other_users_directories(self):
        """Root against an ordinary user in 0777 and 1777 directories, with all
        of the kernel's link protection; these settings are global, so they
        are changed here and never on the host.
        Leaves: the link protection on."""
        sh("sysctl -q -w fs.protected_hardlinks=1 fs.protected_symlinks=1 fs.protected_regular=2 "
           "fs.protected_fifos=2")
        self.check("the kernel's link protection is on", "1 1 2 2",
                   " ".join(out("sysctl -n fs.protected_hardlinks fs.protected_symlinks fs.protected_regular "
                                "fs.protected_fifos").split()))
        code, said = sh(f"PYTHONDONTWRITEBYTECODE=1 python3 -m pytest -p no:cacheprovider -q "
                        f"{SHARE}/tests/data_directory_test.py::TestOtherUsersDirectory --qv-rs=/usr/bin/QV-RS")
        self.check("planted, linked and swapped files of another user: no byte in them, no record lost",
                   0, code)
        self.truly("  all 6 cases ran and passed", re.search(r"^6 passed", said, re.M), said)
        # Root's export onto nobody's link to a file of root's, in directories
        # nobody may write.
        ex = "/srv/qv-exports"
        sh(f"mkdir -p {ex} && chmod 755 {ex} && printf keep >{ex}/precious && printf 'x\\r\\n' >{ex}/log")
        codes = []
        for mode in ("777", "1777", "2775"):
            d = f"{ex}/d{mode}"
            sh(f"mkdir {d} && chgrp nogroup {d} && chmod {mode} {d} && "
               f"setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s ../precious {d}/out.csv")
            codes.append(str(sh(f"QV-RS-PK {ex}/log {d}/out.csv /N")[0]))
        self.check("the converter as root writes through no link of nobody's (0777, 1777, 2775): 5 each, "
                   "the file it points to kept", "5 5 5 keep", " ".join(codes) + " " + text(f"{ex}/precious"))

    def test_manual_run_after_install(self):
        """The README's manual run right after the install: the directory is
        there.
        Leaves: one record in the log."""
        self.check("the data directory is there from the install on", "qv-rs:qv-rs 755",
                   out(f"stat -c '%U:%G %a' {DATA}"))
        code, said = sh(f"QVPFAD={DATA} QVSENSOR=sim:21.5 QV-RS")  # the line's umlaut is CP437's
        self.check("a run as root there is refused, naming the service's user, and makes nothing",
                   "105 1 ", f"{code} {said.count(': als dieser Benutzer starten (sudo -u qv-rs ...)')} "
                   + " ".join(os.listdir(DATA)))
        recipe("manual")
        self.check("the manual recipe, right after the install, records as qv-rs into its scratch "
                   "directory, and the service's directory stays empty",
                   "1 qv-rs ", f"{records(PROBE + '/QV-RS.LOG')} {out(f'stat -c %U {PROBE}/QV-RS.LOG')} "
                   + " ".join(os.listdir(DATA)))

    def test_without_node_exporter(self):
        """A stock machine without node_exporter: a reading of the main
        source, the files' owners, the journal; on amd64 the idle port.
        Leaves: on arm64 the drop-in 0-sim.conf (the simulated sensor at
        21.5, which the later drop-ins override: they sort after it)."""
        if not AMD64:
            sensor_dropin("0-sim", "sim:21.5")
        self.main_on()
        self.main_reading(f"a reading of {MAIN}", f"{MAIN} at 21.5, no node_exporter")
        self.check("the service's first record in the log", 1, records(f"{DATA}/QV-RS.LOG"))
        self.check("the four files belong to qv-rs and others may read them; the lock file is for qv-rs alone",
                   "qv-rs:644 qv-rs:644 qv-rs:644 qv-rs:644 qv-rs:600",
                   " ".join(out(f"cd {DATA} && stat -c %U:%a QV-RS.LOG QV-DATM.DAT QV-ZEIT.DAT QV-WERT.DAT "
                                "QV-RS.LCK").split()))
        journal = out("journalctl -u qv-rs.service -o cat --no-pager")
        self.truly("journalctl -u qv-rs shows the console lines",
                   re.search("^Kalvarin Protokollversion 1.01", journal, re.M)
                   and re.search("^Temperatur: ", journal, re.M), journal)
        self.check("the hook says in one journal line that it wrote nothing",
                   "qv-rs-prom: kein Metrikverzeichnis /var/lib/prometheus/node-exporter, nichts geschrieben",
                   "\n".join(line for line in journal.splitlines() if "qv-rs-prom" in line))
        self.wave_off()
        if AMD64:
            self.run_service("the idle port (bit 4 stays high)")
            self.check("the idle port logs the no-reading value", "-9999.00", value())
            last = text(f"{DATA}/QV-RS.LOG").splitlines()[-1]
            self.truly("the log keeps -9999.00", "Temperatur: -9999.00" in last, last)

    def test_hardening(self):
        """Leaves: nothing."""
        self.within("systemd-analyze security: exposure", exposure("qv-rs.service"), 0, 1.5)

    def test_manual_run_beside_the_service(self):
        """Leaves: one more record."""
        before = records(f"{DATA}/QV-RS.LOG")
        probed = records(f"{PROBE}/QV-RS.LOG")
        recipe("manual")
        self.check("the manual recipe records into its scratch directory, not the service's log",
                   f"{probed + 1} {before}", f"{records(PROBE + '/QV-RS.LOG')} {records(DATA + '/QV-RS.LOG')}")
        self.run_service("a service run after the manual ones")

    def test_archive_during_a_run(self):
        """The README's archive recipe while a service run is in
        mid-measurement (on a stream that waits for the test): the archive
        keeps the old records, the record goes into a new log.
        Leaves: the archive joined back into the log, one record more."""
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        fifo = "/run/qv-archive.fifo"
        os.mkfifo(fifo, 0o644)
        self.addCleanup(remove, f"{DROPINS}/archive.conf", fifo)
        sensor_dropin("archive", "stream:" + fifo)
        writer = os.open(fifo, os.O_RDWR)  # a writer from the start: the run does not wait for one
        try:
            sh("systemctl start --no-block qv-rs.service")
            if not until(lambda: has_open(prop("qv-rs.service", "MainPID"), log), 30):
                self.fixture_failed("the service run did not open its log")
            self.check("the archive recipe, pasted during a run: it succeeds", 0, recipe("archive"))
            os.write(writer, bytes(500000))
        finally:
            os.close(writer)
        until(lambda: prop("qv-rs.service", "ActiveState") == "inactive", 30, 0.1)
        archived = glob.glob(f"{DATA}/archiv/QV-RS-*.LOG")
        self.check("the archive recipe during a run: the run succeeds, one archive keeps every old record, "
                   "a new log holds the new one", f"success 1 {before} 1 qv-rs",
                   f"{prop('qv-rs.service', 'Result')} {len(archived)} "
                   f"{records(archived[0]) if archived else 0} {records(log)} {out(f'stat -c %U {log}')}")
        sh(f"cat {' '.join(archived)} {log} >{DATA}/joined && mv {DATA}/joined {log} && "
           f"chown qv-rs:qv-rs {log} && rm -r {DATA}/archiv")

    def test_utc(self):
        """The service in UTC on a machine in Berlin.
        Leaves: the machine in Berlin, the README's UTC drop-in."""
        sh("ln -sf /usr/share/zoneinfo/Europe/Berlin /etc/localtime")
        recipe("utc")
        self.run_service("the service in UTC on a machine in Berlin")
        recorded = text(f"{DATA}/QV-RS.LOG").splitlines()[-1][33:41]
        h, m, s = (int(x) for x in recorded.split(":"))
        behind = (int(time.time()) - h * 3600 - m * 60 - s) % 86400
        self.within(f"the record's time is UTC ({recorded}), seconds behind the clock", behind, 0, 60)

    def test_node_exporter(self):
        """Metrics with node_exporter as Debian installs it; what it serves
        goes to the host's promtool.
        Leaves: node_exporter running; served.prom, good.prom and failed.prom
        in the share."""
        sh("dpkg -i /root/debs/prometheus-node-exporter_*.deb")
        until(lambda: sh("curl -s localhost:9100/metrics")[0] == 0, 60, 1)
        self.main_on()
        # The metrics of a run that gave a value.
        self.until_value(lambda: self.main_reading(f"a reading of {MAIN} with node_exporter",
                                                   f"{MAIN} with node_exporter"))
        self.within("node_exporter: qv_rs_temperature_celsius is the run's reading",
                    metric("qv_rs_temperature_celsius"), number(value()), number(value()))
        self.check("node_exporter: exit status and no-reading flag", "0 0",
                   f"{metric('qv_rs_exit_status')} {metric('qv_rs_no_reading')}")
        sh(f"curl -s localhost:9100/metrics >{SHARE}/served.prom")
        sh(f"cp /var/lib/prometheus/node-exporter/qv_rs.prom {SHARE}/good.prom")
        stamp = metric("qv_rs_last_measurement_timestamp_seconds")
        self.check("node_exporter: the time of the run", out(f"stat -c %Y {DATA}/QV-WERT.DAT"),
                   str(int(float(stamp))) if stamp else "")
        self.wave_off()
        if AMD64:
            self.run_service("the idle port with node_exporter")
            self.check("node_exporter: no temperature for a no-reading run", "", metric("qv_rs_temperature_celsius"))
            self.check("node_exporter: qv_rs_no_reading", "1", metric("qv_rs_no_reading"))
        self.addCleanup(remove, f"{DROPINS}/broken.conf")
        sensor_dropin("broken", "stream:/nonexistent")
        sh("systemctl start qv-rs.service")
        self.check("a refused source fails the unit", "exit-code 1",
                   f"{prop('qv-rs.service', 'Result')} {prop('qv-rs.service', 'ExecMainStatus')}")
        self.check("node_exporter: a failed run never looks healthy", "1 1 ",
                   f"{metric('qv_rs_exit_status')} {metric('qv_rs_no_reading')} {metric('qv_rs_temperature_celsius')}")
        sh(f"cp /var/lib/prometheus/node-exporter/qv_rs.prom {SHARE}/failed.prom")
        self.check("no temporary file is left in node_exporter's directory", ["qv_rs.prom"],
                   sorted(os.listdir("/var/lib/prometheus/node-exporter")))

    def test_timer_and_cron(self):
        """The timer and (for the game port, which is what it is for) the
        README's cron line fire at the next ten-minute mark.
        Leaves: the timer enabled, the clock moved on; on amd64 the cron
        line and its log files."""
        self.main_on()
        recipe("timer")
        if AMD64:
            recipe("cron")
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        now = int(time.time())
        sh(f"date -s @{(now // 600 + 1) * 600 - 6}")
        until(lambda: records(log) > before and (not AMD64 or records("/var/lib/qv-rs-cron/QV-RS.LOG") > 0),
              90, 1)
        self.check(f"the timer ran the service at {time.strftime('%T')}", before + 1, records(log))
        if AMD64:
            self.check("the cron line ran the logger", 1, records("/var/lib/qv-rs-cron/QV-RS.LOG"))
            self.check("the cron line's error file is empty", "", text("/var/log/qv-rs/errors.log"))
            console = text("/var/log/qv-rs/console.log")
            self.truly("the cron line's console file holds the report",
                       re.search("^Temperatur: ", console, re.M), console)

    def test_sqlite_and_plot(self):
        """The README's SQLite and plot recipes on the log the service wrote.
        Leaves: /root/recipes with the database and the pictures."""
        os.makedirs("/root/recipes")
        os.chdir("/root/recipes")
        self.addCleanup(os.chdir, "/")
        recipe("sqlite")
        log = f"{DATA}/QV-RS.LOG"
        n = records(log)
        self.check("SQLite: both views hold every record", f"{n} {n}",
                   out("sqlite3 qv.db 'SELECT count(*) FROM messungen'") + " "
                   + out("sqlite3 qv.db 'SELECT count(*) FROM log_werte'"))
        broken = 0
        for line in text(log).splitlines():
            field = line[60:].split("\xf8")[0].strip()
            if field and float(field) < -273.15:
                broken += 1
        self.check("SQLite: the runs with a failed reading are NULL in both views", f"{broken} {broken}",
                   out("sqlite3 qv.db 'SELECT count(*) FROM messungen WHERE grad IS NULL'") + " "
                   + out("sqlite3 qv.db 'SELECT count(*) FROM log_werte WHERE grad IS NULL'"))
        recipe("plot")
        self.check("the plot recipe draws both pictures", "900 x 400, 1200 x 500",
                   f"{png_size('verlauf.png')}, {png_size('woche.png')}")

    def test_serial_port(self):
        """Today's sensors through the service: a serial port's CTS.
        Leaves: the README's serial drop-in sensor.conf."""
        os.makedirs("/root/timing", exist_ok=True)
        PackageLife.sim_ms = run_ms("sim:21.5")
        if AMD64:
            self.port_wave_on()
            self.per_sample("game port", run_ms("gameport"))
            self.wave_off()
        self.tty_wave_on()
        self.reading(f"the serial path's first run by hand, CTS at {HZ} Hz", SERIAL, "serial:/dev/ttyS0",
                     f"{PROBE}/QV-WERT.DAT",
                     lambda: self.check("the serial path's first run by hand", 0, recipe("serialprobe")))
        recipe("serial")
        self.reading(f"a reading of the serial port's CTS at {HZ} Hz", SERIAL, "serial:/dev/ttyS0",
                     f"{DATA}/QV-WERT.DAT", lambda: self.run_service("the serial recipe: CTS of ttyS0 at 21.5"))
        self.per_sample("serial CTS", run_ms("serial:/dev/ttyS0"))
        self.wave_off()
        self.run_service("a serial port whose CTS stays low")
        self.check("a steady CTS logs the no-reading value", "-9999.00", value())
        for setting, reason in [("serial:/dev/null", "kein Terminal"),
                                ("serial:/dev/ttyS0:rts", "unbekannte Leitung (cts, dsr, dcd oder ri)")]:
            got = subprocess.run(["QV-RS"], env=dict(os.environ, QVPFAD="/root/timing", QVSENSOR=setting),
                                 capture_output=True)
            self.check(f"QVSENSOR={setting} is refused before the banner",
                       f"1 QV-RS: Sensorquelle {setting} nicht lesbar: {reason}\r\n",
                       f"{got.returncode} {got.stderr.decode('latin-1')}")

    def test_gpio_line(self):
        """A simulated GPIO line (gpio-sim) with gpio-access.
        Leaves: gpio-sim's chip gpiochip0, the README's gpio rule on again
        (the purge must take it away), no sensor drop-in."""
        sh("insmod /root/qv-gpio-sim.ko")
        sim = "/sys/kernel/config/gpio-sim/qv"
        os.makedirs(f"{sim}/bank0/line{LINE}")
        write(f"{sim}/bank0/num_lines", "32\n")
        write(f"{sim}/bank0/line{LINE}/name", "GPIO17\n")
        write(f"{sim}/live", "1\n")
        chip = text(f"{sim}/bank0/chip_name").strip()
        pull = f"/sys/devices/platform/{text(sim + '/dev_name').strip()}/{chip}/sim_gpio{LINE}/pull"
        twin = pull.replace(f"sim_gpio{LINE}", f"sim_gpio{TWIN}")
        self.check("gpio-sim: a chip of 32 lines, line 17 named GPIO17", "gpiochip0", chip)
        said = out("sudo -u qv-rs env QVPFAD=/root/timing QVSENSOR=gpio:gpiochip0:GPIO17 QV-RS 2>&1 | "
                   "grep -v '^sudo:' | tr -d '\\r'")
        denied = "QV-RS: Sensorquelle gpio:gpiochip0:GPIO17 nicht lesbar: Zugriff verweigert"
        self.check("without gpio-access the service's user may not read the chip, and the line "
                   "points to gpio-access", f"{denied} True",
                   f"{said[:len(denied)]} {'/usr/lib/qv-rs/gpio-access' in said}")
        self.wave_on("pull", pull, "21.5", HZ, line=["value", pull[:-len("/pull")] + "/value"], twin=twin)
        self.edge_reading(f"the gpio path's first run by hand, GPIO17 at {HZ} Hz", f"{PROBE}/QV-WERT.DAT",
                          lambda: self.check("the gpio path's first step", 0, recipe("gpio")))
        self.check("the gpio recipe gives the chip to the group qv-rs for reading", "root:qv-rs 640",
                   out("stat -c '%U:%G %a' /dev/gpiochip0"))
        plain = exposure("qv-rs.service")
        recipe("gpiodropin")
        dropped = exposure("qv-rs.service")
        self.truly(f"systemd-analyze security with the GPIO drop-in, no capabilities: {dropped} "
                   f"(the plain unit: {plain})", float(dropped or 9) < float(plain or 0), dropped)
        self.check("the GPIO drop-in leaves the service no capability", "",
                   prop("qv-rs.service", "AmbientCapabilities"))
        self.edge_reading(f"a reading of the GPIO line at {HZ} Hz", f"{DATA}/QV-WERT.DAT",
                          lambda: self.run_service("the gpio recipe: GPIO17 at 21.5"))
        self.per_sample("GPIO line, sampled", run_ms("gpiosample:gpiochip0:GPIO17"))
        probed, logged = records(f"{PROBE}/QV-RS.LOG"), records(f"{DATA}/QV-RS.LOG")
        self.check("QV-RS(1)'s examples with the package, as pasted", 0,
                   subprocess.run(["bash", "-e", "-c", man_examples("QV-RS", 2)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode)
        self.check("they measure twice into the scratch directory, once into the service's log",
                   f"{probed + 2} {logged + 1}", f"{records(PROBE + '/QV-RS.LOG')} {records(DATA + '/QV-RS.LOG')}")
        label = re.search(r"^gpiochip0 \[(.*)\]", out("gpiodetect"), re.M)
        label = label.group(1) if label else "?"
        self.edge_reading(f"a reading by the chip's label ({label}) and the line's offset",
                          "/root/timing/QV-WERT.DAT", lambda: measured(f"gpio:{label}:17"))
        self.wave_off()
        self.run_service("a GPIO line held low")
        self.check("a line held low logs the no-reading value", "-9999.00", value())
        holder = subprocess.Popen(["gpiomon", "gpiochip0", "17"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(1)
        sh("systemctl start qv-rs.service")
        self.check("a line held by another program fails the run with code 1", "exit-code 1",
                   f"{prop('qv-rs.service', 'Result')} {prop('qv-rs.service', 'ExecMainStatus')}")
        lines = [line for line in out("journalctl -u qv-rs.service -o cat --no-pager").splitlines()
                 if "Sensorquelle gpio" in line]
        self.check("the journal names the holder",
                   "QV-RS: Sensorquelle gpio:gpiochip0:GPIO17 nicht lesbar: Leitung belegt (gpiomon)",
                   lines[-1] if lines else "")
        holder.terminate()
        holder.wait()
        self.check("the line is free again after the runs", "unused",
                   out("gpioinfo gpiochip0 | awk '$2 == \"17:\" { print $4 }'"))
        os.remove("/etc/udev/rules.d/60-qv-rs-gpio.rules")  # by hand: gpio-access still knows the chip
        sh("/usr/lib/qv-rs/gpio-access --off")
        self.check("gpio-access --off, the rule file gone, gives the chip back to root", "root:root 600",
                   out("stat -c '%U:%G %a' /dev/gpiochip0"))
        for bad in ('gpiochip0"', "gpiochipx", "/dev/null"):
            code = subprocess.run(["/usr/lib/qv-rs/gpio-access", bad], stderr=subprocess.DEVNULL).returncode
            present = os.path.exists("/etc/udev/rules.d/60-qv-rs-gpio.rules")
            self.check(f"gpio-access refuses {bad}", "2 absent", f"{code} {'present' if present else 'absent'}")
        recipe("gpio")
        remove(f"{DROPINS}/sensor.conf")

    def test_gpio_edges(self):
        """Readings of the GPIO line from its edges, each judged by what was
        measured in its run: on amd64 at 1 and 4 kHz with no load of the
        test's own, under stress and on two host CPUs, and at 10 and 20 Hz
        with none, then waves with dropouts and with moved edges; on arm64
        at its wave's speed. Then a run's CPU beside a sampled one's, the two
        checks of the judging itself (a stop of the emulation is excused, a
        failure of the program's own is not), and lines held high and low.
        Leaves: what the case before left."""
        sim = "/sys/kernel/config/gpio-sim/qv"
        gpio = f"/sys/devices/platform/{text(sim + '/dev_name').strip()}/gpiochip0/sim_gpio{LINE}"
        twin = gpio.replace(f"sim_gpio{LINE}", f"sim_gpio{TWIN}")
        line, timing = "gpio:gpiochip0:GPIO17", "/root/timing"
        self.addCleanup(self.host, "free")
        for how in ("quiet", "stress", "small") if AMD64 else ("quiet",):
            self.host(how)
            # The slowest waves only on a quiet host: a window of theirs
            # lasts up to a second, which a busy one would disturb.
            slow = ("10", "20") if AMD64 and how == "quiet" else ()
            for hz in slow + (("1000", "4000") if AMD64 else (HZ,)):
                self.wave_on("pull", f"{gpio}/pull", "21.5", hz, line=["value", f"{gpio}/value"], twin=f"{twin}/pull")
                self.edge_runs(f"{how}, {hz} Hz", line, f"{timing}/QV-WERT.DAT")
                self.wave_off()
        self.host("quiet")
        if AMD64:
            self.disturbed_edges(gpio, twin, line, timing)
        # Without the twin and its recorder, whose work would be counted on
        # the logger's CPUs.
        self.wave_on("pull", f"{gpio}/pull", "21.5", HZ, line=["value", f"{gpio}/value"])
        # Side by side, so that all see the same machine; medians, for the
        # emulation's odd slow run (seen: one run of 76 ms among ones of 50).
        # A simulated run does all but read the line: what a reading itself
        # costs is a run's CPU beyond it.
        edges, sampled, simulated = [], [], []
        for _ in range(5):
            simulated.append(run_cpu("sim:21.5"))
            edges.append(run_cpu(line))
            seen = self.drawn(lambda: sampled.append(run_cpu("gpiosample:gpiochip0:GPIO17")))
            self.judged("the forced-sampling setting", "the GPIO line sampled", number(value(f"{timing}/QV-WERT.DAT")),
                        seen, sampled="gpiosample:gpiochip0:GPIO17")
        edge_ms, sampled_ms, sim_ms = (sorted(runs)[2] * 1000 for runs in (edges, sampled, simulated))
        spent = max(edge_ms - sim_ms, 1)
        self.truly(f"CPU per run on the same line, medians of 5: from edges {edge_ms:.0f} ms "
                   f"({' '.join(f'{t * 1000:.0f}' for t in edges)}), sampled {sampled_ms:.0f} ms "
                   f"({' '.join(f'{t * 1000:.0f}' for t in sampled)}), simulated {sim_ms:.0f} ms "
                   f"({' '.join(f'{t * 1000:.0f}' for t in simulated)}); beyond a simulated run sampled "
                   f"{sampled_ms - sim_ms:.0f} ms, from edges {edge_ms - sim_ms:.0f} ms (at most a tenth of it); "
                   f"{os.cpu_count()} CPUs here", sampled_ms - sim_ms >= 10 * spent)
        self.wave_off()
        self.wave_on("pull", f"{gpio}/pull", "21.5", HZ, line=["value", f"{gpio}/value"], twin=f"{twin}/pull")
        self.stopped_emulation(line, timing)
        self.withheld_reads(line, timing)
        self.host("free")
        self.wave_off()
        for pull, level in (("pull-up", "1"), ("pull-down", "0")):
            write(f"{gpio}/pull", pull)
            if text(f"{gpio}/value").strip() != level:
                self.fixture_failed(f"the line after {pull}: {text(gpio + '/value')}")
            took = run_ms(line)
            self.truly(f"a line held at {level}: the no-reading value, in {took:.0f} ms (at most 2000)",
                       value(f"{timing}/QV-WERT.DAT") == "-9999.00" and took <= 2000,
                       value(f"{timing}/QV-WERT.DAT"))

    def disturbed_edges(self, gpio, twin, line, timing):
        """Waves the wave itself disturbs, five runs each: a dropout to low
        of 30 us in the middle of every other period's high phase at 1 kHz,
        judged against the wave without it (which the twin line shows);
        and every edge moved at random by up to 20 us at 4 kHz and -20
        degrees (a high phase of 56.5 us), judged against the edges as
        moved, within their own spread more."""
        for name, disturbed, degrees, hz, jitter in (
                ("dropouts of 30 us, 1000 Hz", {"SQUARE_WAVE_DROPOUT_US": "30"}, "21.5", "1000", None),
                ("edges moved up to 20 us, 4000 Hz", {"SQUARE_WAVE_JITTER_US": "20"}, "-20", "4000", (20, 4000))):
            self.wave_on("pull", f"{gpio}/pull", degrees, hz, line=["value", f"{gpio}/value"], twin=f"{twin}/pull",
                         disturbed=disturbed)
            self.edge_runs(name, line, f"{timing}/QV-WERT.DAT", jitter)
            self.wave_off()

    def stopped_emulation(self, line, timing):
        """The host stops the whole emulation for 1.1 s while a direct run
        reads the line: a reading that the stop failed is excused, and the
        twin line shows the stop. The stop outlasts the longest window (a
        window with few edges grows to a second, and at 100 Hz one that a
        shorter stop cut reads through it, rightly). A stop that falls
        between two windows, or into a window's last quarter, fails none
        (the next window begins after it), so up to five runs are made, each
        stopped later by a little under half a window (each run the stop
        missed is shown); its own rule, not counted with the line's
        readings."""
        for attempt in range(1, 6):
            answer = []

            def stopped_run():
                run = subprocess.Popen(["QV-RS"], env=dict(os.environ, QVPFAD=timing, QVSENSOR=line),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if not until(lambda: holds_line(run.pid), 10, 0.01):
                    self.fixture_failed("the run never requested the line")
                time.sleep(0.2 + 0.045 * attempt)  # from its third window on
                answer.append(self.host(f"stall {STOP_MS}"))
                run.wait(60)
            seen = self.drawn(stopped_run)
            got, twin = number(value(f"{timing}/QV-WERT.DAT")), seen[1]
            verdict, said = judge(got, seen[0], EDGE_BOUND, twin.disturbances(), str(twin), twin, uneven=True)
            if verdict == "value":
                print(f"  the stop ({answer[0]}) failed no window of run {attempt}: {said}; {twin}", flush=True)
                continue
            self.truly(f"the emulation stopped inside a reading's window ({answer[0]}): {said}",
                       verdict == "excused" and twin.gap_ms >= 150, str(twin))
            return
        self.bad(f"a stop of the emulation for {STOP_MS} ms failed no reading in 5 runs")

    def withheld_reads(self, line, timing):
        """A failed reading that the program itself causes (strace answers
        every poll of it with "nothing ready", 10 ms late so that its waits
        stay waits and take no CPU from the recorder, so it never reads the
        line's edges), while the twin line's edges come on time: the
        judging fails it. Tried up to five times for a run that the machine left
        undisturbed (a disturbed one is shown, not judged); where none of
        five was, the check is not shown, which says so (seen beside a
        second system test: the host's real-time throttling paused the wave
        50 ms in every run)."""
        for attempt in range(1, 6):
            said = []

            def withheld():
                run = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "inject=?poll:retval=0:delay_exit=10000",
                                      "-e", "inject=ppoll:retval=0:delay_exit=10000", "QV-RS"],
                                     env=dict(os.environ, QVPFAD=timing, QVSENSOR=line), capture_output=True)
                said.extend(run.stderr.decode("utf-8", "replace").splitlines())
            seen = self.drawn(withheld)
            got, twin = number(value(f"{timing}/QV-WERT.DAT")), seen[1]
            if twin.disturbances():
                print(f"  withheld reads, run {attempt}: not judged, the machine was disturbed ({twin})", flush=True)
                continue
            verdict, verdict_line = judge(got, seen[0], EDGE_BOUND, twin.disturbances(), str(twin), twin, uneven=True)
            why = next((line.strip() for line in said if "Messungen" in line), "no line")
            self.truly(f"a failed reading of the program's own (its polls withheld by strace: {why}), every twin "
                       f"edge on time: the judging fails it ({verdict}: {verdict_line})", verdict == "unexcused")
            return
        # Not the program's fault: the judging itself is shown on every
        # machine by reading_judge_test.py.
        print("  withheld reads: not shown, the machine was disturbed in all 5 runs", flush=True)

    @unittest.skipUnless(AMD64, "the USB adapters are on the amd64 machine")
    def test_usb_serial(self):
        """An FTDI adapter (QEMU's usb-serial, a pty behind it: CTS, DSR and
        DCD always on) and a CDC-ACM port (the kernel's gadget emulator),
        through their real drivers.
        Leaves: the gadget loaded, no sensor drop-in, two records more."""
        self.addCleanup(remove, f"{DROPINS}/sensor.conf")
        sh("udevadm settle")
        ftdi = sorted(glob.glob("/dev/serial/by-id/*QEMU*"))
        if not ftdi:
            self.fixture_failed("no FTDI adapter under /dev/serial/by-id: " + out("ls -l /dev/serial/by-id /dev/ttyUSB*"))
        sensor_dropin("sensor", "serial:" + ftdi[0])
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        self.run_service("the FTDI adapter by its /dev/serial/by-id name")
        self.check("the FTDI adapter: CTS never changes, so no reading", f"-9999.00 {before + 1}",
                   f"{value()} {records(log)}")
        usb = os.path.realpath(os.path.dirname(os.path.realpath("/sys/class/tty/ttyUSB0/device")) + "/..")
        if not os.path.isfile(f"{usb}/authorized"):
            self.fixture_failed("the FTDI adapter's USB device: " + usb)
        sh("systemctl start --no-block qv-rs.service")
        if not until(lambda: has_open(prop("qv-rs.service", "MainPID"), "/dev/ttyUSB0"), 30):
            self.fixture_failed("the run did not open /dev/ttyUSB0")
        time.sleep(1)
        write(f"{usb}/authorized", "0\n")
        until(lambda: prop("qv-rs.service", "ActiveState") not in ("active", "activating"), 30, 0.1)
        self.check("the adapter pulled out mid-run: code 100, no record", f"100 {before + 1}",
                   f"{prop('qv-rs.service', 'ExecMainStatus')} {records(log)}")
        said = [line for line in out("journalctl -u qv-rs.service -o cat --no-pager").splitlines()
                if line.startswith("Sensorquelle ")]
        gone = f"Sensorquelle serial:{ftdi[0]} nicht mehr lesbar"
        self.check("the journal says which source stopped answering", gone,
                   said[-1][:len(gone)] if said else "")
        write(f"{usb}/authorized", "1\n")
        sh("systemctl reset-failed qv-rs.service")
        sh("modprobe dummy_hcd && modprobe g_serial use_acm=1 && udevadm settle")
        if not until(lambda: os.path.exists("/dev/ttyACM0") and os.path.exists("/dev/ttyGS0"), 10, 0.1):
            self.fixture_failed("no CDC-ACM gadget: " + out("ls /dev/ttyACM* /dev/ttyGS*"))
        self.wave_on("open", "/dev/ttyGS0", "21.5", "4", line=["dcd", "/dev/ttyACM0"])
        sensor_dropin("sensor", "serial:/dev/ttyACM0:dcd")
        # What the host tells the adapter of DTR and RTS goes over the bus as
        # SET_CONTROL_LINE_STATE requests, which usbmon shows (wValue: DTR 1,
        # RTS 2).
        sh("modprobe usbmon")
        if not os.path.isdir("/sys/kernel/debug/usb"):
            sh("mount -t debugfs debugfs /sys/kernel/debug")
        bus = text(os.path.realpath("/sys/class/tty/ttyACM0/device") + "/../busnum").strip()

        def monitored_run():
            with open("/root/acm.mon", "wb") as seen:
                monitor = subprocess.Popen(["cat", f"/sys/kernel/debug/usb/usbmon/{bus}u"], stdout=seen)
                time.sleep(0.5)
                self.run_service("the CDC-ACM port's DCD")
                time.sleep(0.5)
                monitor.terminate()
                monitor.wait()
        # The gadget tells the host of DCD at most every 32 ms (its
        # notification endpoint's interval), so the host sees a wave coarsely:
        # at 20 Hz, readings of 15 to 41 were seen for 21.5, each a few
        # periods. Such readings now fail: the wave goes at 4 Hz, a period or
        # two a reading, and the run says that its line changed, too seldom.
        monitored_run()
        few = "gab in 5 von 5 Messungen zu wenige ganze Perioden"
        said = out("journalctl -u qv-rs.service -o cat --no-pager -n 20")
        # where the run said something else, its own words show, not the
        # journal's last line
        why = [line for line in said.splitlines() if "Kein Messwert" in line] or said.splitlines()[-1:]
        self.check("a CDC-ACM port's DCD at 4 Hz: it changes, too seldom for a reading", f"-9999.00 {few}",
                   f"{value()} {few if few in said else why}")
        if os.path.getsize("/root/acm.mon") == 0:
            self.fixture_failed(f"usbmon saw nothing on bus {bus}")
        states = [f[7] for f in (line.split() for line in text("/root/acm.mon").splitlines())
                  if len(f) > 7 and f[2] == "S" and f[4] == "s" and f[5] == "21" and f[6] == "22"]
        self.check("the run raises DTR and RTS once and drops them only when it closes the port", "0003 0000",
                   " ".join(states))
        sensor_dropin("sensor", "serial:/dev/ttyACM0")
        self.run_service("the CDC-ACM port's CTS")
        self.check("a CDC-ACM port's CTS is always on: no reading", "-9999.00", value())

    def test_instances(self):
        """Several sensors: template instances, each its own directory and
        series.
        Leaves: garden's timer enabled; the instances indoor (sim:10) and
        cellar (sim:30) with their drop-ins and directories."""
        self.tty_wave_on()
        recipe("instances")
        self.check("the instances recipe enables garden's timer", "enabled active",
                   out("systemctl is-enabled qv-rs@garden.timer") + " " + out("systemctl is-active qv-rs@garden.timer"))
        for name, setting in (("indoor", "sim:10"), ("cellar", "sim:30")):
            write(f"/etc/systemd/system/qv-rs@{name}.service.d/sensor.conf",
                  f"[Service]\nEnvironment=QVSENSOR={setting}\n")
        sh("systemctl daemon-reload")
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        # garden alone: two more runs starting beside it hold up the
        # emulated serial port, whose sampler then sees the line's changes
        # bunched into short runs that read as noise
        garden_read = self.reading("garden's reading of the serial port", SERIAL, "serial:/dev/ttyS0",
                                   f"{DATA}/garden/QV-WERT.DAT",
                                   lambda: sh("systemctl start qv-rs@garden.service"))
        sh("systemctl start qv-rs@indoor.service qv-rs@cellar.service")
        self.check("three instances run", "success success success",
                   " ".join(prop(f"qv-rs@{n}.service", "Result") for n in ("garden", "indoor", "cellar")))
        if garden_read != "value":  # garden's series below is of a run that gave a value
            self.until_value(lambda: self.reading("garden's reading again", SERIAL, "serial:/dev/ttyS0",
                                                  f"{DATA}/garden/QV-WERT.DAT",
                                                  lambda: sh("systemctl start qv-rs@garden.service")), 3)
        self.wave_off()
        self.check("each instance writes its own directory, the plain service's log untouched",
                   f"10.00 30.00 1 1 {before}",
                   f"{value(DATA + '/indoor/QV-WERT.DAT')} {value(DATA + '/cellar/QV-WERT.DAT')} "
                   f"{records(DATA + '/indoor/QV-RS.LOG')} {records(DATA + '/cellar/QV-RS.LOG')} {records(log)}")
        series = {n: metric('qv_rs_temperature_celsius{sensor="%s"}' % n) for n in ("indoor", "cellar", "garden")}
        self.check("node_exporter: one series per sensor", "10 30", f"{series['indoor']} {series['cellar']}")
        garden = number(value(f"{DATA}/garden/QV-WERT.DAT"))
        self.within("node_exporter: garden's series is its latest value", series["garden"], garden, garden)
        self.check("node_exporter: the plain service's series stays unlabelled", "1", metric("qv_rs_no_reading"))
        self.within("systemd-analyze security qv-rs@garden.service: exposure", exposure("qv-rs@garden.service"),
                    0, 1.5)

    def test_logic_analyzer_from_the_timer(self):
        """The README's drop-in that runs an analyzer in the service, with
        sigrok's demo driver for the fx2lafw one (it opens no device): the
        unit with its device lines passes systemd-analyze verify, and a
        service run records the demo's stream (a failed reading: the demo's
        bit 0 is no wave).
        Leaves: one record more, no sensor drop-in."""
        self.addCleanup(remove, f"{DROPINS}/sensor.conf")

        def pasted(name):
            """The recipe as pasted, the demo driver for the fx2lafw one."""
            with open(f"{SHARE}/recipe-{name}.sh") as f:
                script = f.read()
            if name != "analyzerdemo" and "-d fx2lafw" not in script:
                self.fixture_failed(f"the recipe {name} names no fx2lafw driver")
            return subprocess.run(["bash", "-e", "-c", script.replace("-d fx2lafw", "-d demo:analog_channels=0")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

        # the path's first runs by hand, in its order, into ~/qv
        self.check("the analyzer path's demo run, pasted: 38.30", "0 38.30",
                   f"{pasted('analyzerdemo')} {value('/root/qv/QV-WERT.DAT')}")
        self.check("the analyzer path's run of a real driver's line, pasted: two records", "0 2",
                   f"{pasted('analyzer')} {records('/root/qv/QV-RS.LOG')}")
        alone = exposure("qv-rs.service")
        self.check("the analyzer's drop-in, pasted", 0, pasted("analyzertimer"))
        # (no manual pages on this machine: the Documentation= line is not looked up)
        verified = subprocess.run(["systemd-analyze", "verify", "--man=no", "qv-rs.service"], capture_output=True,
                                  text=True)
        said = [line for line in (verified.stdout + verified.stderr).splitlines() if "qv-rs" in line]
        self.check("systemd-analyze verify with the analyzer's drop-in: nothing of qv-rs's", "0 []",
                   f"{verified.returncode} {said}")
        self.within(f"systemd-analyze security with the analyzer's drop-in (qv-rs.service alone: {alone})",
                    exposure("qv-rs.service"), 0, 5)
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        self.run_service("the analyzer's drop-in: sigrok-cli piped into QV-RS")
        # The demo fills bit 0 with its pattern, which is no wave: the run
        # records a failed reading and says so (the demo run above keeps
        # the wave check, on bit 4).
        noise = "keine Welle, nur Rauschen"
        said = out("journalctl -u qv-rs.service -o cat --no-pager -n 20")
        self.check("the demo's stream through the drop-in: recorded, a failed reading that says why",
                   f"-9999.00 {before + 1} {noise}",
                   f"{value()} {records(log)} {noise if noise in said else said.splitlines()[-1:]}")

    def test_refused_instance_names(self):
        """Instance names that may not name one: the start fails. ".."
        reaches the check at the start (one line of its own); "." and a data
        file's name are refused by the unit's assertions before systemd would
        make a directory there; for a 240-character name systemd itself
        gives up.
        Leaves: nothing (each refused unit reset)."""
        long = "a" * 240
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        for name in ("..", ".", "QV-RS.LOG", "QV-RS.LCK", "QV-WERT.DAT", long):
            unit = f"qv-rs@{name}.service"
            code = subprocess.run(["systemctl", "start", unit], stderr=subprocess.DEVNULL).returncode
            lines = [line for line in out(f"journalctl _SYSTEMD_UNIT='{unit}' -o cat --no-pager").splitlines()
                     if line and not line.startswith("qv-rs@")]
            want = 1 if name == ".." else 0
            self.check(f"an instance named {name[:20]}: the start fails, {want} line of its own",
                       f"failed {want}", f"{'failed' if code != 0 else code} {len(lines)}")
            if want:
                self.truly("  the line names the refusal",
                           any(re.match("qv-rs-prom: Instanzname .* abgelehnt", line) for line in lines), lines)
            subprocess.run(["systemctl", "reset-failed", unit], stderr=subprocess.DEVNULL)
        self.check("no refused instance touched the data: the main files as they were, no directory made",
                   f"{before} qv-rs:644:regular file qv-rs:600:regular empty file absent",
                   f"{records(log)} " + " ".join(out(f"stat -c %U:%a:%F {log} {DATA}/QV-RS.LCK").splitlines())
                   + (" present" if os.path.exists(f"{DATA}/{long}") else " absent"))

    def test_upgrade_removal_purge(self):
        """Leaves: the package purged; the user qv-rs and the measurements."""
        log = f"{DATA}/QV-RS.LOG"
        before = records(log)
        nxt = package("v2")
        sh(f"dpkg -i {nxt}")
        self.check("upgrade: the new version is installed", out(f"dpkg-deb -f {nxt} Version"),
                   installed_version())
        self.check("upgrade: the log keeps its records", before, records(log))
        self.check("upgrade: the enabled timers stay enabled and running", "enabled active enabled active",
                   " ".join(out(f"systemctl {q} {t}") for t in ("qv-rs.timer", "qv-rs@garden.timer")
                            for q in ("is-enabled", "is-active")))
        sh("dpkg -r qv-rs")
        self.check("dpkg -r: the metrics files of the service and of every instance are gone", "",
                   out("find /var/lib/prometheus/node-exporter -name 'qv_rs*'"))
        self.check("dpkg -r: the timers are stopped and masked", "inactive masked masked inactive masked",
                   " ".join([out("systemctl is-active qv-rs.timer"), out("systemctl is-enabled qv-rs.timer"),
                             out("systemctl is-enabled qv-rs.service"), out("systemctl is-active qv-rs@garden.timer"),
                             out("systemctl is-enabled qv-rs@garden.timer")]))
        if AMD64:
            # The README's cron line once the program is gone: it does nothing.
            line = out(r"sed -n 's/^[^#]* root //p' /etc/cron.d/qv-rs")
            code = subprocess.run(["sh", "-c", line]).returncode
            self.check("the cron line after dpkg -r: quiet, nothing logged", "1::0",
                       f"{code}:{text('/var/log/qv-rs/errors.log')}:"
                       f"{text('/var/log/qv-rs/console.log').count('not found')}")
        # The user's own files from the README's recipes are the user's to remove.
        sh("rm -rf /etc/systemd/system/qv-rs.service.d /etc/systemd/system/qv-rs@*.service.d /etc/cron.d/qv-rs")
        sh("dpkg --purge qv-rs")
        self.check("dpkg --purge: no link and no helper state is left", "",
                   out("find /etc /var/lib/systemd -name '*qv-rs*'"))
        self.check("dpkg --purge: the user and the measurements stay", f"qv-rs {before}",
                   f"{out('id -un qv-rs')} {records(log)}")
        self.check("dpkg --purge: the GPIO chip is root's again, its rule and state gone", "root:root 600 absent",
                   out("stat -c '%U:%G %a' /dev/gpiochip0") + " "
                   + (out("ls /etc/udev/rules.d/60-qv-rs-gpio.rules /var/lib/qv-rs-gpio 2>/dev/null") or "absent"))

    @unittest.skipUnless(AMD64, "the package before the lock file is an amd64 build")
    def test_upgrade_from_before_the_lock_file(self):
        """Records and an enabled timer of the old package, then the new one.
        Leaves: the package installed again, its timer enabled."""
        old, deb = package("v0"), package("v1")
        log = f"{DATA}/QV-RS.LOG"
        if os.path.exists(f"{DATA}/QV-RS.LCK"):
            os.remove(f"{DATA}/QV-RS.LCK")
        sh(f"dpkg -i {old}")
        sensor_dropin("sensor", "sim:20.5")
        sh("systemctl enable --now qv-rs.timer")
        sh("systemctl start qv-rs.service")
        before = records(log)
        self.check("the old package ran, without a lock file",
                   f"{out(f'dpkg-deb -f {old} Version')} success absent",
                   f"{installed_version()} "
                   f"{prop('qv-rs.service', 'Result')} {'present' if os.path.exists(DATA + '/QV-RS.LCK') else 'absent'}")
        sh(f"dpkg -i {deb}")
        version = out(f"dpkg-deb -f {deb} Version")
        self.check(f"upgraded to {version}: the timer stays enabled and running", f"{version} enabled active",
                   " ".join([installed_version(), out("systemctl is-enabled qv-rs.timer"),
                             out("systemctl is-active qv-rs.timer")]))
        sh("systemctl start qv-rs.service")
        self.check("the next run records, makes the lock file for qv-rs alone and publishes",
                   f"success {before + 1} qv-rs:600 20.5",
                   f"{prop('qv-rs.service', 'Result')} {records(log)} {out(f'stat -c %U:%a {DATA}/QV-RS.LCK')} "
                   f"{metric('qv_rs_temperature_celsius')}")


    def test_gpio_chip_taken_away(self):
        """The simulated chip taken away while a run reads its line. Last:
        on this kernel (6.1) a chip taken away under a line request leaves
        the kernel unsound (seen: every later service run killed by
        SIGSEGV), so nothing runs after it. The package may be gone: the
        run is of the package's program, unpacked.
        Leaves: no chip."""
        sim = "/sys/kernel/config/gpio-sim/qv"
        gpio = f"/sys/devices/platform/{text(sim + '/dev_name').strip()}/gpiochip0/sim_gpio17"
        timing = "/root/timing"
        sh(f"rm -rf /root/unpacked && dpkg-deb -x {package('v1')} /root/unpacked")
        self.wave_on("pull", f"{gpio}/pull", "21.5", HZ, line=["value", f"{gpio}/value"], quiet=True)
        os.makedirs(timing, exist_ok=True)
        before = records(f"{timing}/QV-RS.LOG")
        run = subprocess.Popen(["/root/unpacked/usr/bin/QV-RS"],
                               env=dict(os.environ, QVPFAD=timing, QVSENSOR="gpio:gpiochip0:GPIO17"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not until(lambda: holds_line(run.pid), 10, 0.01):
            self.fixture_failed("the run never requested the line")
        time.sleep(0.35)  # into its third window or so
        write(f"{sim}/live", "0\n")
        said = run.communicate(timeout=30)[1].decode("utf-8", "replace").strip().splitlines()
        self.wave_off()
        self.check("the chip taken away 0.35 s into the readings: code 100, no record", f"100 {before}",
                   f"{run.returncode} {records(timing + '/QV-RS.LOG')}")
        self.check("the console says the source stopped answering", True,
                   bool(said) and "nicht mehr lesbar" in said[-1])
        print(f"  its last line: {said[-1] if said else ''}", flush=True)


def load_tests(loader, tests, pattern):
    """The cases in the order written, not by name."""
    return unittest.TestSuite(PackageLife(name) for name in PackageLife.__dict__ if name.startswith("test_"))


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0]], verbosity=2, exit=False).result
    print("--- the readings, by source", flush=True)
    for fine, said in TALLY.lines():
        if fine:
            Counts.passed += 1
        else:
            Counts.failed += 1
        print(f"{'ok' if fine else 'FAIL'}: {said}", flush=True)
    print(f"{Counts.passed} passed, {Counts.failed} failed; cases: {result.testsRun} run, "
          f"{len(result.failures) + len(result.errors)} failed, {len(result.skipped)} skipped")
    sys.exit(0 if result.wasSuccessful() and Counts.failed == 0 else 1)
