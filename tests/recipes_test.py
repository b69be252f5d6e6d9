"""The README's recipes on a log that the logger wrote: the plot and both
SQLite imports beside the /M export, then on a log with failed readings
and dates across a month and a year; the messages the documents show,
and the logrotate snippet as logrotate reads it.

Usage: python3 -m pytest recipes_test.py --qv-rs=PATH/TO/QV-RS --qv-rs-pk=PATH/TO/QV-RS-PK
"""
import datetime
import glob
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import time

import pytest

import e2e

SCRIPTS = os.path.join(e2e.TOP, "scripts")


def sh(command, cwd, **kw):
    """A shell command's exit code and output (both streams), stripped."""
    got = subprocess.run(command, shell=True, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, errors="replace", **kw)
    return got.returncode, got.stdout.strip()


def sqlite(db, query, cwd):
    return " ".join(sh(f'sqlite3 {db} "{query}"', cwd)[1].splitlines())


def imported(db, cwd, *recipes):
    for sql in recipes:
        code, said = sh(f"sqlite3 {db} <{SCRIPTS}/sqlite/{sql}.sql", cwd)
        assert code == 0, f"{sql}.sql: {said}"


def png_size(path):
    return subprocess.run(["file", path], capture_output=True, text=True).stdout


@pytest.fixture
def logged(qvrs, qvrs_pk, clock, work):
    """Three days the logger wrote, each of the same eight values from -9.99
    to 99.99, with their /N and /M exports."""
    data = os.path.join(work, "data")
    os.mkdir(data)
    n = 0
    for day in ("05", "06", "07"):
        for v in ("21.5", "-3.25", "9.99", "-9.99", "99.99", "0.5", "45.01", "-0.75"):
            subprocess.run([qvrs], env=dict(os.environ, QVSENSOR=f"sim:{v}", QVPFAD=data,
                                            **clock.at(f"2026-03-{day} 1{n % 10}:0{n % 6}:00")),
                           stdin=subprocess.DEVNULL, capture_output=True, check=True)
            n += 1
    days = [line[7:17] for line in e2e.read_text(os.path.join(data, "QV-RS.LOG")).decode("latin-1").splitlines()]
    if days != ["05.03.2026"] * 8 + ["06.03.2026"] * 8 + ["07.03.2026"] * 8:
        e2e.fixture_failed(f"the logger did not write eight records on each of three days: {days}")
    for export, action in (("werte.txt", "/N"), ("tage.txt", "/M")):
        subprocess.run([qvrs_pk, "QV-RS.LOG", export, action], cwd=data, capture_output=True, check=True)
    return data


def test_plot_of_the_log(logged):
    e2e.needs("gnuplot")
    subprocess.run(["bash", f"{SCRIPTS}/plot.sh", "QV-RS.LOG", "plot.png", "640", "320"], cwd=logged, check=True)
    assert "PNG image data, 640 x 320" in png_size(os.path.join(logged, "plot.png"))


def test_sqlite_imports_agree_with_the_day_export(logged):
    """Both imports hold every record, and per day give the /M extremes."""
    e2e.needs("sqlite3")
    imported("qv.db", logged, "export", "log")
    assert sqlite("qv.db", "SELECT count(*) FROM messungen", logged) == "24"
    assert sqlite("qv.db", "SELECT count(*) FROM log_werte", logged) == "24"
    # /M as date;min;max with points
    days = " ".join(";".join(f.strip() for f in line.replace(",", ".").split(";"))
                    for line in e2e.read_text(os.path.join(logged, "tage.txt")).decode().split("\r\n") if line)
    for view in ("messungen", "log_werte"):
        assert sqlite("qv.db", "SELECT substr(tag, 9, 2) || '.' || substr(tag, 6, 2) || '.' || substr(tag, 1, 4)"
                      " || ';' || printf('%.2f', min(grad)) || ';' || printf('%.2f', max(grad))"
                      f" FROM {view} GROUP BY tag ORDER BY tag", logged) == days, view


def rec(date, when, field):
    return f"Datum: {date}       Uhrzeit: {when}       Temperatur: {field:>6}\xf8C\r\n".encode("latin-1")


