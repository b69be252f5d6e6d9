#!/usr/bin/env python3
"""The data directory against other users: their locks, their files, their
links, and the members of a group who share one log.

Usage: python3 -m pytest data_directory_test.py --qv-rs=PATH/TO/QV-RS
Runs as root: other users are played with setpriv.
"""
import fcntl
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

import pytest

import e2e

QVRS = os.environ.get("QV_RS")  # the logger, from --qv-rs (conftest)
NOBODY = e2e.NOBODY_UID
GROUP = 4242  # a group of two users with no name, for the shared directory
HOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_lock_holder.py")


def env_for(data, sensor="sim:23.45"):
    return dict(os.environ, QVSENSOR=sensor, QVPFAD=data, LC_ALL="C")


def feed(path, data):
    with open(path, "wb") as f:
        f.write(data)


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(e2e.RECORD_LINE.findall(data)), data


class Run:
    """A logger run of its own, started now."""

    def __init__(self, data, sensor="sim:23.45", user=None):
        self.start = time.monotonic()
        self.proc = subprocess.Popen((user or []) + [QVRS], env=env_for(data, sensor),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)

    def finish(self, timeout=90):
        out, err = self.proc.communicate(timeout=timeout)
        self.seconds = time.monotonic() - self.start
        self.code, self.out, self.err = self.proc.returncode, out, err
        return self


def run(data, **kw):
    return Run(data, **kw).finish()


