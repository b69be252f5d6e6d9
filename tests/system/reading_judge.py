"""How the system test judges a reading in the test machine, by what it
measured of the wave and of the machine during that run, never by the
name of a setting.

The reference is what the wave drew: square_wave times each write that
sets the line, and the line changes somewhere inside it, so each change
counts at the write's midpoint: the median high time over the median
period. A reading from a GPIO line's edges is the high time over the
whole time of its windows' periods, which under emulation is not the
median period's: the wave is late for an edge now and then, more while
the logger runs, and the kernel stamps some edges late. So it is held to
all the high time over all the time (periods more than half off the
median left out) of the twin line's stamps, the same wave as the kernel
stamped it, within how far that lies from the writes' own and how far
one 100 ms stretch of it lies from all of it. How far that reference may be off in the run
(its spread) is measured there too:
  - on a GPIO line, the twin line's own kernel stamps, of the same wave
    written the same way one write later, show where the kernel stamps
    inside the writes: the spread is how far the twin's duty lies from
    the midpoints', plus the difference between a rise's and a fall's
    write (by which the twin's lag differs between its edges);
  - elsewhere, or where the twin gave no whole period, the whole of the
    writes: half a rise's and a fall's write together (the 90th
    percentile over the periods).
A value must lie within the program's own bound plus that spread:
  - from a GPIO line's edges the program is held to 0.3 K (its table
    tests on fakes show that); the kernel's stamps inside the writes are
    all the VM adds, and the spread holds them;
  - a sampled source (the game port, a serial line, gpiosample:) to 15 K:
    under emulation the samples land on the wave as the emulated CPUs
    happen to run (seen: 10.5 to 30 read alone), while a wrong line, an
    inverted level (55) or a stuck one (-9999) lands far outside. Under
    load the band stays: the wave's CPU runs first on the host and draws
    by the clock, so a stall of the sampler's CPU costs samples, not
    duty, while a pause of the wave moves a reading towards the level it
    held; the wave's longest pause is shown beside each value.
A value outside its band always fails.

A failed reading (one of the five windows without a duty: the logged
mean below -1000) is excused only by a disturbance measured in that run:
  - from edges, what the twin line's recorder (twin_recorder.cc) saw in
    the run's span: a stretch of GAP_MS without an edge (the logger fails
    a window whose edges stop or start 25 ms inside it), an edge the
    kernel dropped, an edge handed over LATE_MS after its stamp (the
    logger waits 100 ms for a window's last edges), MISLABELLED_PCT of a
    100 ms stretch's edges in the direction of the one before (the
    kernel's edge thread ran late), or a CPU beside the wave's held
    STALL_MS (the edge thread there held as long). Each lies below what
    costs the logger a window by itself, and far above what a quiet
    machine shows (gaps of a period, no loss, deliveries within a few ms,
    a few per cent mislabelled, stalls of a few ms), so a failed reading
    in a run where every edge came on time fails the test;
  - sampled, a pause of the wave of at least PAUSE_SHARE of one window
    of that source (its fastest of three runs, measured in the machine):
    a window through a quarter of which the line held still is no
    steady wave (the program fails a line that holds still all through,
    and runs that spread as noise's), and the wave holds still only
    when its CPU stopped. A stall of the sampler's own CPU only delays
    its reads of a line that goes on changing by the clock, so it cannot
    fail a window.
A source of which every reading in the whole test was excused fails:
the machine was too busy to judge it.
"""

import math

EDGE_BOUND = 0.3
SAMPLED_BOUND = 15
FAILED_BELOW = -1000

GAP_MS = 20
LATE_MS = 50
MISLABELLED_PCT = 25
STALL_MS = 20
PAUSE_SHARE = 0.25


class Drawn:
    """What the wave drew during a run (square_wave's REPORT)."""

    def __init__(self, report):
        fields = report.split()
        (self.degrees, self.periods, self.mean, self.longest_ms, self.spread, self.rise_us, self.fall_us,
         self.asymmetry) = (float(fields[0]), int(fields[1]), float(fields[2]), float(fields[3]), float(fields[4]),
                            float(fields[5]), float(fields[6]), float(fields[7]))

    def __str__(self):
        return (f"{self.periods} periods, writes {self.rise_us:.1f}/{self.fall_us:.1f} us, "
                f"longest pause {self.longest_ms:.1f} ms")


