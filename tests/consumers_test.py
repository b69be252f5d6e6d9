#!/usr/bin/env python3
"""The README's recipes for the programs that read the exports, run as
pasted against the real programs: PostgreSQL, MariaDB, pandas and
LibreOffice Calc.
Each recipe is taken from the README; only the installed paths are made
those of the source tree and the build.

Usage: python3 -m pytest consumers_test.py --qv-rs-pk=PATH/TO/QV-RS-PK
Runs as root: PostgreSQL and MariaDB run as an unprivileged user.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zipfile
import xml.etree.ElementTree as ET
from datetime import datetime, timezone

import pytest

import e2e

TOP = e2e.TOP
PK = os.environ.get("QV_RS_PK")  # the converter, from --qv-rs-pk (conftest)
NOBODY = e2e.NOBODY_UID


def record(date, time, field):
    return f"Datum: {date}       Uhrzeit: {time}       Temperatur: {field}\xf8C\r\n".encode("latin-1")


# A log across a year's end, with a winter night (its sign), a hundred, a
# failed reading, one failed among five, a torn line and an empty one.
LOG = b"".join([
    record("31.12.2026", "23:40:00", "-12.50"),
    record("31.12.2026", "23:50:00", "-9999.00"),
    record("01.01.2027", "00:00:00", "-1984.48"),
    b"Datum: 01.01.2027       Uhrz\r\n",
    record("01.01.2027", "00:10:00", "123.45"),
    b"\r\n",
    record("01.01.2027", "00:20:00", " -0.25"),
    record("02.01.2027", "08:00:00", "  5.25"),
])
# What every reader must see: (timestamp, value or None) per record.
ROWS = [
    ("2026-12-31 23:40:00", "-12.50"), ("2026-12-31 23:50:00", None),
    ("2027-01-01 00:00:00", None), ("2027-01-01 00:10:00", "123.45"),
    ("2027-01-01 00:20:00", "-0.25"), ("2027-01-02 08:00:00", "5.25"),
]


def recipe(name, data):
    """The README's recipe NAME as a shell script on this machine."""
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(rf"<!-- recipe: {name} -->\n((?:    .*\n)+)", text)
    if m is None:
        raise AssertionError(f"the README has no recipe {name}")
    script = "".join(line[4:] + "\n" for line in m.group(1).splitlines())
    return (script.replace("/usr/share/qv-rs/", os.path.join(TOP, "scripts") + "/")
            .replace("/var/lib/qv-rs/", data + "/")
            .replace("QV-RS-PK ", PK + " "))


class Consumer:
    def setup_method(self):
        self.work = tempfile.mkdtemp(prefix="qv-consumers.")
        os.chmod(self.work, 0o755)
        self.data = os.path.join(self.work, "data")
        os.mkdir(self.data)
        with open(os.path.join(self.data, "QV-RS.LOG"), "wb") as f:
            f.write(LOG)

    def teardown_method(self):
        shutil.rmtree(self.work)

    def run_recipe(self, name, user=None, env=None, runs=1):
        script = recipe(name, self.data)
        for _ in range(runs):
            r = subprocess.run((user or []) + ["sh", "-e", "-c", script], cwd=self.work,
                               env=dict(os.environ, **(env or {})), capture_output=True, text=True,
                               timeout=300)
            assert r.returncode == 0, f"{name}: {r.stdout}{r.stderr}"
        return r.stdout


    def refuses_what_holds_no_record(self, name, user, env):
        """The recipe NAME's load line (the one of csv.sql), as user, given
        werte.csv empty, the /N export (no header), the export of an empty
        log, and no werte.csv at all: each ends non-zero with one line that
        says why, and the table messwerte keeps its rows."""
        load = next(line for line in recipe(name, self.data).splitlines() if "csv.sql" in line)
        empty_log, exported = os.path.join(self.work, "leer.LOG"), os.path.join(self.work, "export")
        open(empty_log, "wb").close()
        subprocess.run([PK, empty_log, exported + ".csv", "/C"], check=True, capture_output=True)
        subprocess.run([PK, os.path.join(self.data, "QV-RS.LOG"), exported + ".txt", "/N"], check=True,
                       capture_output=True)
        werte = os.path.join(self.work, "werte.csv")
        for what, source in (("empty", None), ("the /N export", exported + ".txt"),
                             ("an empty log's /C export", exported + ".csv"), ("no file", "-")):
            if os.path.exists(werte):
                os.remove(werte)
            if source != "-":
                shutil.copy(source, werte) if source else open(werte, "wb").close()
            r = subprocess.run(user + ["sh", "-c", load], cwd=self.work, env=dict(os.environ, **env),
                               capture_output=True, text=True, timeout=120)
            assert r.returncode != 0, what
            assert len(r.stderr.strip().splitlines()) == 1, f"{what}: {r.stderr}"
            assert self.query("SELECT count(*) FROM messwerte").strip() == str(len(ROWS)), what
            print(f"{name}, {what}: {r.stderr.strip()}")


