"""The system test's watch over the machine, on a stand-in machine (a
sleeping process) and result files written as the guest writes them."""
import re
import subprocess
import threading
import time

import pytest

from progress import Progress, watch

CASE = "test_gpio_line (__main__.PackageLife.test_gpio_line)\nA simulated GPIO line. ... --- gpio line (12:00:00)\n"


@pytest.fixture
def files(tmp_path):
    return tmp_path / "result.txt", tmp_path / "console.log"


@pytest.fixture
def machine():
    proc = subprocess.Popen(["sleep", "30"])
    yield proc
    proc.kill()
    proc.wait()


def writing(path, lines, every):
    """Appends one line each EVERY seconds, from another thread."""
    def run():
        for line in lines:
            time.sleep(every)
            with open(path, "a") as f:
                f.write(line + "\n")
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def test_a_silent_case_is_named_with_its_last_line(files, machine):
    result, console = files
    result.write_text(CASE + "ok: gpio-sim: a chip of 32 lines\n")
    started = time.monotonic()
    why = watch(machine, Progress(str(result), str(console)), started, stall=1.5, step=0.1)
    assert why == ("no progress for 1.5 s in the case 'gpio line (12:00:00)'; "
                   "its last line: 'ok: gpio-sim: a chip of 32 lines'")
    assert machine.poll() is None  # the watch said so, the machine did not end by itself
    assert 1.5 <= time.monotonic() - started < 10


def test_a_slow_machine_that_goes_on_runs_to_its_end(files):
    """Lines come more slowly than the stall's half, the boot's console
    first: nothing stops it, and the longest silence is told."""
    result, console = files
    writing(console, ["[    1.0] booting"], 0.5).join()
    writer = writing(result, [CASE.rstrip("\n")] + [f"ok: check {n}" for n in range(5)], 0.6)
    machine = subprocess.Popen(["sleep", "4.5"])
    progress = Progress(str(result), str(console))
    assert watch(machine, progress, time.monotonic(), stall=1.5, step=0.1) is None
    writer.join()
    assert progress.case == "gpio line (12:00:00)"
    assert 0.4 < progress.longest[0] < 1.5


def test_the_whole_boot_is_limited_by_the_boot_to_the_first_case(files, machine):
    result, console = files
    started = time.monotonic()
    writing(result, [CASE.rstrip("\n")] + [f"ok: check {n}" for n in range(40)], 0.5)
    why = watch(machine, Progress(str(result), str(console)), started, stall=5, ratio=4, floor=0, step=0.1)
    assert re.fullmatch(r"the whole boot took over \d s \(4 times the \d s to the first case\), "
                        r"in the case 'gpio line \(12:00:00\)'", why or ""), why
    assert 2 <= time.monotonic() - started < 10  # lines still came: only the limit stopped it
