"""How far the test inside the emulated machine has got, from the files it
writes through the share (its result file and the machine's console):
a hung machine stops being watched at once, a slow one runs on.
"""
import os
import re
import time

# A case may go this long without a line, on any machine: its longest
# wait for the guest is 90 s of the guest's time.
STALL = 300
# The whole boot may take this many times its boot to the first case (the
# emulation's speed on this machine), and never less than BOOT_FLOOR.
BOOT_RATIO = 40
BOOT_FLOOR = 900


class Progress:
    """What the test inside has written so far, read from its result file:
    the case it is in and its last line."""

    def __init__(self, result, console):
        self.files = (result, console)
        self.sizes = [0, 0]
        self.result = result
        self.changed = time.monotonic()
        self.first_case = None  # seconds from the start to the first case
        self.case = "the boot, before the first case"
        self.last = ""
        self.longest = (0.0, self.case)

    def look(self, started):
        """Notes whether either file grew since the last look."""
        now = time.monotonic()
        sizes = [os.path.getsize(f) if os.path.exists(f) else 0 for f in self.files]
        if sizes == self.sizes:
            return
        if now - self.changed > self.longest[0]:
            self.longest = (now - self.changed, self.case)
        self.sizes, self.changed = sizes, now
        if sizes[0] == 0:
            return
        with open(self.result, errors="replace") as f:
            lines = [line.rstrip("\n") for line in f if line.strip()]
        # A case's first line ends "--- NAME (TIME)", after unittest's name
        # of it.
        cases = [found.group(1) for found in (re.search(r"--- (.+ \(\d\d:\d\d:\d\d\))$", line)
                                              for line in lines) if found]
        if cases:
            self.case = cases[-1]
            if self.first_case is None:
                self.first_case = now - started
        if lines:
            self.last = lines[-1]

    def silent(self):
        """Seconds since either file last grew."""
        return time.monotonic() - self.changed


def watch(machine, progress, started, stall=STALL, ratio=BOOT_RATIO, floor=BOOT_FLOOR, step=1.0):
    """Waits for machine (a Popen) to end; None, or why it should be
    stopped: a test silent for stall seconds, or a boot, started at
    started (monotonic), longer than ratio times its boot to the first
    case and than floor."""
    while machine.poll() is None:
        progress.look(started)
        if progress.silent() > stall:
            return (f"no progress for {stall} s in the case '{progress.case}'; its last line: "
                    f"'{progress.last}'")
        if progress.first_case is not None:
            limit = max(floor, ratio * progress.first_case)
            if time.monotonic() - started > limit:
                return (f"the whole boot took over {limit:.0f} s ({ratio} times the "
                        f"{progress.first_case:.0f} s to the first case), in the case '{progress.case}'")
        time.sleep(step)
    return None
