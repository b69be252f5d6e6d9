"""The host's side of the guest's asks for measured runs, on a stand-in
machine (a sleeping process) and a share of our own: each ask is done
and answered, the lock keeps out a second test, and "free" undoes all."""
import fcntl
import os
import shutil
import subprocess
import time

import pytest

import host_asks
from host_asks import HostAsks, children


@pytest.fixture
def asks(tmp_path, monkeypatch):
    monkeypatch.setattr(host_asks, "LOCK", str(tmp_path / "measure.lock"))
    machine = subprocess.Popen(["sleep", "60"])
    host = HostAsks(str(tmp_path), machine)
    host.start()
    yield host, machine
    host.end()
    machine.kill()
    machine.wait()


def ask(share, number, how):
    """Writes the ask as the guest does; the host's answer to it."""
    with open(os.path.join(share, "host-ask.tmp"), "w") as f:
        f.write(f"{number} {how}\n")
    os.rename(os.path.join(share, "host-ask.tmp"), os.path.join(share, "host-ask"))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            with open(os.path.join(share, "host-answer")) as f:
                said = f.read()
            if said.startswith(f"{number} {how}: "):
                return said[len(f"{number} {how}: "):].strip()
        except OSError:
            pass
        time.sleep(0.05)
    raise AssertionError(f"no answer to {how}")


def locked_by_another(path):
    with open(path, "w") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        return False


def test_quiet_holds_the_lock_until_free(asks, tmp_path):
    host, _ = asks
    assert not locked_by_another(host_asks.LOCK)
    assert ask(str(tmp_path), 1, "quiet").startswith("the measure lock after 0 s;")
    assert locked_by_another(host_asks.LOCK)
    assert ask(str(tmp_path), 2, "free") == "the lock given back, no stress"
    assert not locked_by_another(host_asks.LOCK)
    assert ask(str(tmp_path), 3, "loud") == "unknown"


def test_a_second_test_waits_for_the_lock(asks, tmp_path):
    with open(host_asks.LOCK, "w") as other:
        fcntl.flock(other, fcntl.LOCK_EX)
        with open(tmp_path / "host-ask", "w") as f:
            f.write("1 quiet\n")
        time.sleep(1.5)
        assert not (tmp_path / "host-answer").exists()
    assert ask(str(tmp_path), 1, "quiet").startswith("the measure lock after 1 s;")


@pytest.mark.skipif(shutil.which("stress-ng") is None, reason="stress-ng is not installed")
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="two CPUs are confined to")
def test_stress_and_small_are_undone_by_the_next_ask(asks, tmp_path):
    host, machine = asks
    all_cpus = os.sched_getaffinity(machine.pid)
    said = ask(str(tmp_path), 1, "stress")
    n = len(os.sched_getaffinity(0))
    assert f"stress-ng --cpu {n}: {n} workers" in said and not said.startswith("not done"), said
    stress = host.stress.pid
    assert children(stress)
    said = ask(str(tmp_path), 2, "small")
    assert said.startswith("the measure lock") and "1 of QEMU's threads" in said, said
    assert not os.path.exists(f"/proc/{stress}/stat") or not children(stress)
    two = set(sorted(os.sched_getaffinity(0))[:2])
    assert os.sched_getaffinity(machine.pid) == two
    assert all(os.sched_getaffinity(pid) == two for pid in children(host.stress.pid))
    ask(str(tmp_path), 3, "free")
    assert os.sched_getaffinity(machine.pid) == all_cpus
    assert host.stress is None