class Twin:
    """What the twin line's recorder saw during a run (its REPORT)."""

    def __init__(self, report):
        fields = report.split()
        self.degrees, self.edges, self.gap_ms, self.lost, self.late_ms, self.mislabelled, self.stall_ms = (
            float(fields[0]), int(fields[1]), float(fields[2]), int(fields[3]), float(fields[4]),
            float(fields[5]), float(fields[6]))
        self.mean = float(fields[7]) if len(fields) > 7 else math.nan
        self.uneven = float(fields[8]) if len(fields) > 8 else 0.0

    def __str__(self):
        return (f"twin line: {self.degrees:.2f}, {self.edges} edges, longest gap {self.gap_ms:.1f} ms, {self.lost} lost, "
                f"latest {self.late_ms:.1f} ms, {self.mislabelled:.0f} % mislabelled, "
                f"CPU stall {self.stall_ms:.1f} ms")

    def disturbances(self):
        """What the twin saw that can cost a window, as texts."""
        found = []
        if self.gap_ms >= GAP_MS:
            found.append(f"no edge for {self.gap_ms:.1f} ms")
        if self.lost > 0:
            found.append(f"{self.lost} edges dropped by the kernel")
        if self.late_ms >= LATE_MS:
            found.append(f"an edge handed over {self.late_ms:.1f} ms late")
        if self.mislabelled >= MISLABELLED_PCT:
            found.append(f"{self.mislabelled:.0f} % of a stretch's edges mislabelled")
        if self.stall_ms >= STALL_MS:
            found.append(f"a CPU held {self.stall_ms:.1f} ms")
        return found


def sampled_disturbances(drawn, window_ms):
    """What the wave's own record shows that can cost a sampled window."""
    if drawn.longest_ms >= PAUSE_SHARE * window_ms:
        return [f"the wave paused {drawn.longest_ms:.1f} ms (a window: {window_ms:.1f} ms)"]
    return []


def spread(drawn, twin):
    """How far the reference may be off, and from what, as text."""
    if twin is not None and not math.isnan(twin.degrees):
        return (abs(twin.degrees - drawn.degrees) + drawn.asymmetry,
                f"the twin's stamps {twin.degrees:.2f}, writes {drawn.rise_us:.1f}/{drawn.fall_us:.1f} us")
    return drawn.spread, f"writes {drawn.rise_us:.1f}/{drawn.fall_us:.1f} us"


def jitter_spread(jitter_us, hz):
    """How far, in kelvin, the high time over the whole time of a reading's
    five windows of 100 ms lies from the unmoved wave's (one standard
    deviation) when each edge is moved at random by up to jitter_us either
    way: 2N edges, each moved by jitter/sqrt(3) in the mean, over N
    periods."""
    periods = 5 * 0.1 * hz
    return math.sqrt(2 / periods) * jitter_us / math.sqrt(3) * hz / 1e6 * 212.77


def judge(got, drawn, bound, disturbances, measured, twin=None, moved=False, uneven=False):
    """The verdict on a reading got (a number) against what the wave drew
    (and, from edges, what the twin line showed), and its line: "value"
    (within the band), "wrong" (outside it), "excused" (failed, beside a
    measured disturbance: disturbances lists it) or "unexcused" (failed in
    a run measured undisturbed; measured says what was measured). moved:
    the reference is all high time over all time of the edges as drawn
    (a wave whose edges were moved at random), not the median period's.
    uneven: a reading from edges, the high time of its own windows'
    periods, of a wave that the emulation draws unevenly: the reference
    is all the high time over all the time of the twin's stamps (or, with
    no twin, of the writes), and the band holds how far the two lie
    apart, and how far one 100 ms stretch of the twin's lies from all of
    it (a busy machine draws the wave unevenly in bursts)."""
    off, why = spread(drawn, twin)
    reference = drawn.mean if moved else drawn.degrees
    if uneven:
        # The high time over all the time: of the twin's stamps, the same
        # wave as the kernel stamped it, where there are any, else of the
        # writes, within as far as the two lie apart.
        reference = drawn.mean
        why += f", all its time {drawn.mean:.2f}"
        if twin is not None and not math.isnan(twin.mean):
            reference = twin.mean
            off += abs(twin.mean - drawn.mean) + twin.uneven
            why += f", the twin's {twin.mean:.2f}, {twin.uneven:.2f} apart in a stretch"
    band = bound + off
    if got >= FAILED_BELOW:
        verdict = "value" if abs(got - reference) <= band else "wrong"
        drew = f"{reference:.2f} in all its time" if moved else f"{reference:.2f}"
        return verdict, (f"{got:.2f}, the wave drew {drew} +/- {off:.2f} ({why}; {drawn.periods} "
                         f"periods, longest pause {drawn.longest_ms:.1f} ms), within {band:.2f}")
    if disturbances:
        return "excused", f"a failed reading ({got:.2f}), excused: {'; '.join(disturbances)}"
    return "unexcused", f"a failed reading ({got:.2f}) in a run measured undisturbed: {measured}; {drawn}"


class Tally:
    """Per source, the readings judged and those excused, with what excused
    them."""

    def __init__(self):
        self.judged = {}
        self.excused = {}

    def add(self, source, verdict, disturbances):
        self.judged[source] = self.judged.get(source, 0) + 1
        if verdict == "excused":
            self.excused.setdefault(source, []).append("; ".join(disturbances))

    def lines(self):
        """(ok, line) per source: a source whose every reading was excused
        is not ok."""
        for source, judged in self.judged.items():
            excused = self.excused.get(source, [])
            said = f"{source}: {judged} readings judged, {len(excused)} excused"
            if excused:
                said += " (" + " | ".join(excused) + ")"
            if excused and len(excused) == judged:
                yield False, f"{said}: the machine was too busy to judge it"
            else:
                yield True, said
