"""Installs and packages the build as a user or a distribution would: the
install rules with a prefix and DESTDIR, the manual pages, the systemd
units, and the Debian package with its contents, its programs run from an
unpacked root, and lintian.

Usage: python3 -m pytest package_test.py --build=BUILD_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys

import pytest

import e2e

INSTALLED = """bin/QV-RS
bin/QV-RS-PK
lib/qv-rs/gpio-access
lib/qv-rs/qv-rs-prom
lib/qv-rs/qv-rs-publish
lib/qv-rs/reserved/.QV-RS.LCK.neu
lib/qv-rs/reserved/.QV-RS.neu
lib/qv-rs/reserved/QV-DATM.DAT
lib/qv-rs/reserved/QV-RS.LCK
lib/qv-rs/reserved/QV-RS.LOG
lib/qv-rs/reserved/QV-WERT.DAT
lib/qv-rs/reserved/QV-ZEIT.DAT
lib/systemd/system/qv-rs.service
lib/systemd/system/qv-rs.timer
lib/systemd/system/qv-rs@.service
lib/systemd/system/qv-rs@.timer
lib/sysusers.d/qv-rs.conf
lib/tmpfiles.d/qv-rs.conf
share/doc/qv-rs/README.md
share/doc/qv-rs/changelog.gz
share/doc/qv-rs/copyright
share/doc/qv-rs/docs/outage.png
share/doc/qv-rs/docs/week.png
share/man/man1/QV-RS-PK.1.gz
share/man/man1/QV-RS.1.gz
share/man/man8/gpio-access.8.gz
share/man/man8/qv-rs-prom.8.gz
share/man/man8/qv-rs-publish.8.gz
share/qv-rs/mariadb/csv.sql
share/qv-rs/plot.sh
share/qv-rs/postgresql/csv.sql
share/qv-rs/prometheus/history.sh
share/qv-rs/prometheus/qv-rs-alerts.yml
share/qv-rs/sqlite/csv.sql
share/qv-rs/sqlite/export.sql
share/qv-rs/sqlite/log.sql""".split("\n")


def out(*cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, text=True, check=True).stdout


@pytest.fixture(scope="module")
def build(pytestconfig):
    path = pytestconfig.getoption("--build")
    if not path or not os.path.isfile(os.path.join(path, "CPackConfig.cmake")):
        pytest.fail(f"--build names no build tree: {path}", pytrace=False)
    return os.path.realpath(path)


@pytest.fixture
def installed(build, work):
    """cmake --install with the prefix /opt/qv into DESTDIR; the root."""
    subprocess.run(["cmake", "--install", build, "--prefix", "/opt/qv"], env=dict(os.environ, DESTDIR=work + "/dest"),
                   stdout=subprocess.DEVNULL, check=True)
    return work + "/dest/opt/qv"


def files_under(root):
    found = []
    for d, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(d, n), root) for n in names]
    return sorted(found)


def test_install_with_prefix_and_destdir(installed):
    assert files_under(installed) == INSTALLED, "every file in its place and nothing else"
    service = e2e.read_text(installed + "/lib/systemd/system/qv-rs.service").decode()
    assert re.findall("^ExecStart=.*", service, re.M) == ["ExecStart=/opt/qv/bin/QV-RS"]
    assert "\n[Install]" not in service, "the service has no [Install]: the timer starts it"
    links = [p for p in glob.glob(installed + "/**", recursive=True) if os.path.islink(p)]
    assert links == [], "nothing is enabled: the install holds no links"


def test_manual_pages(installed):
    e2e.needs("mandoc")
    for page in sorted(glob.glob(installed + "/share/man/man[18]/*.gz")):
        lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page], capture_output=True, text=True)
        assert lint.stdout + lint.stderr == "", os.path.basename(page)
    shown = subprocess.run(["man", "-P", "cat", "QV-RS-PK"], env=dict(os.environ, MANPATH=installed + "/share/man"),
                           capture_output=True, text=True).stdout
    assert "12,50" in shown, "man QV-RS-PK tells the lost sign"


def test_systemd_units(installed, work):
    """The units, checked offline against the temporary install."""
    e2e.needs("systemd-analyze")
    units = work + "/units"
    os.mkdir(units)
    for unit in glob.glob(installed + "/lib/systemd/system/qv-rs*"):
        shutil.copy(unit, units)
    shutil.copy(units + "/qv-rs@.service", units + "/qv-rs@garden.service")
    shutil.copy(units + "/qv-rs@.timer", units + "/qv-rs@garden.timer")
    for service in glob.glob(units + "/*.service"):
        with open(service) as f:
            text = f.read()
        text = re.sub(r"^(ExecStart(Pre)?=|ExecStopPost=!?)/opt/qv/", lambda m: m.group(1) + installed + "/", text,
                      flags=re.M)
        with open(service, "w") as f:
            f.write(text)
    got = subprocess.run(["systemd-analyze", "verify", "qv-rs.service", "qv-rs.timer", "qv-rs@garden.service",
                          "qv-rs@garden.timer"], cwd=units, capture_output=True, text=True,
                         env=dict(os.environ, MANPATH=installed + "/share/man"))
    assert (got.returncode, got.stdout + got.stderr) == (0, "")
    template = e2e.read_text(installed + "/lib/systemd/system/qv-rs@.service").decode()
    assert re.findall("^(?:StateDirectory|Environment=QVPFAD|Environment=QV_PROM_SENSOR)=.*", template, re.M) == [
        "StateDirectory=qv-rs/%i", "Environment=QVPFAD=/var/lib/qv-rs/%i", "Environment=QV_PROM_SENSOR=%i"], \
        "an instance keeps its measurements in its own directory"


@pytest.fixture(scope="module")
def deb(build, tmp_path_factory):
    """The Debian package cpack makes of the build."""
    made = str(tmp_path_factory.mktemp("deb"))
    subprocess.run(["cpack", "-G", "DEB", "--config", build + "/CPackConfig.cmake"], cwd=made,
                   capture_output=True, check=True)
    found = glob.glob(made + "/qv-rs_*_*.deb")
    assert len(found) == 1, found
    return found[0]


def test_package_name_and_fields(deb):
    # The architecture built for, as Debian names it.
    arch = out("dpkg", "--print-architecture").strip()
    if os.environ.get("QV_MULTIARCH"):
        arch = out("dpkg-architecture", "-t", os.environ["QV_MULTIARCH"], "-qDEB_HOST_ARCH").strip()
    assert os.path.basename(deb) == f"qv-rs_{e2e.VERSION}_{arch}.deb"
    field = {name: out("dpkg-deb", "-f", deb, name).strip() for name in
             ("Depends", "Description", "Suggests", "Recommends")}
    assert "libc6" in field["Depends"] and "libstdc++6" in field["Depends"], "dependencies from shlibdeps"
    assert field["Description"], "the package has a description"
    assert (field["Suggests"], field["Recommends"]) == (
        "gnuplot-nox, sqlite3, prometheus-node-exporter, gpiod, sigrok-cli", ""), \
        "the plot, SQLite, node_exporter, the GPIO tools and the analyzer's suggested, nothing recommended"
    assert sorted(set(re.findall(r"\b(?:pre|post)(?:inst|rm)\b", out("dpkg-deb", "-I", deb)))) == [
        "postinst", "postrm", "prerm"], "the maintainer scripts"


def test_package_contents(deb, work):
    listed = sorted(line.split()[5][len("./usr/"):] for line in out("dpkg-deb", "-c", deb).splitlines()
                    if not line.startswith("d"))
    assert listed == INSTALLED, "the package holds exactly the installed files"
    root = work + "/root"
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    service = e2e.read_text(root + "/usr/lib/systemd/system/qv-rs.service").decode()
    assert re.findall("^ExecStart=.*", service, re.M) == ["ExecStart=/usr/bin/QV-RS"]
    copyright_file = e2e.read_text(root + "/usr/share/doc/qv-rs/copyright").decode()
    assert "\nCopyright: 2026 the QV-RS developers\n" in copyright_file and "\nLicense: Expat\n" in copyright_file, \
        "the copyright file: MIT (Expat), machine-readable"
    assert ", stripped" in out("file", root + "/usr/bin/QV-RS"), "the programs are stripped"


def test_packaged_programs_run(deb, work):
    """The packaged logger and converter run; gpio-access answers --help."""
    root, data = work + "/root", work + "/data"
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    os.mkdir(data)
    subprocess.run([root + "/usr/bin/QV-RS"], env=dict(os.environ, QVSENSOR="sim:-3.5", QVPFAD=data),
                   stdin=subprocess.DEVNULL, capture_output=True)
    assert e2e.read_text(data + "/QV-WERT.DAT") == b"-3.50", "the packaged logger runs"
    subprocess.run([root + "/usr/bin/QV-RS-PK", data + "/QV-RS.LOG", work + "/export", "/N"], capture_output=True)
    assert e2e.read_text(work + "/export", b"").split(b";")[-1] == b"-3,50\r\n", "the packaged converter runs"
    said = subprocess.run(["sh", root + "/usr/lib/qv-rs/gpio-access", "--help"], capture_output=True, text=True)
    assert (said.returncode, said.stdout.split(" ", 1)[0], said.stderr) == (0, "Aufruf:", ""), \
        "gpio-access --help: its usage, on standard output, and 0"
    rules = work + "/rules"
    said = subprocess.run(["sh", root + "/usr/lib/qv-rs/gpio-access", "gpiochip987"], capture_output=True,
                          text=True, env=dict(os.environ, QV_UDEV_RULES=rules, QV_GPIO_STATE=work + "/state"))
    assert (said.returncode, said.stderr) == (1, "gpio-access: /dev/gpiochip987 nicht gefunden: gpiodetect "
                                                 "zeigt die Chips, die es gibt\n"), \
        "gpio-access on a missing chip: where to see the chips there are, and 1"
    assert not os.path.exists(rules), "gpio-access on a missing chip writes no rule"


def test_lintian(deb):
    e2e.needs("lintian")
    said = subprocess.run(["lintian", deb], capture_output=True, text=True)
    findings = [line for line in (said.stdout + said.stderr).splitlines() if re.match("^[EW]:", line)]
    assert findings == [], "lintian finds no error and no warning"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