class TestPostgreSQL(Consumer):
    def setup_method(self):
        super().setup_method()
        os.chown(self.work, NOBODY, NOBODY)
        bins = sorted(d for d in os.listdir("/usr/lib/postgresql"))
        self.bin = f"/usr/lib/postgresql/{bins[-1]}/bin"
        self.user = e2e.NOBODY + ["env", "HOME=" + self.work]
        self.cluster = os.path.join(self.work, "cluster")
        self.socket = self.work
        self.as_user([f"{self.bin}/initdb", "-D", self.cluster, "-A", "trust", "-U", "qv"])
        self.as_user([f"{self.bin}/pg_ctl", "-D", self.cluster, "-w", "-l",
                      os.path.join(self.work, "pg.log"), "-o",
                      f"-k {self.socket} -c listen_addresses=''", "start"])
        self.env = {"PGHOST": self.socket, "PGUSER": "qv"}
        self.as_user(["createdb", "qv"], env=self.env)

    def teardown_method(self):
        self.as_user([f"{self.bin}/pg_ctl", "-D", self.cluster, "-m", "fast", "stop"])
        super().teardown_method()

    def as_user(self, cmd, env=None):
        r = subprocess.run(self.user + cmd, env=dict(os.environ, **(env or {})),
                           capture_output=True, text=True, cwd=self.work)
        assert r.returncode == 0, f"{cmd}: {r.stdout}{r.stderr}"
        return r.stdout

    def query(self, sql):
        return self.as_user(["psql", "-d", "qv", "-At", "-F", "|", "-c", sql], env=self.env)

    def test_the_recipe_twice_loads_every_value_once(self):
        self.run_recipe("postgresql", user=self.user, env=self.env, runs=2)
        assert self.query("SELECT pg_typeof(zeitpunkt), pg_typeof(grad) FROM messwerte LIMIT 1") == "timestamp without time zone|numeric\n"
        got = [tuple(line.split("|")) for line in self.query(
            "SELECT to_char(zeitpunkt, 'YYYY-MM-DD HH24:MI:SS'), coalesce(grad::text, 'NULL') "
            "FROM messwerte ORDER BY zeitpunkt").splitlines()]
        assert got == ([(t, v or "NULL") for t, v in ROWS])
        assert self.query("SELECT tag, kleinster, groesster FROM tagesextreme ORDER BY tag") == "2026-12-31|-12.50|-12.50\n2027-01-01|-0.25|123.45\n2027-01-02|5.25|5.25\n"


    def test_an_input_without_a_record_changes_nothing(self):
        """The recipe's load given what holds no record: the table stays."""
        self.run_recipe("postgresql", user=self.user, env=self.env)
        self.refuses_what_holds_no_record("postgresql", self.user, self.env)