class Directory:
    """A fresh data directory under a directory that only root can write."""

    def setup_method(self):
        self.top = tempfile.mkdtemp(prefix="qv-dd.")
        os.chmod(self.top, 0o755)
        self.dir = os.path.join(self.top, "data")
        os.mkdir(self.dir)
        self.holders = []
        out = subprocess.run(e2e.as_user(NOBODY) + ["id", "-u"], capture_output=True, text=True)
        if out.stdout.strip() != str(NOBODY):
            e2e.fixture_failed(f"setpriv gives no other user here: {out.stderr}")

    def teardown_method(self):
        for h in self.holders:
            h.kill()
            h.wait()
            if h.stdout:
                h.stdout.close()
        shutil.rmtree(self.top)

    def path(self, name):
        return os.path.join(self.dir, name)

    def hold(self, path, mode, uid=NOBODY, gid=None):
        """A lock (-s or -x) on path, held by uid in a process of its own."""
        h = subprocess.Popen(e2e.as_user(uid, gid) + ["bash", "-c", 'exec 9<"$2" && flock "$1" 9 && exec sleep 300',
                                             "sh", mode, path],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.holders.append(h)
        for _ in range(600):
            if subprocess.run(["flock", "-n", "-x", path, "true"]).returncode != 0:
                return h
            time.sleep(0.05)
        e2e.fixture_failed(f"the lock {mode} on {path} was not taken")

    def assert_ran(self, r, code=0):
        assert r.code == code, r.err.decode("cp437") + r.out.decode("cp437")

    def assert_recorded_beside_readers(self, r):
        """A run of sim:31.25 after one record, while readers hold the flocks:
        it ran within 20 s, made the second record and set its value."""
        self.assert_ran(r)
        assert r.seconds < 20
        assert records(self.path("QV-RS.LOG"))[0] == 2
        with open(self.path("QV-WERT.DAT"), "rb") as f:
            assert f.read() == b"31.25"

    def assert_line(self, r, line):
        assert line.encode("cp437") + b"\r\n" in r.err


class TestReadersLocks(Directory):
    def test_a_readers_lock_costs_a_run_at_most_two_seconds(self):
        for name in ("QV-RS.LOG", "QV-WERT.DAT"):
            with open(self.path(name), "wb"):
                pass
        self.assert_ran(run(self.dir))
        lock = os.stat(self.path("QV-RS.LCK"))
        assert (lock.st_uid, stat.S_IMODE(lock.st_mode)) == (0, 0o600)
        tried = subprocess.run(e2e.as_user(NOBODY) + ["flock", "-s", self.path("QV-RS.LCK"), "true"],
                               capture_output=True, text=True)
        assert "Permission denied" in tried.stderr, "the lock file is for writers only"
        self.hold(self.path("QV-RS.LOG"), "-x")
        self.hold(self.dir, "-x")
        # two steps on the log and one on the set, each waiting 2 s at most,
        # where the writers' lock of old made a run wait 30 s
        self.assert_recorded_beside_readers(run(self.dir, sensor="sim:31.25"))

    def test_shared_reader_locks_delay_nothing_for_long(self):
        self.assert_ran(run(self.dir))
        self.hold(self.path("QV-RS.LOG"), "-s")
        self.hold(self.dir, "-s")
        r = run(self.dir)
        self.assert_ran(r)
        assert r.seconds < 20
        assert records(self.path("QV-RS.LOG"))[0] == 2

    def no_lock_file_possible(self, log_mode=0o644):
        """A directory the user may not write, with data files she may: no
        lock file can be made there."""
        for name in ("QV-RS.LOG", "QV-DATM.DAT", "QV-ZEIT.DAT", "QV-WERT.DAT"):
            with open(self.path(name), "wb"):
                pass
            os.chown(self.path(name), NOBODY, NOBODY)
            os.chmod(self.path(name), log_mode)
        os.chown(self.dir, NOBODY, NOBODY)
        os.chmod(self.dir, 0o555)
        self.assert_ran(run(self.dir, user=e2e.as_user(NOBODY)))
        assert not (os.path.exists(self.path("QV-RS.LCK")))

    def hold_write_lock(self, path, uid=NOBODY):
        """An fcntl write lock on path, held by uid in a process of its own."""
        h = subprocess.Popen(e2e.as_user(uid) + [
            sys.executable, "-c",
            "import fcntl, os, sys, time\n"
            "fd = os.open(sys.argv[1], os.O_RDWR)\n"
            "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
            "print('held', flush=True)\n"
            "time.sleep(300)\n", path], stdout=subprocess.PIPE)
        self.holders.append(h)
        assert h.stdout.readline() == b"held\n", "fixture: no write lock taken"
        fd = os.open(path, os.O_RDONLY)
        try:
            with pytest.raises(OSError):  # fixture: the write lock is seen
                fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        finally:
            os.close(fd)
        return h

    def test_without_a_lock_file_readers_cost_two_seconds(self):
        self.no_lock_file_possible()
        reader = NOBODY - 1
        self.hold(self.path("QV-RS.LOG"), "-x", uid=reader)
        self.hold(self.dir, "-x", uid=reader)
        # the opening, the record and the set, each waiting 2 s at most,
        # where the log's and the directory's flock of old cost 30 s and 105
        self.assert_recorded_beside_readers(run(self.dir, user=e2e.as_user(NOBODY), sensor="sim:31.25"))

    def test_without_a_lock_file_writers_never_tear_a_record(self):
        # Two users who may both write the log, running at once while a
        # reader holds the log's and the directory's flock and a read lock:
        # no lock keeps them apart, and each record goes in by one write at
        # the end (O_APPEND).
        self.no_lock_file_possible(log_mode=0o666)
        self.hold(self.path("QV-RS.LOG"), "-x", uid=NOBODY - 2)
        self.hold(self.dir, "-x", uid=NOBODY - 2)
        self.hold_read_lock("ofd")  # and a read lock keeps the write lock out: each appends alone
        users = [e2e.as_user(uid) for uid in (NOBODY, NOBODY - 1)]
        # Each step waits 2 s for the reader, the runs side by side, and
        # then they write nearly at once: without the write lock 40 such
        # runs lost about a quarter of their records.
        runs = [Run(self.dir, user=users[i % 2]) for i in range(40)]
        for r in runs:
            self.assert_ran(r.finish(timeout=120))
        count, data = records(self.path("QV-RS.LOG"))
        assert (count, len(data)) == (41, 41 * 70)

    def test_a_hung_writers_write_lock_costs_each_step_two_seconds(self):
        # Anyone who may read the log can hold its write lock off with a
        # read lock, so a held write lock is gone without after 2 s, too.
        self.no_lock_file_possible()
        self.hold_write_lock(self.path("QV-RS.LOG"))
        r = run(self.dir, user=e2e.as_user(NOBODY), sensor="sim:31.25")
        self.assert_recorded_beside_readers(r)
        assert r.seconds > 4, "the opening's, the record's and the set's waits"

    def hold_read_lock(self, kind, when="now"):
        """A read lock of `kind` on the log from a read-only handle, taken
        now or the moment the log grows, by a user who may only read it."""
        h = subprocess.Popen(e2e.as_user(NOBODY - 3) + [sys.executable, HOLDER, self.path("QV-RS.LOG"),
                                                         kind, when], stdout=subprocess.PIPE)
        self.holders.append(h)
        if when == "now":
            self.assert_read_lock_held(h)
        else:
            assert h.stdout.readline() == b"ready\n", "fixture: the holder does not watch the log"
        return h

    def assert_read_lock_held(self, h):
        assert h.stdout.readline() == b"held\n", "fixture: no read lock taken"
        fd = os.open(self.path("QV-RS.LOG"), os.O_RDWR)
        try:
            with pytest.raises(OSError):  # fixture: a writer's lock is kept out
                fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
        finally:
            os.close(fd)

    @pytest.mark.parametrize("kind", ["ofd", "posix", "ofd-byte", "posix-far", "lockf"])
    def test_no_read_lock_on_the_log_costs_a_record(self, kind):
        """Held through a run, and taken the moment after its record: with
        the lock file no step waits for it, without one each waits 2 s."""
        for lock_file in (True, False):
            with e2e.labelled(lock_file=lock_file):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                user = None
                if lock_file:
                    self.assert_ran(run(self.dir))
                else:
                    self.no_lock_file_possible()
                    user = e2e.as_user(NOBODY)
                plain = run(self.dir, user=user)
                waits = 0 if lock_file else 3
                for when, value, steps in (("now", b"31.25", waits), ("grown", b"5.00", min(waits, 1))):
                    h = self.hold_read_lock(kind, when)
                    r = run(self.dir, user=user, sensor=f"sim:{value.decode()}")
                    if when == "grown":
                        self.assert_read_lock_held(h)
                    self.assert_ran(r)
                    assert r.seconds < plain.seconds + 2.5 * steps + 2
                    with open(self.path("QV-WERT.DAT"), "rb") as f:
                        assert f.read() == value
                    h.kill()
                    h.wait()
                assert records(self.path("QV-RS.LOG"))[0] == 4


class TestGroupDirectory(Directory):
    def test_members_log_in_turn_into_one_log(self):
        os.chown(self.dir, 0, GROUP)
        os.chmod(self.dir, 0o2775)
        users = [e2e.as_user(uid, GROUP, umask="002") for uid in (NOBODY, NOBODY - 1)]
        for i in range(4):
            self.assert_ran(run(self.dir, user=users[i % 2]))
        assert records(self.path("QV-RS.LOG"))[0] == 4
        for name, mode in (("QV-RS.LOG", 0o664), ("QV-RS.LCK", 0o660)):
            st = os.stat(self.path(name))
            assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (NOBODY, GROUP, mode), name

    def test_concurrent_members_never_interleave(self):
        os.chown(self.dir, 0, GROUP)
        os.chmod(self.dir, 0o2775)
        users = [e2e.as_user(uid, GROUP, umask="002") for uid in (NOBODY, NOBODY - 1)]
        runs = [Run(self.dir, user=users[i % 2]) for i in range(12)]
        for r in runs:
            self.assert_ran(r.finish())
        count, data = records(self.path("QV-RS.LOG"))
        assert (count, len(data)) == (12, 12 * 70)


    def group_directory(self):
        os.chown(self.dir, 0, GROUP)
        os.chmod(self.dir, 0o2775)

    def test_a_members_own_lock_file_holds_no_one_up(self):
        """Her 0666 lock file beside a log she may not write, held: it is
        passed over, and the log's owner records without waiting for it."""
        self.group_directory()
        owner = e2e.as_user(NOBODY, GROUP, umask="022")
        self.assert_ran(run(self.dir, user=owner))
        os.remove(self.path("QV-RS.LCK"))  # as before a first run that made it
        member = e2e.as_user(NOBODY - 1, GROUP, umask="000")
        subprocess.run(member + ["touch", self.path("QV-RS.LCK")], check=True)
        assert stat.S_IMODE(os.stat(self.path("QV-RS.LCK")).st_mode) == 0o666
        self.hold(self.path("QV-RS.LCK"), "-x", uid=NOBODY - 1)
        self.assert_recorded_beside_readers(run(self.dir, user=owner, sensor="sim:31.25"))

    def test_a_lock_file_too_wide_for_the_log_is_replaced(self):
        """A writer who lost the right to write the log holds the 0660 lock
        file she could open before: it is replaced by one only the log's
        writers may open, made apart and renamed over it."""
        self.group_directory()
        owner = e2e.as_user(NOBODY, GROUP, umask="002")
        self.assert_ran(run(self.dir, user=owner))
        old = os.stat(self.path("QV-RS.LCK"))
        assert stat.S_IMODE(old.st_mode) == 0o660
        self.hold(self.path("QV-RS.LCK"), "-x", uid=NOBODY - 1, gid=GROUP)
        os.chmod(self.path("QV-RS.LOG"), 0o644)
        self.assert_recorded_beside_readers(run(self.dir, user=owner, sensor="sim:31.25"))
        new = os.stat(self.path("QV-RS.LCK"))
        assert new.st_ino != old.st_ino
        assert (new.st_uid, new.st_gid, stat.S_IMODE(new.st_mode)) == (NOBODY, GROUP, 0o600)
        assert not os.path.exists(self.path(".QV-RS.LCK.neu"))
        r = run(self.dir, user=owner)  # the new one serves: nothing to wait for
        self.assert_ran(r)
        assert r.seconds < 10 and os.stat(self.path("QV-RS.LCK")).st_ino == new.st_ino

    def test_no_run_renames_a_file_it_did_not_write(self):
        """A member races the snapshots' stage: her own directory or a link
        at its name, her file put into it, swapped in a loop. Every
        snapshot stays the owner's, with the run's text."""
        self.group_directory()
        owner = e2e.as_user(NOBODY, GROUP, umask="002")
        self.assert_ran(run(self.dir, user=owner))
        secret = os.path.join(self.top, "secret")
        feed(secret, b"root only")
        os.chmod(secret, 0o600)
        racer = subprocess.Popen(e2e.as_user(NOBODY - 1, GROUP, umask="000") + [sys.executable, "-c", RACE, self.dir,
                                                                            secret],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        assert racer.stdout.readline() == b"racing\n", "fixture: the race did not start"
        wrong = []
        for i in range(RENAME_RACES):
            value = f"{i % 50}.25"
            r = run(self.dir, user=owner, sensor=f"sim:{value}")
            st = os.lstat(self.path("QV-WERT.DAT"))
            with open(self.path("QV-WERT.DAT"), "rb") as f:
                text = f.read()
            if r.code != 0 or st.st_uid != NOBODY or not stat.S_ISREG(st.st_mode) or text != value.encode():
                wrong.append((i, r.code, st.st_uid, text, r.err[-200:]))
        assert racer.poll() is None, "fixture: the race ended"
        os.killpg(racer.pid, signal.SIGKILL)
        racer.wait()
        racer.stdout.close()
        assert wrong == []
        with open(secret, "rb") as f:
            assert f.read() == b"root only"


# A member's loop against the new files: hers renamed to where the run's
# new file stands, her directory or a link put at the stage's name.
RACE = r"""
import os, sys
os.chdir(sys.argv[1])
n = 0
while True:
    n += 1
    for where in (".QV-WERT.DAT.neu", ".QV-RS.neu/QV-WERT.DAT"):
        try:
            with open("next", "w") as f:
                f.write("hers")
            os.rename("next", where)
        except OSError:
            pass
    if n == 1:
        print("racing", flush=True)
    if n % 64 == 0:
        for step in (lambda: os.makedirs("hers", exist_ok=True), lambda: os.rename("hers", ".QV-RS.neu"),
                     lambda: os.rename(".QV-RS.neu", "hers"), lambda: os.symlink(sys.argv[2], "l"),
                     lambda: os.rename("l", ".QV-RS.neu"), lambda: os.unlink(".QV-RS.neu")):
            try:
                step()
            except OSError:
                pass
"""
RENAME_RACES = int(os.environ.get("QV_RACES", "30"))


class TestSnapshotAccess(Directory):
    def acl(self, path):
        return subprocess.run(["getfacl", "-cpn", path], capture_output=True, text=True, check=True).stdout

    def test_a_snapshots_acl_stays(self):
        self.assert_ran(run(self.dir))
        value = self.path("QV-WERT.DAT")
        os.chmod(value, 0o600)
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:r", value], check=True)
        before = self.acl(value)
        assert f"user:{NOBODY}:r--" in before, "fixture: no ACL set"
        self.assert_ran(run(self.dir, sensor="sim:31.25"))
        assert self.acl(value) == before
        st = os.stat(value)
        assert stat.S_IMODE(st.st_mode) == 0o640  # the ACL's mask in the group bits, as before
        read = subprocess.run(e2e.as_user(NOBODY) + ["cat", value], capture_output=True)
        assert read.stdout == b"31.25"
        assert not os.path.exists(self.path(".QV-RS.neu"))

    def test_a_directorys_default_acl_gives_a_snapshot_no_new_reader(self):
        self.assert_ran(run(self.dir))
        before = {name: (self.acl(self.path(name)), os.stat(self.path(name)).st_mode)
                  for name in ("QV-DATM.DAT", "QV-ZEIT.DAT", "QV-WERT.DAT")}
        subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rw", self.dir], check=True)
        feed(self.path("probe"), b"")
        assert f"user:{NOBODY}:rw-" in self.acl(self.path("probe")), "fixture: no default ACL"
        os.remove(self.path("probe"))
        self.assert_ran(run(self.dir, sensor="sim:31.25"))
        after = {name: (self.acl(self.path(name)), os.stat(self.path(name)).st_mode) for name in before}
        assert after == before
        with open(self.path("QV-WERT.DAT"), "rb") as f:
            assert f.read() == b"31.25"


class TestFirstRuns(Directory):
    """Two users' first runs at once in a fresh directory, RACES times for
    each kind of directory: only a writer of the log makes the lock file,
    so where both may write the log both record, and where only one may the
    other is refused, and never are both locked out."""

    RACES = int(os.environ.get("QV_RACES", "50"))

    def race(self, mode, umask):
        users = [e2e.as_user(uid, GROUP, umask=umask) for uid in (NOBODY, NOBODY - 1)]
        outcomes = {}
        for _ in range(self.RACES):
            shutil.rmtree(self.dir)
            os.mkdir(self.dir)
            os.chown(self.dir, 0, GROUP)
            os.chmod(self.dir, mode)
            first = sorted(r.finish().code for r in [Run(self.dir, user=u) for u in users])
            # then each once more: the log's owner must record
            owner = os.stat(self.path("QV-RS.LOG")).st_uid
            again = [run(self.dir, user=e2e.as_user(uid, GROUP, umask=umask)).code for uid in (NOBODY, NOBODY - 1)]
            owners_again = again[0 if owner == NOBODY else 1]
            key = (tuple(first), owners_again, records(self.path("QV-RS.LOG"))[0])
            outcomes[key] = outcomes.get(key, 0) + 1
        return outcomes

    def test_where_both_may_write_the_log_both_record(self):
        for mode in (0o2775, 0o3775):
            with e2e.labelled(mode=oct(mode)):
                assert self.race(mode, "002") == {((0, 0), 0, 4): self.RACES}

    def test_a_run_that_may_not_write_the_log_makes_no_lock_file(self):
        """The race made sure: her run makes the log, and its making of the
        lock file (its second opening of it) is held up while another
        user's run comes to it. That one may not write her log, so it makes
        nothing, and she records."""
        os.chmod(self.dir, 0o1777)
        lock = self.path("QV-RS.LCK")
        # the lock file is opened by its name within the directory's handle
        # (A sanitized build's leak check cannot run under ptrace.)
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        slow = ["strace", "-qq", "-o", "/dev/null", "-P", "QV-RS.LCK", "-e", "trace=openat",
                "-e", "inject=openat:delay_enter=500000:when=2", "env", f"ASAN_OPTIONS={asan}"]
        hers = Run(self.dir, user=e2e.as_user(NOBODY) + slow)
        time.sleep(0.2)
        other = run(self.dir, user=e2e.as_user(NOBODY - 1))
        if hers.proc.poll() is not None:
            e2e.fixture_failed("her run was not held up at the lock file")
        self.assert_ran(hers.finish())
        self.assert_ran(other, 105)
        self.assert_line(other, "QV-RS.LOG nicht beschreibbar: Zugriff verweigert")
        assert (os.stat(lock).st_uid, os.stat(self.path("QV-RS.LOG")).st_uid) == (NOBODY, NOBODY)
        self.assert_ran(run(self.dir, user=e2e.as_user(NOBODY)))
        assert records(self.path("QV-RS.LOG"))[0] == 2

    def test_where_one_may_write_the_log_the_other_is_refused(self):
        for mode, umask in ((0o1777, "002"), (0o2775, "022")):
            with e2e.labelled(mode=oct(mode), umask=umask):
                assert self.race(mode, umask) == {((0, 105), 0, 2): self.RACES}


class TestStrangersLockFile(Directory):
    def test_a_lock_file_she_left_does_not_stop_the_logs_owner(self):
        # In a sticky directory the log's owner cannot remove another
        # user's file; the lock file she left there is passed over.
        for mode in (0o1777, 0o3775):
            with e2e.labelled(mode=oct(mode)):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                os.chown(self.dir, 0, GROUP)
                os.chmod(self.dir, mode)
                owner = e2e.as_user(NOBODY, GROUP, umask="022")
                self.assert_ran(run(self.dir, user=owner))
                os.remove(self.path("QV-RS.LCK"))  # as after an upgrade
                subprocess.run(e2e.as_user(NOBODY - 1, GROUP) + ["sh", "-c", 'umask 077 && : >"$1"', "sh",
                                                             self.path("QV-RS.LCK")], check=True)
                removed = subprocess.run(owner + ["rm", "-f", self.path("QV-RS.LCK")],
                                         capture_output=True)
                assert removed.returncode != 0, "fixture: the owner could remove it"
                for _ in range(2):
                    self.assert_ran(run(self.dir, user=owner))
                assert records(self.path("QV-RS.LOG"))[0] == 3
                assert os.stat(self.path("QV-RS.LCK")).st_uid == NOBODY - 1


class TestRootInHerDirectory(Directory):
    """Root running the logger in a data directory that another user owns."""

    REFUSED = "Datenverzeichnis gehört nobody: als dieser Benutzer starten (sudo -u nobody ...)"

    def setup_method(self):
        super().setup_method()
        os.chown(self.dir, NOBODY, NOBODY)

    def test_a_root_run_makes_nothing_there(self):
        """An empty directory, and one with her files: refused with her name,
        nothing made or changed; her own runs go on."""
        r = run(self.dir)
        self.assert_ran(r, 105)
        self.assert_line(r, self.REFUSED)
        assert os.listdir(self.dir) == []
        self.assert_ran(run(self.dir, user=e2e.as_user(NOBODY)))
        before = {name: os.stat(self.path(name)) for name in os.listdir(self.dir)}
        r = run(self.dir)
        self.assert_ran(r, 105)
        self.assert_line(r, self.REFUSED)
        after = {name: os.stat(self.path(name)) for name in os.listdir(self.dir)}
        assert ({n: (s.st_uid, s.st_size, s.st_mtime_ns) for n, s in after.items()}) == ({n: (s.st_uid, s.st_size, s.st_mtime_ns) for n, s in before.items()})
        self.assert_ran(run(self.dir, user=e2e.as_user(NOBODY)))
        assert records(self.path("QV-RS.LOG"))[0] == 2

    def test_root_files_there_are_written_as_before(self):
        """Where the log and the three snapshots are root's, root's run goes
        on there; a missing one is refused again."""
        os.chown(self.dir, 0, 0)
        self.assert_ran(run(self.dir))
        os.chown(self.dir, NOBODY, NOBODY)
        self.assert_ran(run(self.dir))
        assert records(self.path("QV-RS.LOG"))[0] == 2
        os.remove(self.path("QV-ZEIT.DAT"))
        r = run(self.dir)
        self.assert_ran(r, 105)
        self.assert_line(r, self.REFUSED)
        assert records(self.path("QV-RS.LOG"))[0] == 2


class TestOtherUsersDirectory(Directory):
    """Root logging into a directory that an ordinary user may write."""

    MODES = (0o777, 0o1777)

    def secret(self):
        path = os.path.join(self.top, "secret")
        with open(path, "wb") as f:
            f.write(b"root only")
        os.chmod(path, 0o600)
        return path

    def fresh(self, mode):
        shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        os.chmod(self.dir, mode)

    def test_files_of_another_user_are_refused(self):
        for mode in self.MODES:
            # her lock file is passed over: the log's write lock serves
            for name, code in (("QV-RS.LOG", 105), ("QV-RS.LCK", 0), ("QV-WERT.DAT", 5)):
                with e2e.labelled(mode=oct(mode), name=name):
                    self.fresh(mode)
                    subprocess.run(e2e.as_user(NOBODY) + ["sh", "-c", 'printf hers >"$1"', "sh",
                                                      self.path(name)], check=True)
                    r = run(self.dir)
                    self.assert_ran(r, code)
                    refusal = (f"{name} abgelehnt: gehört nicht dem Benutzer des Laufs; als ihr Besitzer starten "
                               "oder sie mit chown übergeben")
                    if code:
                        self.assert_line(r, refusal)
                    else:
                        assert refusal.encode("cp437") not in r.err
                        assert records(self.path("QV-RS.LOG"))[0] == 1
                    with open(self.path(name), "rb") as f:
                        assert f.read() == b"hers"

    def test_hard_links_are_refused(self):
        secret = self.secret()
        for mode in self.MODES:
            for name, code in (("QV-RS.LOG", 105), ("QV-DATM.DAT", 5)):
                with e2e.labelled(mode=oct(mode), name=name):
                    self.fresh(mode)
                    os.link(secret, self.path(name))  # as she could with weak link protection
                    r = run(self.dir)
                    self.assert_ran(r, code)
                    self.assert_line(r, f"{name} abgelehnt: hat mehr als einen Namen; den zweiten (harten Link) entfernen")
                    with open(secret, "rb") as f:
                        assert f.read() == b"root only"

    def test_what_is_put_at_the_logs_name_mid_run(self):
        secret = self.secret()

        def hers(log):
            subprocess.run(e2e.as_user(NOBODY) + ["sh", "-c", 'printf hers >"$1"', "sh", log], check=True)

        plants = {
            "her file": hers,
            "a link back to the archive": lambda log: os.symlink(log + ".old", log),
            "a hard link": lambda log: os.link(secret, log),
            "a FIFO": os.mkfifo,
            "a directory": os.mkdir,
        }
        for mode in self.MODES:
            for what, plant in plants.items():
                with e2e.labelled(mode=oct(mode), plant=what):
                    self.fresh(mode)
                    log = self.path("QV-RS.LOG")
                    with open(log, "wb") as f:
                        f.write(b"old\r\n")
                    fifo = os.path.join(self.top, "samples")
                    os.mkfifo(fifo)
                    r = Run(self.dir, sensor="stream:" + fifo)
                    with open(fifo, "wb") as samples:
                        self.wait_open(r.proc.pid, log)
                        os.rename(log, log + ".old")
                        plant(log)
                        samples.write(bytes(500000))
                    os.unlink(fifo)
                    r.finish()
                    self.assert_ran(r, 5)
                    self.assert_line(r, "QV-RS.LOG ersetzt: Eintrag in die zuvor geöffnete Datei geschrieben")
                    count, data = records(log + ".old")
                    assert (count, data[:5]) == (1, b"old\r\n"), "the record is kept"
                    with open(self.path("QV-WERT.DAT"), "rb") as f:
                        assert f.read() == b"-9999.00", "the snapshots are written"
                    with open(secret, "rb") as f:
                        assert f.read() == b"root only"
                    if what == "her file":
                        with open(log, "rb") as f:
                            assert f.read() == b"hers"

    def wait_open(self, pid, path):
        """Until the run holds path open and waits in poll for its samples:
        a run that makes the lock file opens the log for that a moment
        before the open it records through (seen on a busy machine)."""
        for _ in range(600):
            try:
                with open(f"/proc/{pid}/wchan") as f:
                    waiting = "poll" in f.read()
            except OSError:
                waiting = False
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    if waiting and os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                        return
                except OSError:
                    pass
            time.sleep(0.05)
        e2e.fixture_failed(f"the run did not open {path} and wait for its samples")

    def test_a_data_directory_through_her_link_is_refused(self):
        os.chmod(self.dir, 0o700)
        hers = os.path.join(self.top, "hers")
        os.chmod(self.top, 0o777)
        subprocess.run(e2e.as_user(NOBODY) + ["ln", "-s", self.dir, hers], check=True)
        assert os.lstat(hers).st_uid == NOBODY, "fixture: her link"
        r = run(hers)
        self.assert_ran(r, 105)
        self.assert_line(r, f"Datenverzeichnis abgelehnt: führt über einen fremden Link ({hers})")
        assert os.listdir(self.dir) == []
        os.symlink(self.dir, os.path.join(self.top, "roots"))
        self.assert_ran(run(os.path.join(self.top, "roots")))

    def test_every_link_on_the_way_is_looked_at(self):
        """Her link behind one of root's, and behind "..", and a loop of
        root's own links: refused (105), nothing made where her link
        points."""
        os.chmod(self.top, 0o777)
        hers = os.path.join(self.top, "hers")
        os.mkdir(hers)
        os.chown(hers, NOBODY, NOBODY)
        chosen = os.path.join(self.top, "chosen")
        os.mkdir(chosen)
        subprocess.run(e2e.as_user(NOBODY) + ["ln", "-s", chosen, os.path.join(hers, "l2")], check=True)
        os.symlink(os.path.join(hers, "l2"), os.path.join(self.top, "rootlink"))
        os.symlink("loop2", os.path.join(self.top, "loop1"))
        os.symlink("loop1", os.path.join(self.top, "loop2"))
        for value, line in ((os.path.join(self.top, "rootlink"), True),
                            (os.path.join(self.top, "rootlink", "..", "chosen"), True),
                            (os.path.join(hers, "l2", "..", "data"), True),
                            (os.path.join(self.top, "loop1"), False)):
            with e2e.labelled(value=value):
                r = run(value)
                self.assert_ran(r, 105)
                if line:
                    self.assert_line(r, f"Datenverzeichnis abgelehnt: führt über einen fremden Link ({value})")
                assert os.listdir(chosen) == []
        self.assert_ran(run(os.path.join(hers, "..", "data")))

    def test_a_directory_only_its_owner_writes_is_as_before(self):
        os.chmod(self.dir, 0o755)
        log = self.path("QV-RS.LOG")
        with open(log, "wb"):
            pass
        os.link(log, os.path.join(self.top, "QV-RS.LOG.also"))
        self.assert_ran(run(self.dir))
        assert records(os.path.join(self.top, "QV-RS.LOG.also"))[0] == 1


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
