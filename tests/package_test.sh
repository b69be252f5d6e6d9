#!/usr/bin/env bash
# Installs and packages the build as a user or a distribution would: the
# install rules with a prefix and DESTDIR, the manual pages, the systemd
# units, and the Debian package with its contents, its programs run from
# an unpacked root, and lintian.
# Usage: package_test.sh BUILD_DIR
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
build=$(realpath "$1")
work=$(mktemp -d /tmp/qv-pkg.XXXXXX)
trap 'rm -rf "$work"' EXIT

# --- cmake --install with a prefix and DESTDIR
DESTDIR=$work/dest cmake --install "$build" --prefix /opt/qv >/dev/null
root=$work/dest/opt/qv
expected_files='bin/QV-RS
bin/QV-RS-PK
lib/qv-rs/gpio-access
lib/qv-rs/qv-rs-prom
lib/qv-rs/qv-rs-publish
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
share/qv-rs/plot.sh
share/qv-rs/postgresql/csv.sql
share/qv-rs/prometheus/qv-rs-alerts.yml
share/qv-rs/sqlite/csv.sql
share/qv-rs/sqlite/export.sql
share/qv-rs/sqlite/log.sql'
is "install puts every file in its place and nothing else" "$expected_files" "$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
is "the service starts the program where it was installed" "ExecStart=/opt/qv/bin/QV-RS" "$(grep ^ExecStart= "$root/lib/systemd/system/qv-rs.service")"
grep -q '^\[Install\]' "$root/lib/systemd/system/qv-rs.service" &&
  fail "the service has an [Install] section" || pass "the service has no [Install]: the timer starts it"
is "nothing is enabled: the install holds no links" "" "$(find "$root" -type l)"

# --- the manual pages
if command -v mandoc >/dev/null; then
  for page in "$root"/share/man/man1/*.1.gz "$root"/share/man/man8/*.8.gz; do
    lint=$(mandoc -T lint -W warning "$page" 2>&1)
    is "$(basename "$page"): mandoc finds nothing" "" "$lint"
  done
  MANPATH=$root/share/man man -P cat QV-RS-PK 2>/dev/null | grep -q "12,50" &&
    pass "man QV-RS-PK tells the lost sign" || fail "man QV-RS-PK tells the lost sign"
else
  fail "mandoc is not installed"
fi

# --- the systemd units, checked offline against the temporary install
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  cp "$root"/lib/systemd/system/qv-rs* "$work/units/"
  cp "$work/units/qv-rs@.service" "$work/units/qv-rs@garden.service"
  cp "$work/units/qv-rs@.timer" "$work/units/qv-rs@garden.timer"
  sed -i -e "s|^ExecStart\(Pre\)\?=/opt/qv/|ExecStart\1=$root/|" -e "s|^ExecStopPost=\(!\?\)/opt/qv/|ExecStopPost=\1$root/|" \
    "$work"/units/*.service
  out=$(cd "$work/units" && MANPATH=$root/share/man systemd-analyze verify qv-rs.service qv-rs.timer \
    qv-rs@garden.service qv-rs@garden.timer 2>&1)
  is "systemd-analyze verify passes the services and the timers" "0:" "$?:$out"
  is "an instance keeps its measurements in its own directory" \
    "StateDirectory=qv-rs/%i Environment=QVPFAD=/var/lib/qv-rs/%i Environment=QV_PROM_SENSOR=%i" \
    "$(grep -E '^(StateDirectory|Environment=QVPFAD|Environment=QV_PROM_SENSOR)=' "$root/lib/systemd/system/qv-rs@.service" | tr '\n' ' ' | sed 's/ $//')"
else
  fail "systemd units: systemd-analyze is not installed"
fi

# --- the Debian package
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null 2>&1)
deb=$(find "$work" -maxdepth 1 -name 'qv-rs_*_*.deb' | head -1)
version=$(cat "$(dirname "$0")/../VERSION")
# The architecture built for, as Debian names it.
arch=$(dpkg --print-architecture)
[ -n "${QV_MULTIARCH:-}" ] && arch=$(dpkg-architecture -t "$QV_MULTIARCH" -qDEB_HOST_ARCH 2>/dev/null)
is "cpack makes qv-rs_VERSION_ARCH.deb" "qv-rs_${version}_$arch.deb" "$(basename "${deb:-none}")"
if [ -n "$deb" ]; then
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
  is "the package holds exactly the installed files" "$expected_files" "$listed"
  is "the package's service runs /usr/bin/QV-RS" "ExecStart=/usr/bin/QV-RS" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/qv-rs.service | grep ^ExecStart=)"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *libc6* && $depends == *libstdc++6* ]] && pass "dependencies from shlibdeps: $depends" ||
    fail "dependencies: '$depends'"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] && pass "the package has a description" || fail "no description"
  is "Suggests: the plot, SQLite and node_exporter, nothing recommended" \
    "gnuplot-nox, sqlite3, prometheus-node-exporter:" "$(dpkg-deb -f "$deb" Suggests):$(dpkg-deb -f "$deb" Recommends)"
  is "the maintainer scripts" "postinst postrm prerm" \
    "$(dpkg-deb -I "$deb" | grep -oE '\<(pre|post)(inst|rm)\>' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/qv-rs/copyright)
  grep -q '^Copyright: 2026 the QV-RS developers$' <<<"$copyright" && grep -q '^License: Expat$' <<<"$copyright" &&
    pass "the copyright file: MIT (Expat), machine-readable" || fail "copyright: $copyright"
  dpkg-deb -x "$deb" "$work/root"
  file "$work/root/usr/bin/QV-RS" | grep -q ", stripped" && pass "the programs are stripped" || fail "the programs are not stripped"
  mkdir "$work/data"
  QVSENSOR=sim:-3.5 QVPFAD=$work/data "$work/root/usr/bin/QV-RS" >/dev/null 2>&1
  is "the packaged logger runs" "-3.50" "$(cat "$work/data/QV-WERT.DAT")"
  "$work/root/usr/bin/QV-RS-PK" "$work/data/QV-RS.LOG" "$work/export" /N >/dev/null 2>&1
  is "the packaged converter runs" "-3,50" "$(cut -d';' -f3 "$work/export" | tr -d '\r')"
  if command -v lintian >/dev/null; then
    findings=$(lintian "$deb" 2>&1 | grep -E '^[EW]:')
    is "lintian finds no error and no warning" "" "$findings"
  else
    fail "lintian is not installed"
  fi
fi

finish