# Failed readings, across a month and a year.
EDGE = b"".join([
    rec("31.12.2026", "23:40:00", "-12.50"),
    rec("31.12.2026", "23:50:00", "-9999.00"),  # no reading
    rec("01.01.2027", "00:00:00", "-1984.48"),  # one of five failed
    rec("01.01.2027", "00:10:00", "123.45"),
    rec("01.01.2027", "00:20:00", "-0.25"),
    rec("31.01.2027", "23:50:00", "5.25"),  # a month later: a gap
    rec("01.02.2027", "00:00:00", "-3.50"),
])


@pytest.fixture
def edge(qvrs_pk, work):
    path = os.path.join(work, "edge")
    os.mkdir(path)
    with open(os.path.join(path, "QV-RS.LOG"), "wb") as f:
        f.write(EDGE)
    subprocess.run([qvrs_pk, "QV-RS.LOG", "werte.txt", "/N"], cwd=path, capture_output=True, check=True)
    return path


def test_sqlite_on_the_edge_log(edge):
    e2e.needs("sqlite3")
    imported("edge.db", edge, "export", "log")
    assert sqlite("edge.db", "SELECT * FROM log_werte ORDER BY tag, uhrzeit", edge) == (
        "2026-12-31|23:40:00|-12.5 2026-12-31|23:50:00| 2027-01-01|00:00:00| 2027-01-01|00:10:00|123.45 "
        "2027-01-01|00:20:00|-0.25 2027-01-31|23:50:00|5.25 2027-02-01|00:00:00|-3.5"), \
        "log view: ISO dates, NULL for failed readings, whole values"
    assert sqlite("edge.db", "SELECT tag, grad FROM messungen ORDER BY tag, uhrzeit", edge) == (
        "2026-12-31|12.5 2026-12-31| 2027-01-01| 2027-01-01|23.45 2027-01-01|-0.25 2027-01-31|5.25 "
        "2027-02-01|-3.5"), "export view: NULL where the value holds a '.'; -12.50 and 123.45 lose sign and hundreds"
    assert sqlite("edge.db", "SELECT tag, min(grad), max(grad) FROM log_werte GROUP BY tag ORDER BY tag", edge) == (
        "2026-12-31|-12.5|-12.5 2027-01-01|-0.25|123.45 2027-01-31|5.25|5.25 2027-02-01|-3.5|-3.5"), \
        "the README's per-day query: failed readings are no minimum, days sort across the year"


def test_sqlite_recipes_twice_on_odd_lines(qvrs_pk, edge):
    """A torn and an empty line, and every recipe run twice: one copy of the
    data, the odd lines left out (never a 0), dates in order."""
    e2e.needs("sqlite3")
    with open(os.path.join(edge, "QV-RS.LOG"), "ab") as f:
        f.write(b"Datum: 01.02.2027       Uhrz\r\n\r\n"
                b"Datum: 01.02.2027       Uhrzeit: 00:10:00       Temperatur:     \xf8C\r\n")
    subprocess.run([qvrs_pk, "QV-RS.LOG", "werte.csv", "/C"], cwd=edge, capture_output=True, check=True)
    imported("edge.db", edge, "export", "log", "csv", "export", "log", "csv")
    assert sqlite("edge.db", "SELECT count(*) FROM messungen", edge) + " " \
        + sqlite("edge.db", "SELECT count(*) FROM protokoll", edge) + " " \
        + sqlite("edge.db", "SELECT count(*) FROM messwerte", edge) == "7 10 7", "one copy of each row"
    assert sqlite("edge.db", "SELECT count(*) FROM log_werte", edge) + " " \
        + sqlite("edge.db", "SELECT count(*) FROM log_werte WHERE grad = 0", edge) == "7 0", \
        "log view: torn and odd lines left out, no 0.0"
    assert sqlite("edge.db", "SELECT zeitpunkt, grad FROM messwerte ORDER BY zeitpunkt", edge) == (
        "2026-12-31 23:40:00|-12.5 2026-12-31 23:50:00| 2027-01-01 00:00:00| 2027-01-01 00:10:00|123.45 "
        "2027-01-01 00:20:00|-0.25 2027-01-31 23:50:00|5.25 2027-02-01 00:00:00|-3.5"), \
        "the /C table: timestamps that sort, whole values, NULL for failed readings"
    assert sqlite("edge.db", "SELECT tag || ' ' || uhrzeit, grad FROM log_werte EXCEPT SELECT zeitpunkt, grad "
                  "FROM messwerte", edge) == "", "the /C table agrees with the log view"


