"""The system test's judging of a reading, on reports of our own: a value
stands or falls by its band alone, a failed reading only by a measured
disturbance, and a source whose every reading was excused fails."""
import pytest

from reading_judge import Drawn, Tally, Twin, judge, sampled_disturbances

# 21.50 drawn, 0.40 K of spread from the writes (0.05 K between a rise's
# and a fall's), a longest pause of 1.5 ms.
DRAWN = Drawn("21.50 400 21.48 1.5 0.40 3.1 4.2 0.05\n")
QUIET = Twin("21.45 800 1.2 0 6.0 2 3.0\n")


@pytest.mark.parametrize("got, disturbances, verdict", [
    (21.50 + 0.70, [], "value"),          # the program's 0.3 plus the spread
    (21.50 - 0.71, [], "wrong"),
    (55.0, ["no edge for 200.0 ms"], "wrong"),  # a disturbance never excuses a value
    (-1982.60, ["no edge for 200.0 ms"], "excused"),
    (-1982.60, [], "unexcused"),
    (-9999.0, [], "unexcused"),
])
def test_a_reading_by_its_band_or_by_what_was_measured(got, disturbances, verdict):
    assert judge(got, DRAWN, 0.3, disturbances, str(QUIET))[0] == verdict


@pytest.mark.parametrize("twin, got, verdict", [
    (QUIET, 21.50 + 0.40, "value"),    # 0.3, the twin's 0.05 from the midpoints and the writes' 0.05
    (QUIET, 21.50 - 0.41, "wrong"),
    (Twin("nan 0 100.0 0 6.0 0 3.0"), 21.50 + 0.70, "value"),  # no twin period: the whole writes
])
def test_from_edges_the_twin_line_measures_the_reference(twin, got, verdict):
    assert judge(got, DRAWN, 0.3, [], str(twin), twin)[0] == verdict


@pytest.mark.parametrize("report, found", [
    ("21.5 800 1.2 0 6.0 2 3.0", []),
    ("21.5 780 210.4 0 6.0 2 3.0", ["no edge for 210.4 ms"]),
    ("21.5 800 1.2 3 6.0 2 3.0", ["3 edges dropped by the kernel"]),
    ("21.5 800 1.2 0 50.0 2 3.0", ["an edge handed over 50.0 ms late"]),
    ("21.5 800 1.2 0 6.0 25 3.0", ["25 % of a stretch's edges mislabelled"]),
    ("21.5 800 1.2 0 6.0 2 20.0", ["a CPU held 20.0 ms"]),
    ("21.5 800 19.9 0 49.9 24 19.9", []),
])
def test_what_the_twin_line_counts_as_a_disturbance(report, found):
    assert Twin(report).disturbances() == found


def test_a_sampled_window_is_excused_only_by_a_pause_of_a_quarter_of_it():
    assert sampled_disturbances(DRAWN, 6.0) == ["the wave paused 1.5 ms (a window: 6.0 ms)"]
    assert sampled_disturbances(DRAWN, 6.1) == []


def test_a_source_whose_every_reading_was_excused_fails():
    tally = Tally()
    for verdict in ("value", "excused"):
        tally.add("edges", verdict, ["no edge for 30.0 ms"])
    tally.add("port", "excused", ["the wave paused 2.0 ms (a window: 1.2 ms)"])
    assert list(tally.lines()) == [
        (True, "edges: 2 readings judged, 1 excused (no edge for 30.0 ms)"),
        (False, "port: 1 readings judged, 1 excused (the wave paused 2.0 ms (a window: 1.2 ms)): "
                "the machine was too busy to judge it")]
