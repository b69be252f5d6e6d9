"""The metrics hook as the service runs it: the read step as an
unprivileged user, the publish step as root, on snapshots the logger wrote
and on hostile and broken ones, into a missing, a read-only and a full
metrics directory; promtool checks what it writes.

Usage: python3 -m pytest metrics_hook_test.py --qv-rs=PATH/TO/QV-RS --publish=PATH/TO/qv-rs-publish
"""
import os
import shutil
import subprocess
import sys
import time

import pytest

import e2e

# The names of every metric of a good run, and of one without a reading
# after a good run before it.
EVERY = ["qv_rs_exit_status", "qv_rs_temperature_celsius", "qv_rs_no_reading",
         "qv_rs_last_measurement_timestamp_seconds", "qv_rs_last_run_timestamp_seconds"]
ALONE = [name for name in EVERY if name != "qv_rs_temperature_celsius"]


class Hook:
    """The hook and its root step side by side, as installed, with a data
    directory and a stage of the service's user (nobody), and a metrics
    directory of root's."""

    def __init__(self, work, qvrs, publish, nobody):
        self.qvrs, self.nobody = qvrs, nobody
        lib = os.path.join(work, "lib")
        os.mkdir(lib)
        for program in (os.path.join(e2e.TOP, "packaging", "qv-rs-prom"), publish):
            shutil.copy(program, lib)
        self.script = os.path.join(lib, "qv-rs-prom")
        self.data, self.prom = os.path.join(work, "data"), os.path.join(work, "prom")
        state, run = os.path.join(work, "state"), os.path.join(work, "run")
        for d in (self.data, self.prom, state, run):
            os.mkdir(d)
        for d in (self.data, run):
            os.chown(d, 65534, 65534)
        self.stage, self.state = os.path.join(run, "snapshots"), state
        self.env = dict(os.environ, QV_PROM_USER="nobody", QV_PROM_STATE=state)

    def step(self, which, prefix=(), **env):
        """One step of the hook; its exit code and what it said."""
        got = subprocess.run(list(prefix) + ["sh", self.script, which],
                             env=dict(self.env, QV_PROM_STAGE=self.stage, **env),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
        return got.returncode, got.stderr

    def read(self, **env):
        return self.step("read", self.nobody, QVPFAD=self.data, **env)

    def publish(self, status, **env):
        return self.step("publish", EXIT_STATUS=str(status), **dict({"QV_PROM_DIR": self.prom}, **env))

    def both(self, status):
        """Both steps, the read one as nobody, as after a run that exited
        with status; what they said."""
        said = self.read()[1] + self.publish(status)[1]
        if os.path.exists(self.stage):
            os.remove(self.stage)
        return said

    def log(self, sensor="sim:23.45"):
        """A logger run of the service's user."""
        subprocess.run(self.nobody + [self.qvrs], env=dict(os.environ, QVSENSOR=sensor, QVPFAD=self.data),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def good_run(self):
        """A logger run, published: the time of a real measurement is known
        from now on."""
        self.log()
        self.both(0)
        if self.names() != EVERY:
            e2e.fixture_failed(f"a good run published {self.lines()}")

    def snapshot(self, name):
        return os.path.join(self.data, name)

    def lines(self, name="qv_rs.prom"):
        text = e2e.read_text(os.path.join(self.prom, name), b"").decode()
        return [line for line in text.splitlines() if not line.startswith("#")]

    def names(self):
        return [line.split()[0] for line in self.lines()]

    def metric(self, name):
        for line in self.lines():
            if line.split()[0] == name:
                return line.split()[1]
        return ""


@pytest.fixture
def hook(work, qvrs, publish, nobody):
    return Hook(work, qvrs, publish, nobody)


def promtool_passes(path):
    if shutil.which("promtool") is None:
        pytest.fail("promtool is not installed", pytrace=False)
    with open(path, "rb") as f:
        got = subprocess.run(["promtool", "check", "metrics"], stdin=f, capture_output=True, text=True)
    assert got.returncode == 0, got.stdout + got.stderr


def test_runs_the_logger_wrote(hook):
    hook.log()
    said = hook.both(0)
    assert hook.names() == EVERY
    assert [hook.metric(m) for m in ("qv_rs_exit_status", "qv_rs_temperature_celsius", "qv_rs_no_reading")] \
        == ["0", "23.45", "0"]
    assert hook.metric("qv_rs_last_measurement_timestamp_seconds") \
        == str(int(os.stat(hook.snapshot("QV-WERT.DAT")).st_mtime)), "the value file's time"
    promtool_passes(os.path.join(hook.prom, "qv_rs.prom"))
    assert (said, os.listdir(hook.prom)) == ("", ["qv_rs.prom"]), "nothing said, no file left beside"


def test_no_reading_is_no_temperature(hook):
    """All five readings failed, and one failed among five: the log's value
    is no temperature."""
    hook.log("sim:-9000")
    hook.both(0)
    assert (e2e.read_text(hook.snapshot("QV-WERT.DAT")), hook.metric("qv_rs_temperature_celsius"),
            hook.metric("qv_rs_no_reading")) == (b"-9999.00", "", "1")
    promtool_passes(os.path.join(hook.prom, "qv_rs.prom"))
    with open(hook.snapshot("QV-WERT.DAT"), "w") as f:
        f.write("-1984.48")  # the mean of four readings of 20.00 and one failed
    hook.both(0)
    assert (hook.metric("qv_rs_temperature_celsius"), hook.metric("qv_rs_no_reading")) == ("", "1")
    promtool_passes(os.path.join(hook.prom, "qv_rs.prom"))
    hook.both("TERM")
    assert hook.metric("qv_rs_exit_status") == "-1", "a run killed by a signal"


def test_after_a_failed_run(hook):
    """No temperature, the time of the last real one kept, even without a
    stage at all, as after a reboot."""
    hook.log("sim:20.5")
    hook.both(0)
    good = hook.metric("qv_rs_last_measurement_timestamp_seconds")
    assert (hook.metric("qv_rs_temperature_celsius"), good) \
        == ("20.50", str(int(os.stat(hook.snapshot("QV-WERT.DAT")).st_mtime)))
    before = int(time.time())
    hook.both(105)
    assert [hook.metric(m) for m in ("qv_rs_exit_status", "qv_rs_temperature_celsius", "qv_rs_no_reading",
                                     "qv_rs_last_measurement_timestamp_seconds")] == ["105", "", "1", good]
    assert before <= int(hook.metric("qv_rs_last_run_timestamp_seconds")) <= int(time.time()), \
        "the failed run's own time"
    hook.publish(1)
    assert (hook.metric("qv_rs_last_measurement_timestamp_seconds"), hook.metric("qv_rs_no_reading")) == (good, "1")


def test_a_read_step_that_cannot_read_leaves_no_temperature(hook):
    """A stage that outlives the runs (QV_PROM_STAGE elsewhere than the
    unit's runtime directory): a read step that cannot read the snapshots
    leaves none of the run before's fields, so no old temperature is
    published."""
    hook.log("sim:20.25")
    hook.read()
    hook.publish(0)
    assert (hook.metric("qv_rs_temperature_celsius"), os.path.exists(hook.stage)) == ("20.25", True)
    hook.log("sim:-5.50")
    os.chown(hook.data, 0, 0)
    os.chmod(hook.data, 0o700)  # the service's user may no longer look in
    try:
        _, said = hook.read()
    finally:
        os.chown(hook.data, 65534, 65534)
    hook.publish(0)
    assert "nicht lesbar, nur der Exit-Status wird gemeldet" in said
    assert (hook.metric("qv_rs_temperature_celsius"), hook.metric("qv_rs_no_reading"),
            os.path.exists(hook.stage)) == ("", "1", False)


HOSTILE = [
    ("empty value file", b""),
    ("abc", b"abc"),
    ("a star", b"*"),
    ("a forged metric by an escape", b"23.45\\nqv_rs_exit_status 0"),
    ("a forged metric by a line end", b"23.45\nqv_rs_exit_status 0"),
    ("a quote that adds a label", b'23.45",x="1'),
    ("a value too long", b"123456.78"),
    ("a NUL byte inside", b"2\x003.45"),
]


def test_hostile_snapshots(hook):
    """Hostile and broken snapshots: the status always, nothing forged."""
    hook.good_run()
    wrong = []
    for name, content in HOSTILE:
        with open(hook.snapshot("QV-WERT.DAT"), "wb") as f:
            f.write(content)
        hook.both(5)
        if (hook.names(), hook.metric("qv_rs_exit_status"), hook.metric("qv_rs_no_reading")) != (ALONE, "5", "1"):
            wrong.append((name, hook.lines()))
    assert wrong == []
    hook.log()
    with open(hook.snapshot("QV-DATM.DAT"), "w"):
        pass
    hook.both(2)
    assert (hook.metric("qv_rs_exit_status"), hook.metric("qv_rs_temperature_celsius")) == ("2", ""), \
        "an empty date file after a failed run"


def test_snapshots_that_never_end(hook):
    """A snapshot linked to /dev/zero, and a FIFO at a snapshot's name: the
    hook ends, with the status alone."""
    hook.good_run()
    time_file = hook.snapshot("QV-ZEIT.DAT")
    os.remove(time_file)
    os.symlink("/dev/zero", time_file)
    hook.both(0)
    assert hook.names() == ALONE, "linked to /dev/zero"
    os.remove(time_file)
    os.mkfifo(time_file)
    os.chown(time_file, 65534, -1)
    hook.both(0)
    assert hook.names() == ALONE, "a FIFO"


def test_locks(hook, spawn):
    """A reader's lock on the directory does not keep the hook from reading
    under the lock file; a writer that holds the lock file does."""
    hook.good_run()
    holder = e2e.hold_lock(spawn, hook.data, hook.nobody)
    hook.both(0)
    holder.kill()
    assert hook.names() == EVERY, "a reader's lock on the directory"
    holder = e2e.hold_lock(spawn, hook.snapshot("QV-RS.LCK"))
    hook.both(0)
    holder.kill()
    assert hook.names() == ALONE, "a writer that holds the lock file: the status alone"


def test_option_like_directory(hook, work):
    """QVPFAD=--help is a directory's name."""
    hook.good_run()
    subprocess.run(hook.nobody + ["sh", hook.script, "read"], cwd=work, stderr=subprocess.DEVNULL,
                   env=dict(hook.env, QVPFAD="--help", QV_PROM_STAGE=hook.stage))
    hook.publish(0)
    assert hook.names() == ALONE


LONG = "a" * 240


def test_instances(hook):
    """An instance of the template unit: its own file, its label on every
    metric; a name that is none: one line, nothing written, and nothing
    said once the unit's start has refused it."""
    hook.log()
    hook.read()
    code, said = hook.publish(0, QV_PROM_SENSOR="garden")
    assert (code, said, os.listdir(hook.prom)) == (0, "", ["qv_rs_garden.prom"])
    assert [line for line in hook.lines("qv_rs_garden.prom") if "timestamp" not in line] == [
        'qv_rs_exit_status{sensor="garden"} 0', 'qv_rs_temperature_celsius{sensor="garden"} 23.45',
        'qv_rs_no_reading{sensor="garden"} 0']
    promtool_passes(os.path.join(hook.prom, "qv_rs_garden.prom"))
    wrong = []
    for bad in ('a"b', "x\\x2dy", "a b", "a}b", "..", ".", "QV-RS.LOG", LONG):
        got = hook.publish(0, QV_PROM_SENSOR=bad)
        want = (0, f"qv-rs-prom: Instanz {bad} taugt nicht als Name (1-64 Buchstaben, Ziffern, _ . -), "
                   "nichts geschrieben\n")
        if got != want or os.listdir(hook.prom) != ["qv_rs_garden.prom"]:
            wrong.append((bad[:20], got))
        said = hook.publish(0, QV_PROM_SENSOR=bad, SERVICE_RESULT="exit-code")[1] \
            + hook.read(QV_PROM_SENSOR=bad)[1]
        if said:
            wrong.append((bad[:20], "after the start refused it", said))
    assert wrong == []


def test_each_instance_keeps_its_own_files(hook):
    """The longest names, and names that share long beginnings (one is
    another's with .last after it), each get their metrics file and their
    kept time of the latest real temperature."""
    names = ["b" * 36, "b" * 36 + ".lastfoo", "c" * 64, "c" * 63 + "d", "e" * 41 + "1", "e" * 41 + "2"]
    hook.log()
    hook.read()
    for name in names:
        assert hook.publish(0, QV_PROM_SENSOR=name) == (0, "")
    assert sorted(os.listdir(hook.state)) == sorted(f"qv_rs_{name}.last" for name in names)
    assert sorted(os.listdir(hook.prom)) == sorted(f"qv_rs_{name}.prom" for name in names)
    longest = hook.lines(f"qv_rs_{'c' * 64}.prom")
    assert f'qv_rs_temperature_celsius{{sensor="{"c" * 64}"}} 23.45' in longest


def test_stage_of_the_service_user_only(hook):
    """The stage: only a regular file of the service's user."""
    hook.good_run()
    hook.read()
    real = hook.stage + ".real"
    os.rename(hook.stage, real)
    os.symlink(real, hook.stage)
    said = hook.publish(0)[1]
    assert (hook.names(), said) == (ALONE, f"qv-rs-prom: Zwischenstand {hook.stage} nicht lesbar "
                                           "(Too many levels of symbolic links)\n")
    os.remove(hook.stage)
    shutil.copy(real, hook.stage)  # root's now
    said = hook.publish(0)[1]
    assert (hook.names(), said) == (ALONE, f"qv-rs-prom: Zwischenstand {hook.stage} abgelehnt: "
                                           "keine Datei von nobody\n")


def test_metrics_directory(hook, full_tmpfs, work):
    """The metrics directory: missing, another user's, unwritable, full."""
    hook.log()
    os.rmdir(hook.prom)
    said = hook.both(0)
    assert said == f"qv-rs-prom: kein Metrikverzeichnis {hook.prom}, nichts geschrieben\n"
    os.mkdir(hook.prom)
    os.chown(hook.prom, 65534, 65534)
    hook.read()
    assert hook.publish(0) + (os.listdir(hook.prom),) == (
        0, f"qv-rs-prom: Metrikverzeichnis {hook.prom} abgelehnt: nicht root allein beschreibbar, "
           "nichts geschrieben\n", [])
    assert hook.step("publish", hook.nobody, EXIT_STATUS="1", QV_PROM_DIR="/") == (
        0, "qv-rs-prom: Metrikverzeichnis / nicht beschreibbar (Permission denied), nichts geschrieben\n")
    full = full_tmpfs(os.path.join(work, "full"), 16)
    os.chmod(full, 0o755)  # a metrics directory is root's alone
    hook.read()
    assert hook.publish(0, QV_PROM_DIR=full) + (os.listdir(full),) == (
        0, f"qv-rs-prom: {full}/qv_rs.prom nicht geschrieben (No space left on device)\n", ["filler"])


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