def test_sqlite_recipes_refuse_an_input_without_a_record(qvrs_pk, edge):
    """Each SQLite recipe given what holds no record (an empty file, none, a
    /C export without its header or without a record): one line says why,
    and the tables stay as they were."""
    e2e.needs("sqlite3")
    for log, export, action in (("QV-RS.LOG", "werte.csv", "/C"), ("QV-RS.LOG", "werte.txt", "/N")):
        subprocess.run([qvrs_pk, log, export, action], cwd=edge, capture_output=True, check=True)
    imported("edge.db", edge, "export", "log", "csv")

    def counts():
        return " ".join(sqlite("edge.db", f"SELECT count(*) FROM {t}", edge)
                        for t in ("werte", "protokoll", "messwerte"))

    before = counts()
    with open(os.path.join(edge, "leer.LOG"), "wb"):
        pass
    subprocess.run([qvrs_pk, "leer.LOG", "kopf.csv", "/C"], cwd=edge, capture_output=True, check=True)
    kept = {name: e2e.read_text(os.path.join(edge, name)) for name in ("werte.csv", "werte.txt", "QV-RS.LOG")}
    cases = [("csv", "werte.csv", b""), ("csv", "werte.csv", None), ("csv", "werte.csv", kept["werte.txt"]),
             ("csv", "werte.csv", e2e.read_text(os.path.join(edge, "kopf.csv"))),
             ("export", "werte.txt", b""), ("export", "werte.txt", None),
             ("log", "QV-RS.LOG", b""), ("log", "QV-RS.LOG", None)]
    for sql, name, content in cases:
        path = os.path.join(edge, name)
        os.remove(path)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        code, said = sh(f"sqlite3 edge.db <{SCRIPTS}/sqlite/{sql}.sql", edge)
        with open(path, "wb") as f:
            f.write(kept[name])
        what = f"{sql}.sql on {name}: {'none' if content is None else content[:30]}"
        assert code != 0 and len(said.splitlines()) == 1, f"{what}: {code} {said}"
        assert counts() == before, what


def test_shell_and_sql_hold_the_programs_failed_reading_bound():
    """The plot and the SQLite log recipe leave out what the programs count
    as a failed reading: the bound of common/failed_reading.h."""
    with open(os.path.join(e2e.TOP, "common", "failed_reading.h")) as f:
        hundredths = int(re.search(r"kLowestRealHundredths = (-?\d+);", f.read()).group(1))
    for path in ("scripts/plot.sh", "scripts/sqlite/log.sql"):
        with open(os.path.join(e2e.TOP, path)) as f:
            assert set(re.findall(r">= (-[0-9.]+)", f.read())) == {f"{hundredths / 100:.2f}"}, path


def plot_data(edge, *args):
    return sh(f"bash {SCRIPTS}/plot.sh --data {' '.join(args)} QV-RS.LOG", edge)[1]


def test_plot_work_grows_with_the_log_not_its_square(work):
    """plot.sh on a log four times as long, its runs jittered as a timer's
    are, takes at most six times the CPU time: each measured as the best of
    three, each of runs repeated for a second at least."""
    def log(name, records):
        random.seed(4)
        at = datetime.datetime(2026, 1, 1)
        with open(os.path.join(work, name), "wb") as f:
            for _ in range(records):
                at += datetime.timedelta(seconds=600 + random.randint(-60, 60))
                f.write(f"Datum: {at:%d.%m.%Y}       Uhrzeit: {at:%H:%M:%S}       Temperatur:  21.50\xf8C\r\n"
                        .encode("latin-1"))

    def cpu(name):
        def once():
            runs, spent = 0, 0.0
            while spent < 1.0:
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                subprocess.run(["bash", f"{SCRIPTS}/plot.sh", "--data", name], cwd=work, check=True,
                               stdout=subprocess.DEVNULL)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                spent += after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
                runs += 1
            return spent / runs
        return min(once() for _ in range(3))

    log("short.log", 10000)
    log("long.log", 40000)
    short, long_ = cpu("short.log"), cpu("long.log")
    assert long_ <= 6 * short, f"{short:.3f} s for 10,000 records, {long_:.3f} s for 40,000"