class TestMariaDB(Consumer):
    """A server of its own: a data directory in the test's place, run as an
    unprivileged user on a Unix socket alone, stopped after."""

    def setup_method(self):
        super().setup_method()
        os.chown(self.work, NOBODY, NOBODY)
        self.user = e2e.NOBODY + ["env", "HOME=" + self.work]
        db, self.socket = os.path.join(self.work, "db"), os.path.join(self.work, "mariadb.sock")
        self.as_user(["mariadb-install-db", "--no-defaults", f"--datadir={db}",
                      "--auth-root-authentication-method=normal", "--skip-test-db"])
        self.server = subprocess.Popen(self.user + [
            "mariadbd", "--no-defaults", f"--datadir={db}", f"--socket={self.socket}", "--skip-networking",
            f"--pid-file={self.work}/mariadb.pid", f"--log-error={self.work}/mariadb.err"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(self.work, ".my.cnf"), "w") as f:
            f.write(f"[client]\nsocket={self.socket}\nuser=root\n")
        for _ in range(300):
            if os.path.exists(self.socket) or self.server.poll() is not None:
                break
            time.sleep(0.1)
        if not os.path.exists(self.socket):
            pytest.fail("the MariaDB server did not start: " + open(f"{self.work}/mariadb.err").read()[-2000:])
        self.as_user(["mariadb", "-e", "CREATE DATABASE qv"])

    def teardown_method(self):
        self.server.terminate()
        self.server.wait(timeout=60)
        super().teardown_method()

    def as_user(self, cmd):
        r = subprocess.run(self.user + cmd, capture_output=True, text=True, cwd=self.work, timeout=120)
        assert r.returncode == 0, f"{cmd}: {r.stdout}{r.stderr}"
        return r.stdout

    def query(self, sql):
        return self.as_user(["mariadb", "qv", "-N", "-B", "-e", sql])

    def test_the_recipe_twice_loads_every_value_once(self):
        self.run_recipe("mariadb", user=self.user, runs=2)
        assert (self.query("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_NAME = 'messwerte' "
                                    "ORDER BY ORDINAL_POSITION")) == "datetime\ndecimal\n"
        got = [tuple(line.split("\t")) for line in self.query(
            "SELECT zeitpunkt, IFNULL(grad, 'NULL') FROM messwerte ORDER BY zeitpunkt").splitlines()]
        assert got == ([(t, v or "NULL") for t, v in ROWS])
        assert self.query("SELECT tag, kleinster, groesster FROM tagesextreme ORDER BY tag") == "2026-12-31\t-12.50\t-12.50\n2027-01-01\t-0.25\t123.45\n2027-01-02\t5.25\t5.25\n"

    def test_an_input_without_a_record_changes_nothing(self):
        """The recipe's load given what holds no record: the table stays."""
        self.run_recipe("mariadb", user=self.user)
        self.refuses_what_holds_no_record("mariadb", self.user, {})


def berlin_and_utc_logs(first, last):
    """A log record every ten minutes from the UTC instant first to last,
    written once in UTC and once in Europe/Berlin's local time (its autumn
    hour twice), with failed readings among them; and each record's
    instant and value where it has one."""
    from datetime import timedelta
    from zoneinfo import ZoneInfo
    berlin, utc, expected = [], [], []
    t, i = first, 0
    while t <= last:
        value = -9999.0 if i % 997 == 5 else -1984.48 if i % 1013 == 7 else ((i * 37) % 6000 - 1500) / 100
        field = f"{value:6.2f}"
        for log, zone in ((utc, timezone.utc), (berlin, ZoneInfo("Europe/Berlin"))):
            local = t.astimezone(zone)
            log.append(record(local.strftime("%d.%m.%Y"), local.strftime("%H:%M:%S"), field))
        if value >= -273.15:
            expected.append((int(t.timestamp()), value))
        t, i = t + timedelta(minutes=10), i + 1
    return b"".join(utc), b"".join(berlin), expected


class TestPrometheus(Consumer):
    """History through the README's recipe into a real Prometheus (on
    127.0.0.1 alone, with the retention the README sets), read back over
    its HTTP API: every value at its instant, none of the failed ones."""

    def test_history_holds_every_value_at_its_instant(self):
        first, last = datetime(2026, 10, 24, 0, 0, tzinfo=timezone.utc), datetime(2027, 1, 1, 6, 0, tzinfo=timezone.utc)
        utc_log, berlin_log, expected = berlin_and_utc_logs(first, last)
        with open(os.path.join(self.data, "QV-RS.LOG"), "wb") as f:
            f.write(utc_log)
        garden = os.path.join(self.work, "garten")
        os.mkdir(garden)
        with open(os.path.join(garden, "QV-RS.LOG"), "wb") as f:
            f.write(berlin_log)
        self.run_recipe("history")
        subprocess.run([PK, os.path.join(garden, "QV-RS.LOG"), os.path.join(garden, "werte.csv"), "/C"],
                       check=True, capture_output=True)
        script = os.path.join(TOP, "scripts", "prometheus", "history.sh")
        with open(os.path.join(garden, "werte.csv"), "rb") as i, open(os.path.join(garden, "verlauf.om"), "wb") as o:
            subprocess.run(["sh", script, "Europe/Berlin", "node", "localhost:9100", "garten"], stdin=i, stdout=o,
                           check=True)
        tsdb = os.path.join(self.work, "tsdb")
        subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics", "--max-block-duration=744h",
                        os.path.join(garden, "verlauf.om"), tsdb], check=True, capture_output=True)
        for block in os.listdir(os.path.join(self.work, "verlauf")):
            shutil.move(os.path.join(self.work, "verlauf", block), tsdb)
        with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
            retention = re.search(r"--storage\.tsdb\.retention\.time=\S+?(?=[\s\"])", f.read()).group(0)
        with open(os.path.join(self.work, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1m\n")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        os.chown(self.work, NOBODY, NOBODY)
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", tsdb], check=True)
        server = subprocess.Popen(e2e.NOBODY + ["prometheus",
                                   f"--config.file={self.work}/prometheus.yml", f"--storage.tsdb.path={tsdb}",
                                   retention, f"--web.listen-address=127.0.0.1:{port}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            url = f"http://127.0.0.1:{port}"
            for _ in range(300):
                try:
                    with urllib.request.urlopen(url + "/-/ready", timeout=1) as r:
                        if r.status == 200:
                            break
                except OSError:
                    time.sleep(0.1)
            span = int((last - first).total_seconds() // 60) + 10
            query = urllib.parse.urlencode({"query": f"qv_rs_temperature_celsius[{span}m]",
                                            "time": str(int(last.timestamp()) + 60)})
            with urllib.request.urlopen(f"{url}/api/v1/query?{query}", timeout=60) as r:
                got = json.load(r)["data"]["result"]
        finally:
            server.terminate()
            server.wait(timeout=60)
        series = {tuple(sorted(g["metric"].items())): [(int(t), float(v)) for t, v in g["values"]] for g in got}
        assert sorted(series) == ([
            (("__name__", "qv_rs_temperature_celsius"), ("instance", "localhost:9100"), ("job", "node")),
            (("__name__", "qv_rs_temperature_celsius"), ("instance", "localhost:9100"), ("job", "node"),
             ("sensor", "garten"))])
        for labels, values in series.items():
            assert len(values) == len(expected), labels
            assert values == expected, labels


class TestPandas(Consumer):
    def test_the_one_liner_gives_dates_and_floats(self):
        # Debian's python3, which has Debian's pandas
        self.run_recipe("pandas", env={"PATH": "/usr/bin:" + os.environ["PATH"]})
        line = next(l for l in recipe("pandas", self.data).splitlines() if "read_csv" in l)
        read = re.search(r"pd\.read_csv\([^)]*\)", line).group(0)
        probe = (f"import pandas as pd; werte = {read}; "
                 "print(werte.dtypes.to_dict()); "
                 "print([(str(t), None if v != v else f'{v:.2f}') for t, v in werte.itertuples(index=False)])")
        r = subprocess.run(["/usr/bin/python3", "-c", probe], cwd=self.work, capture_output=True,
                           text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        types, rows = r.stdout.splitlines()
        assert types == ("{'zeitpunkt': dtype('<M8[ns]'), 'grad': dtype('float64')}")
        assert rows == str(ROWS)


OFFICE = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
TABLE = "{urn:oasis:names:tc:opendocument:xmlns:table:1.0}"


def cells(ods):
    """Each row's cells as (value type, value) from an ODS file."""
    with zipfile.ZipFile(ods) as z:
        root = ET.fromstring(z.read("content.xml"))
    rows = []
    for row in root.iter(TABLE + "table-row"):
        out = []
        for cell in row.iter(TABLE + "table-cell"):
            kind = cell.get(OFFICE + "value-type")
            value = (cell.get(OFFICE + "date-value") or cell.get(OFFICE + "time-value")
                     or cell.get(OFFICE + "value"))
            repeat = int(cell.get(TABLE + "number-columns-repeated", "1"))
            out += [(kind, value)] * min(repeat, 4)
        while out and out[-1] == (None, None):
            out.pop()
        if out:
            rows.append(out)
    return rows


class TestCalc(Consumer):
    def test_both_exports_open_with_their_types(self):
        # An office profile of its own, so no other office run is touched.
        self.run_recipe("calc", env={"HOME": os.path.join(self.work, "home")})
        rows = cells(os.path.join(self.work, "werte.ods"))
        assert rows[0] == [("string", None), ("string", None)], "the header"
        kinds = [tuple(k for k, _ in r) for r in rows[1:]]
        assert kinds == ([("date", "float") if v else ("date",) for _, v in ROWS])
        # A midnight is stored as the date alone.
        got = [(r[0][1] if "T" in r[0][1] else r[0][1] + "T00:00:00", r[1][1] if len(r) > 1 else None)
               for r in rows[1:]]
        assert got == ([(t.replace(" ", "T"), v and str(float(v)).rstrip("0").rstrip("."))
                               for t, v in ROWS])
        german = cells(os.path.join(self.work, "werte-de.ods"))
        assert german[0] == ([("date", "2026-12-31"), ("time", "PT23H40M00S"),
                                     ("float", "12.5")]), "/N's columns lose the sign"
        assert len(german) == 8, "/N has a line for every line of the log"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
