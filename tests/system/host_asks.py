"""What the test inside asks of the host for its measured runs, through
the share: the guest writes "N HOW" into host-ask, the host does it and
writes "N HOW: WHAT IT DID" into host-answer ("N HOW: not done: ..." when
it could not). HOW is one of
  quiet     no load of the test's own (whatever else the host runs)
  stress    stress-ng with a worker on each host CPU of this test (what
            --cpu 0 does on a whole host), at niceness 19: busy CPUs that
            QEMU (at -19) still comes first on
  small     QEMU's threads and stress-ng --cpu 2 confined to two of those
            CPUs, as on a small CI machine
  free      no stress, QEMU's CPUs as they were
  stall MS  the whole emulation stopped (SIGSTOP) for MS milliseconds, a
            disturbance the guest's measurement must see
Each ask but a stall first undoes the one before it. Nothing is held
against another system test on the same host: its load is the machine's,
and each reading is judged by what the guest measured of it.
"""
import os
import signal
import subprocess
import threading
import time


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
        self.stress = None
        self.saved = {}  # QEMU's threads' CPUs before "small"
        self.seen = ""
        self.ending = threading.Event()

    def run(self):
        # Often, so that a stall falls where the guest asked for it.
        while not self.ending.wait(0.01):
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
        if how.startswith("stall "):
            return self.stall(how[len("stall "):])
        self.free()
        if how == "free":
            return "no stress"
        if how == "quiet":
            return f"no load of the test's own; {len(self.cpus)} host CPUs ({spans(self.cpus)}) of {os.cpu_count()}"
        if how == "stress":
            # One worker per CPU, as --cpu 0 gives on a whole host: --cpu 0
            # counts the host's CPUs, not those this test may use.
            workers = self.start_stress(str(len(self.cpus)), self.cpus)
            done = (f"stress-ng --cpu {len(self.cpus)}: {workers} workers on the host CPUs {spans(self.cpus)} "
                    f"(of {os.cpu_count()})")
            return done if workers else f"not done: {done}"
        if how != "small":
            return "unknown"
        two = self.cpus[:2]
        confined = self.confine(set(two))
        workers = self.start_stress("2", two)
        done = (f"{confined} of QEMU's threads and stress-ng --cpu 2 ({workers} workers) on the host CPUs "
                f"{spans(two)} (of {os.cpu_count()})")
        return done if workers and confined and len(two) == 2 else f"not done: {done}"

    def stall(self, ms):
        """Stops every thread of the emulation for ms milliseconds."""
        if not ms.isdigit():
            return "unknown"
        started = time.monotonic()
        os.kill(self.machine.pid, signal.SIGSTOP)
        try:
            time.sleep(int(ms) / 1000)
        finally:
            os.kill(self.machine.pid, signal.SIGCONT)
        return f"QEMU stopped for {time.monotonic() - started:.3f} s"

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