def test_plot_breaks_the_line_where_the_time_goes_back(work):
    """A local-time log's autumn hour, written twice: the second pass is a
    line of its own, with no stroke back across the hour."""
    times = ["01:40:00", "01:50:00", "02:00:00", "02:30:00", "02:50:00", "02:00:00", "02:30:00", "03:00:00"]
    with open(os.path.join(work, "QV-RS.LOG"), "wb") as f:
        for n, t in enumerate(times):
            f.write(f"Datum: 25.10.2026       Uhrzeit: {t}       Temperatur: {n:6.2f}\xf8C\r\n".encode("latin-1"))
    lines = [line for line in plot_data(work).split("# failed")[0].splitlines() if not line.startswith("#")]
    assert lines == ["2026-10-25 01:40:00 0.00", "2026-10-25 01:50:00 1.00", "2026-10-25 02:00:00 2.00",
                     "2026-10-25 02:30:00 3.00", "2026-10-25 02:50:00 4.00", "",
                     "2026-10-25 02:00:00 5.00", "2026-10-25 02:30:00 6.00", "2026-10-25 03:00:00 7.00"]


def test_plot_data(edge):
    assert plot_data(edge) == """# x-range 1798760400 1801440000
# x-tics 1798761600 604800
# x-format %d.%m.\\n%Y
# y-range -39.69 137.045 -28.814
2026-12-31 23:40:00 -12.50

2027-01-01 00:10:00 123.45
2027-01-01 00:20:00 -0.25

2027-01-31 23:50:00 5.25
2027-02-01 00:00:00 -3.50
# failed
2026-12-31 23:50:00
2027-01-01 00:00:00""", "the log's span, ticks on midnights with the year, gaps, the failed readings marked"
    assert plot_data(edge, "--from 2027-01-02 --to 2027-02-01") == """# x-range 1798848000 1801526400
# x-tics 1798848000 604800
# x-format %d.%m.
# y-range -5.5 6.25 -4.7
2027-01-31 23:50:00 5.25
2027-02-01 00:00:00 -3.50
# failed""", "a date range spans the days asked for, from midnight to midnight"
    assert plot_data(edge, "--from 2027-02-01 --to 2027-02-02").splitlines()[1:3] == [
        "# x-tics 1801440000 21600", "# x-format %d.%m.\\n%H:%M"], "two days ask for ticks on whole hours"


def test_plot_from_a_day_to_today(edge):
    """--from alone spans to the end of today."""
    today = time.strftime("%Y-%m-%d")
    alone = plot_data(edge, "--from 2026-12-31")
    if time.strftime("%Y-%m-%d") != today:
        pytest.skip("midnight passed during the case")
    assert alone.startswith("# x-range "), alone
    assert alone == plot_data(edge, f"--from 2026-12-31 --to {today}")
    assert alone != plot_data(edge, "--from 2026-12-31 --to 2027-02-01") or today == "2027-02-01"


def test_plot_png_mode_follows_the_umask(logged):
    e2e.needs("gnuplot")
    for umask, mode in (("022", 0o644), ("027", 0o640)):
        png = os.path.join(logged, f"plot-{umask}.png")
        assert sh(f"umask {umask} && bash {SCRIPTS}/plot.sh QV-RS.LOG {png}", logged)[0] == 0
        assert os.stat(png).st_mode & 0o777 == mode, umask


def test_plot_of_a_range(edge):
    """A range with nothing to draw: one line, exit 1, the old PNG kept or
    none made, nothing left beside; a range of the edge log is drawn."""
    e2e.needs("gnuplot")
    with open(os.path.join(edge, "empty.png"), "w") as f:
        f.write("old")
    assert sh(f"bash {SCRIPTS}/plot.sh --from 2027-03-01 QV-RS.LOG empty.png", edge) == (
        1, "plot.sh: nichts zu zeichnen: kein Messwert in QV-RS.LOG ab 2027-03-01")
    assert e2e.read_text(os.path.join(edge, "empty.png")) == b"old"
    assert glob.glob(os.path.join(edge, ".plot*")) == []
    assert sh(f"bash {SCRIPTS}/plot.sh --from 2027-03-01 QV-RS.LOG none.png", edge)[0] == 1
    assert not os.path.exists(os.path.join(edge, "none.png"))
    assert sh(f"bash {SCRIPTS}/plot.sh --from 2027-01-01 QV-RS.LOG edge.png", edge)[0] == 0
    assert "PNG image data, 900 x 400" in png_size(os.path.join(edge, "edge.png"))


