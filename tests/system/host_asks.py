"""What the test inside asks of the host for its measured runs, through
the share: the guest writes "N HOW" into host-ask, the host does it and
writes "N HOW: WHAT IT DID" into host-answer ("N HOW: not done: ..." when
it could not). HOW is one of
  quiet   the measure lock held: no other system test on this host
          measures while this one does (both take the same lock)
  stress  the lock, and stress-ng with a worker on each host CPU of
          this test (what --cpu 0 does on a whole host), at niceness 19:
          busy CPUs that QEMU (at -19) still comes first on
  small   the lock, QEMU's threads and stress-ng --cpu 2 confined to two
          of those CPUs, as on a small CI machine
  free    no stress, QEMU's CPUs as they were, the lock given back
Each ask first undoes the one before it.
"""
import fcntl
import os
import subprocess
import tempfile
import threading
import time

LOCK = os.path.join(tempfile.gettempdir(), "qv-rs-system-measure.lock")


def children(pid):
    """The pids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The name in parentheses may hold spaces: the parent
                    # is the second field after it.
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def spans(cpus):
    return ",".join(map(str, cpus))


class HostAsks(threading.Thread):
    """Answers the guest's asks while the machine runs."""

    def __init__(self, share, machine):
        super().__init__(daemon=True)
        self.share, self.machine = share, machine
        self.cpus = sorted(os.sched_getaffinity(0))
        self.lock = None
        self.stress = None
        self.saved = {}  # QEMU's threads' CPUs before "small"
        self.seen = ""
        self.ending = threading.Event()

    def run(self):
        while not self.ending.wait(0.1):
            try:
                with open(os.path.join(self.share, "host-ask")) as f:
                    ask = f.read().strip()
            except OSError:
                continue
            if not ask or ask == self.seen:
                continue
            self.seen = ask
            number, _, how = ask.partition(" ")
            answer = os.path.join(self.share, "host-answer")
            with open(answer + ".tmp", "w") as f:
                f.write(f"{number} {how}: {self.act(how)}\n")
            os.rename(answer + ".tmp", answer)

    def end(self):
        self.ending.set()
        self.join()
        self.free()

    def act(self, how):
        self.free()
        if how == "free":
            return "the lock given back, no stress"
        if how not in ("quiet", "stress", "small"):
            return "unknown"
        started = time.monotonic()
        self.lock = open(LOCK, "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        waited = f"the measure lock after {time.monotonic() - started:.0f} s"
        if how == "quiet":
            return f"{waited}; {len(self.cpus)} host CPUs ({spans(self.cpus)}) of {os.cpu_count()}"
        if how == "stress":
            # One worker per CPU, as --cpu 0 gives on a whole host: --cpu 0
            # counts the host's CPUs, not those this test may use.
            workers = self.start_stress(str(len(self.cpus)), self.cpus)
            done = (f"stress-ng --cpu {len(self.cpus)}: {workers} workers on the host CPUs {spans(self.cpus)} "
                    f"(of {os.cpu_count()})")
            return f"{waited}; {done}" if workers else f"not done: {done}"
        two = self.cpus[:2]
        confined = self.confine(set(two))
        workers = self.start_stress("2", two)
        done = (f"{confined} of QEMU's threads and stress-ng --cpu 2 ({workers} workers) on the host CPUs "
                f"{spans(two)} (of {os.cpu_count()})")
        return f"{waited}; {done}" if workers and confined and len(two) == 2 else f"not done: {done}"

    def start_stress(self, count, cpus):
        """stress-ng --cpu COUNT on those CPUs; how many workers it runs."""
        self.stress = subprocess.Popen(["taskset", "-c", spans(cpus), "nice", "-n", "19", "stress-ng", "--cpu", count,
                                        "--quiet"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.stress.poll() is None:
            workers = children(self.stress.pid)
            if workers:
                time.sleep(0.5)
                return len(children(self.stress.pid))
            time.sleep(0.1)
        return 0

    def confine(self, cpus):
        """Every thread of QEMU onto those CPUs; how many now run there."""
        confined = 0
        for tid in os.listdir(f"/proc/{self.machine.pid}/task"):
            try:
                self.saved[int(tid)] = os.sched_getaffinity(int(tid))
                os.sched_setaffinity(int(tid), cpus)
                confined += os.sched_getaffinity(int(tid)) == cpus
            except OSError:
                pass
        return confined

    def free(self):
        if self.stress is not None:
            self.stress.terminate()
            try:
                self.stress.wait(10)
            except subprocess.TimeoutExpired:
                self.stress.kill()
                self.stress.wait()
            self.stress = None
        for tid, cpus in self.saved.items():
            try:
                os.sched_setaffinity(tid, cpus)
            except OSError:
                pass
        self.saved = {}
        if self.lock is not None:
            self.lock.close()
            self.lock = None
