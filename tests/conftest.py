"""The fixtures of the end-to-end tests: the programs under test, a work
directory, a faked clock, a small tmpfs, an unprivileged user and the
processes a case starts. Each fixture is checked to have taken effect."""
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

import e2e

# A program a case ends by Ctrl-C must not inherit SIGINT ignored, as a
# job started with & in a script has it: Python's own handler is reset to
# the default in each program started from here.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def pytest_addoption(parser):
    parser.addoption("--qv-rs", help="the logger under test")
    parser.addoption("--qv-rs-pk", help="the converter under test")
    parser.addoption("--publish", help="the metrics hook's root step under test")
    parser.addoption("--build", help="the build tree to install and package")


# The programs named on the command line, also for the class-based modules,
# whose setup_method cannot take fixtures: they read the environment.
PROGRAMS = {"--qv-rs": "QV_RS", "--qv-rs-pk": "QV_RS_PK", "--publish": "QV_PUBLISH"}


def pytest_configure(config):
    for option, variable in PROGRAMS.items():
        if config.getoption(option):
            os.environ[variable] = os.path.realpath(config.getoption(option))


def program(request, option):
    path = request.config.getoption(option)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"{option} names no program: {path}", pytrace=False)
    return os.path.realpath(path)


@pytest.fixture(scope="session")
def qvrs(request):
    """The logger under test."""
    return program(request, "--qv-rs")


@pytest.fixture(scope="session")
def qvrs_pk(request):
    """The converter under test."""
    return program(request, "--qv-rs-pk")


@pytest.fixture(scope="session")
def publish(request):
    """The metrics hook's root step under test."""
    return program(request, "--publish")


@pytest.fixture
def work():
    """A directory of the case's own that every user may enter."""
    path = tempfile.mkdtemp(prefix="qv-e2e.", dir="/tmp")
    os.chmod(path, 0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def tmpfs():
    """mount(dir, kib): a tmpfs of kib KiB on dir, unmounted after the case;
    the case is skipped where mounting is refused."""
    mounted = []

    def mount(path, kib):
        os.makedirs(path, exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kib}k", "tmpfs", path],
                          stderr=subprocess.DEVNULL).returncode != 0:
            pytest.skip("mounting a small tmpfs is refused here")
        mounted.append(path)
        st = os.statvfs(path)
        kind = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-M", path],
                              capture_output=True, text=True).stdout.strip()
        if kind != "tmpfs" or st.f_blocks * st.f_frsize != kib * 1024:
            e2e.fixture_failed(f"{path} is no tmpfs of {kib} KiB")
        return path
    yield mount
    for path in reversed(mounted):
        subprocess.run(["umount", path], stderr=subprocess.DEVNULL)


def fill(path):
    """path's file system has no room left; path/filler takes it."""
    fd = os.open(os.path.join(path, "filler"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        block = bytes(4096)
        while os.write(fd, block) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)
    if os.statvfs(path).f_bavail != 0:
        e2e.fixture_failed(f"{path} is not full")


@pytest.fixture
def full_tmpfs(tmpfs):
    """full(dir, kib): a tmpfs of kib KiB on dir, filled up."""
    def full(path, kib):
        tmpfs(path, kib)
        fill(path)
        return path
    return full


@pytest.fixture(scope="session")
def nobody():
    """The command prefix that runs a command as an unprivileged user; the
    case is skipped where root cannot drop its ids."""
    got = subprocess.run(e2e.NOBODY + ["id", "-u"], capture_output=True, text=True)
    if got.stdout.strip() != "65534":
        pytest.skip("setpriv cannot change to an unprivileged user here")
    return list(e2e.NOBODY)


class FakedClock:
    """libfaketime for the architecture the programs are built for.
    Another architecture's copy would be ignored by ld.so with no more than
    a warning, and the real clock would run."""

    def __init__(self):
        triplet = os.environ.get("QV_MULTIARCH") or subprocess.run(
            [os.environ.get("CXX", "c++"), "-print-multiarch"],
            capture_output=True, text=True).stdout.strip()
        self.library = f"/usr/lib/{triplet}/faketime/libfaketime.so.1"

    def at(self, when):
        """The environment of a clock that starts at when and runs; it is
        preloaded into the program itself (one preloaded into a program
        that execs it leaves a semaphore behind per process id, and a later
        process of that id then fails)."""
        return {"LD_PRELOAD": self.library, "FAKETIME": "@" + when,
                "FAKETIME_DONT_FAKE_MONOTONIC": "1"}

    def frozen(self, when):
        """A clock that stands still, the monotonic one too."""
        return {"LD_PRELOAD": self.library, "FAKETIME": when}

    def assignments(self, when):
        """The clock as env's VAR=VALUE arguments."""
        return [f"{k}={v}" for k, v in self.at(when).items()]


@pytest.fixture(scope="session")
def clock(qvrs):
    """The faked clock, checked once: a run on the simulated sensor under
    it records the faked date and time."""
    faked = FakedClock()
    if not os.path.isfile(faked.library):
        pytest.fail(f"the faked clock: {faked.library} is missing "
                    "(Debian's faketime for this architecture)", pytrace=False)
    data = tempfile.mkdtemp(prefix="qv-clock.", dir="/tmp")
    try:
        said = subprocess.run([qvrs], env=dict(os.environ, QVSENSOR="sim:23.45", QVPFAD=data,
                                               **faked.at("2026-03-05 09:07:02")),
                              capture_output=True)
        got = (e2e.read_text(os.path.join(data, "QV-DATM.DAT"), b"?"),
               e2e.read_text(os.path.join(data, "QV-ZEIT.DAT"), b"?"))
        if got != (b"05.03.2026", b"09:07:02"):
            e2e.fixture_failed(f"the faked clock did not take effect: a run at 05.03.2026 09:07:02 "
                               f"recorded {got}; it said {said.stderr[:300]!r}")
    finally:
        shutil.rmtree(data, ignore_errors=True)
    return faked


class Pty:
    """A pseudo terminal's two ends."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        if not os.isatty(self.slave):
            e2e.fixture_failed("the pseudo terminal is no terminal")

    def close_slave(self):
        """The case's own end closed: once the program's is too, reads of
        the master end."""
        os.close(self.slave)
        self.slave = None

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)


@pytest.fixture
def pty():
    """open(): a new pseudo terminal (a Pty), checked to be a terminal;
    closed after the case."""
    opened = []

    def open_pty():
        opened.append(Pty())
        return opened[-1]
    yield open_pty
    for terminal in opened:
        terminal.close()


@pytest.fixture
def spawn():
    """spawn(cmd, **popen): a process the case starts, killed after the case
    should it still run (it would keep ctest waiting on its output)."""
    started = []

    def start(cmd, **kw):
        proc = subprocess.Popen(cmd, **kw)
        started.append(proc)
        return proc
    yield start
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
