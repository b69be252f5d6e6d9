"""The host's side of the guest's asks for measured runs, on a stand-in
machine (a sleeping process) and a share of our own: each ask is done
and answered, a stall stops the machine for as long as asked, and "free"
undoes all."""
import os
import shutil
import subprocess
import threading
import time

import pytest

from host_asks import HostAsks, children


@pytest.fixture
def asks(tmp_path):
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


def state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_a_stall_stops_the_machine_for_as_long_as_asked(asks, tmp_path):
    host, machine = asks
    seen = []
    watcher = threading.Thread(target=lambda: seen.extend(watch_state(machine.pid, 1.0)))
    watcher.start()
    said = ask(str(tmp_path), 1, "stall 300")
    watcher.join()
    took = float(said.split()[3])
    assert said.startswith("QEMU stopped for ") and 0.3 <= took < 1.0, said
    assert "T" in seen and state(machine.pid) != "T", seen
    assert ask(str(tmp_path), 2, "stall soon") == "unknown"
    assert ask(str(tmp_path), 3, "loud") == "unknown"


def watch_state(pid, seconds):
    """The process's states, looked at every 10 ms for that long."""
    seen, deadline = [], time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen.append(state(pid))
        time.sleep(0.01)
    return seen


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
    assert said.startswith("1 of QEMU's threads and stress-ng --cpu 2 (2 workers)"), said
    assert not os.path.exists(f"/proc/{stress}/stat") or not children(stress)
    two = set(sorted(os.sched_getaffinity(0))[:2])
    assert os.sched_getaffinity(machine.pid) == two
    assert all(os.sched_getaffinity(pid) == two for pid in children(host.stress.pid))
    ask(str(tmp_path), 3, "free")
    assert os.sched_getaffinity(machine.pid) == all_cpus
    assert host.stress is None