def test_documented_messages(qvrs, qvrs_pk, work):
    """The messages the README and the manual pages show are the programs'
    own."""
    def said(cmd, env=None, both=False):
        # a UTF-8 terminal, as the docs show it
        got = subprocess.run(cmd, env=dict(os.environ, LC_ALL="C.UTF-8", **(env or {})),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT if both else subprocess.DEVNULL)
        return got.stdout.decode("utf-8").replace("\r", "").strip()

    def documented(line, *files):
        for name in files:
            with open(os.path.join(e2e.TOP, name), encoding="utf-8") as f:
                assert line in f.read(), f"{name} lacks {line!r}"
    documented(said([qvrs], {"QVSENSOR": "sim:1", "QVPFAD": os.path.join(work, "missing")}),
               "README.md", "man/QV-RS.1")
    documented(said([qvrs_pk, os.path.join(work, "missing.log"), os.path.join(work, "x"), "/N"]),
               "man/QV-RS-PK.1")
    documented(said([qvrs], {"QVSENSOR": "stream:/srv/aufnahme.bin", "QVPFAD": work}, both=True), "README.md")


def test_logrotate_snippet(work):
    """The README's logrotate snippet, as logrotate reads it."""
    e2e.needs("logrotate")
    with open(os.path.join(e2e.TOP, "README.md"), encoding="utf-8") as f:
        readme = f.read().splitlines()
    start = readme.index("<!-- recipe: logrotate -->") + 1
    block = []
    for line in readme[start:]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            break
    snippet = "\n".join(block).replace("sudo tee /etc/logrotate.d/qv-rs", 'tee "$1"')
    if 'tee "$1"' not in snippet:
        e2e.fixture_failed(f"the README's logrotate recipe writes no file: {snippet}")
    rot = os.path.join(work, "rot")
    logs = os.path.join(rot, "var/log/qv-rs")
    os.makedirs(logs)
    config = os.path.join(rot, "qv-rs")
    subprocess.run(["sh", "-c", snippet, "sh", config], stdout=subprocess.DEVNULL, check=True)
    with open(config) as f:
        text = f.read().replace("/var/log/qv-rs", logs)
    with open(config, "w") as f:
        f.write(text)
    with open(os.path.join(logs, "console.log"), "w") as f:
        f.write("line\n")
    code, said = sh(f"logrotate -d -f -s {rot}/state {config}", work)
    assert f"rotating log {logs}/console.log" in said and "error" not in said.lower(), said


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))


def man_examples(page):
    """The commands of a manual page's EXAMPLES, as a shell reads them."""
    with open(os.path.join(e2e.TOP, "man", page), encoding="utf-8") as f:
        text = f.read()
    block = text.split(".SH EXAMPLES\n", 1)[1].split(".nf\n", 1)[1].split(".fi\n", 1)[0]
    lines = block.replace("\\-", "-").replace("\\e", "\\").splitlines()
    commands, now = [], ""
    for line in lines:
        now += line + "\n"
        if not line.endswith(("\\", "|")):
            commands.append(now)
            now = ""
    return commands


def test_logger_manual_examples(qvrs, work):
    """QV-RS(1)'s examples as pasted, each into a fresh ~/qv; an analyzer's
    driver is the demo's, which needs no device."""
    e2e.needs("sigrok-cli")
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    os.symlink(qvrs, os.path.join(bin_dir, "QV-RS"))
    env = dict(os.environ, HOME=work, PATH=bin_dir + ":" + os.environ["PATH"])
    commands = man_examples("QV-RS.1")
    assert len(commands) >= 3
    for command in commands:
        shutil.rmtree(os.path.join(work, "qv"), ignore_errors=True)
        os.mkdir(os.path.join(work, "qv"))
        command = command.replace("-d fx2lafw", "-d demo:analog_channels=0")
        code, said = sh(command, work, env=env)
        assert code == 0, f"{command}: {said}"
        log = e2e.read_text(os.path.join(work, "qv", "QV-RS.LOG"))
        assert len(e2e.RECORD_LINE.findall(log)) == 1, command
        if "demo:analog_channels=0 --config samplerate" in command:
            # the demo fills bit 0 with a pattern that is no wave
            assert b"-9999.00" in log and NOISE in said, f"{command}: {said}"
        else:
            assert b"-9999.00" not in log, f"{command}: no reading"


def readme_block(name):
    """The README's indented block behind its recipe mark, as pasted."""
    with open(os.path.join(e2e.TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(rf"<!-- recipe: {name} -->\n((?: +.*\n)+)", text)
    assert m, f"README.md has no recipe {name}"
    lines = m.group(1).splitlines()
    indent = min(len(l) - len(l.lstrip()) for l in lines)
    return "\n".join(l[indent:] for l in lines) + "\n"


def test_the_archive_recipe_after_each_run_loses_nothing(qvrs, work):
    """The README's archive recipe, pasted after each of four runs (two of
    them in one second): every record is kept, in the archives or the log,
    and no archive is overwritten."""
    data = os.path.join(work, "data")
    os.mkdir(data)
    env = dict(os.environ, QVPFAD=data, QVSENSOR="sim:21.5")
    recipe = readme_block("archive-own")
    for pause in (1.1, 0, 1.1, 0):
        subprocess.run([qvrs], env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True)
        code, said = sh(recipe, work, env=env)
        assert code == 0, said
        time.sleep(pause)
    archived = glob.glob(os.path.join(data, "archiv", "QV-RS-*.LOG"))
    kept = [e2e.read_text(p) for p in archived + [os.path.join(data, "QV-RS.LOG")] if os.path.exists(p)]
    assert sum(len(e2e.RECORD_LINE.findall(k)) for k in kept) == 4, "every record is kept"
    assert len(archived) >= 2, "each second's paste makes an archive of its own"


def test_runs_by_hand_measure_into_a_scratch_directory():
    """No example in the README or the manual pages runs the logger by
    hand into the service's directory: a test value there would stay in
    its log of years."""
    runs = re.compile(r"QVPFAD=(\S+)\s+(?:\S+=\S+\s+)*(?:/usr/bin/)?QV-RS\b")
    found = []
    for name in ["README.md"] + [os.path.join("man", m) for m in os.listdir(os.path.join(e2e.TOP, "man"))]:
        with open(os.path.join(e2e.TOP, name), encoding="utf-8") as f:
            for line in f:
                found += [(name, m.group(0)) for m in runs.finditer(line)]
    assert len(found) >= 3, "the examples were found"
    into_service = [(name, run) for name, run in found if re.match(r"QVPFAD=/var/lib/qv-rs(/|\s|$)", run)]
    assert into_service == []


NOISE = "keine Welle, nur Rauschen"


def test_analyzer_recipes(qvrs, work):
    """The README's two analyzer blocks as pasted, in order, into ~/qv: the
    demo's reads 38.30; the real driver's (the demo's in its place, which
    fills bit 0 with a pattern that is no wave) is a failed reading that
    says so."""
    e2e.needs("sigrok-cli")
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    os.symlink(qvrs, os.path.join(bin_dir, "QV-RS"))
    env = dict(os.environ, HOME=work, PATH=bin_dir + ":" + os.environ["PATH"])
    code, said = sh(readme_block("analyzerdemo"), work, env=env)
    assert code == 0, said
    assert e2e.read_text(os.path.join(work, "qv", "QV-WERT.DAT")) == b"38.30"
    command = readme_block("analyzer").replace("-d fx2lafw", "-d demo:analog_channels=0")
    code, said = sh(command, work, env=env)
    assert code == 0, said
    log = e2e.read_text(os.path.join(work, "qv", "QV-RS.LOG"))
    assert len(e2e.RECORD_LINE.findall(log)) == 2 and log.count(b"-9999.00") == 1
    assert NOISE in said, said
    assert len(e2e.RECORD_LINE.findall(log)) * 70 + 2 == len(log), "whole records only"
