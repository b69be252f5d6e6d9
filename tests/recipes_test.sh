#!/usr/bin/env bash
# The README's recipes on a log that the logger wrote: the plot and both
# SQLite imports beside the /M export, then on a log with failed readings
# and dates across a month and a year.
# Usage: recipes_test.sh PATH/TO/QV-RS PATH/TO/QV-RS-PK
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
# shellcheck source=tests/faked_clock.sh
source "$(cd "$(dirname "$0")" && pwd)/faked_clock.sh"
top=$(cd "$(dirname "$0")/.." && pwd)
qvrs=$(realpath "$1")
pk=$(realpath "$2")
work=$(mktemp -d /tmp/qv-recipes.XXXXXX)
trap 'rm -rf "$work"' EXIT
libfaketime=$(faked_clock_library)
check_faked_clock "$qvrs" "$libfaketime"

# Three days, each of the same eight values from -9.99 to 99.99.
d=$work/data; mkdir "$d"
n=0
for day in 05 06 07; do
  for v in 21.5 -3.25 9.99 -9.99 99.99 0.5 45.01 -0.75; do
    env LD_PRELOAD="$libfaketime" FAKETIME="@2026-03-$day 1$((n % 10)):0$((n % 6)):00" \
      FAKETIME_DONT_FAKE_MONOTONIC=1 QVSENSOR=sim:$v QVPFAD="$d" "$qvrs" >/dev/null 2>&1
    n=$((n + 1))
  done
done
is "the logger wrote eight records on each of the three days" "8 05.03.2026 8 06.03.2026 8 07.03.2026" \
  "$(cut -c8-17 "$d/QV-RS.LOG" | uniq -c | xargs)"
cd "$d" || exit 1
"$pk" QV-RS.LOG werte.txt /N >/dev/null 2>&1
"$pk" QV-RS.LOG tage.txt /M >/dev/null 2>&1

# --- the plot
if command -v gnuplot >/dev/null; then
  bash "$top/scripts/plot.sh" QV-RS.LOG plot.png 640 320
  file plot.png | grep -q "PNG image data, 640 x 320" && pass "plot.sh draws a PNG of the stated size" ||
    fail "plot.sh: $(file plot.png)"
else
  fail "gnuplot is not installed"
fi

# --- SQLite: both imports agree with /M for values from -9.99 to 99.99
if command -v sqlite3 >/dev/null; then
  sqlite3 qv.db <"$top/scripts/sqlite/export.sql"
  sqlite3 qv.db <"$top/scripts/sqlite/log.sql"
  is "the /N import holds every record" 24 "$(sqlite3 qv.db 'SELECT count(*) FROM messungen')"
  is "the log import holds every record" 24 "$(sqlite3 qv.db 'SELECT count(*) FROM log_werte')"
  # /M as date;min;max with points, the same from each import
  days=$(tr -d '\r' <tage.txt | tr ',' '.' | sed 's/; */;/g')
  per_day() {
    sqlite3 qv.db "SELECT substr(tag, 9, 2) || '.' || substr(tag, 6, 2) || '.' || substr(tag, 1, 4)
      || ';' || printf('%.2f', min(grad)) || ';' || printf('%.2f', max(grad)) FROM $1 GROUP BY tag ORDER BY tag"
  }
  is "per day, the /N import gives the /M extremes" "$days" "$(per_day messungen)"
  is "per day, the log import gives the /M extremes" "$days" "$(per_day log_werte)"
else
  fail "sqlite3 is not installed"
fi

# --- a log with failed readings, across a month and a year
record() { printf 'Datum: %s       Uhrzeit: %s       Temperatur: %6s\370C\r\n' "$@"; }
mkdir "$work/edge" && cd "$work/edge" || exit 1
{
  record 31.12.2026 23:40:00 -12.50
  record 31.12.2026 23:50:00 -9999.00   # no reading
  record 01.01.2027 00:00:00 -1984.48   # one of five failed
  record 01.01.2027 00:10:00 123.45
  record 01.01.2027 00:20:00 -0.25
  record 31.01.2027 23:50:00 5.25       # a month later: a gap
  record 01.02.2027 00:00:00 -3.50
} >QV-RS.LOG
"$pk" QV-RS.LOG werte.txt /N >/dev/null 2>&1
if command -v sqlite3 >/dev/null; then
  sqlite3 edge.db <"$top/scripts/sqlite/export.sql"
  sqlite3 edge.db <"$top/scripts/sqlite/log.sql"
  is "log view: ISO dates, NULL for failed readings, whole values" \
    "2026-12-31|23:40:00|-12.5 2026-12-31|23:50:00| 2027-01-01|00:00:00| 2027-01-01|00:10:00|123.45 2027-01-01|00:20:00|-0.25 2027-01-31|23:50:00|5.25 2027-02-01|00:00:00|-3.5" \
    "$(sqlite3 edge.db 'SELECT * FROM log_werte ORDER BY tag, uhrzeit' | tr '\n' ' ' | sed 's/ $//')"
  is "export view: ISO dates, NULL where the value holds a '.'; -12.50 and 123.45 lose sign and hundreds" \
    "2026-12-31|12.5 2026-12-31| 2027-01-01| 2027-01-01|23.45 2027-01-01|-0.25 2027-01-31|5.25 2027-02-01|-3.5" \
    "$(sqlite3 edge.db 'SELECT tag, grad FROM messungen ORDER BY tag, uhrzeit' | tr '\n' ' ' | sed 's/ $//')"
  is "the README's per-day query: failed readings are no minimum, days sort across the year" \
    "2026-12-31|-12.5|-12.5 2027-01-01|-0.25|123.45 2027-01-31|5.25|5.25 2027-02-01|-3.5|-3.5" \
    "$(sqlite3 edge.db "SELECT tag, min(grad), max(grad) FROM log_werte GROUP BY tag ORDER BY tag" | tr '\n' ' ' | sed 's/ $//')"
  # A torn and an empty line, and every recipe run twice: one copy of the
  # data, the odd lines left out (never a 0), dates in order.
  cp QV-RS.LOG whole.log
  printf 'Datum: 01.02.2027       Uhrz\r\n\r\nDatum: 01.02.2027       Uhrzeit: 00:10:00       Temperatur:     \370C\r\n' >>QV-RS.LOG
  "$pk" QV-RS.LOG werte.csv /C >/dev/null 2>&1
  for _ in 1 2; do
    for sql in export log csv; do sqlite3 edge.db <"$top/scripts/sqlite/$sql.sql"; done
  done
  is "every recipe run twice: one copy of each row" "7 10 7" \
    "$(sqlite3 edge.db 'SELECT count(*) FROM messungen') $(sqlite3 edge.db 'SELECT count(*) FROM protokoll') $(sqlite3 edge.db 'SELECT count(*) FROM messwerte')"
  is "log view: torn and odd lines left out, no 0.0" "7 0" \
    "$(sqlite3 edge.db 'SELECT count(*) FROM log_werte') $(sqlite3 edge.db 'SELECT count(*) FROM log_werte WHERE grad = 0')"
  is "the /C table: timestamps that sort, whole values, NULL for failed readings" \
    "2026-12-31 23:40:00|-12.5 2026-12-31 23:50:00| 2027-01-01 00:00:00| 2027-01-01 00:10:00|123.45 2027-01-01 00:20:00|-0.25 2027-01-31 23:50:00|5.25 2027-02-01 00:00:00|-3.5" \
    "$(sqlite3 edge.db 'SELECT zeitpunkt, grad FROM messwerte ORDER BY zeitpunkt' | tr '\n' ' ' | sed 's/ $//')"
  is "the /C table agrees with the log view" "" \
    "$(sqlite3 edge.db "SELECT tag || ' ' || uhrzeit, grad FROM log_werte EXCEPT SELECT zeitpunkt, grad FROM messwerte")"
  mv whole.log QV-RS.LOG
fi
plot_data=$(bash "$top/scripts/plot.sh" --data QV-RS.LOG)
expected='# x-range 1798760400 1801440000
# x-tics 1798761600 604800
# x-format %d.%m.\n%Y
# y-range -39.69 137.045 -28.814
2026-12-31 23:40:00 -12.50

2027-01-01 00:10:00 123.45
2027-01-01 00:20:00 -0.25

2027-01-31 23:50:00 5.25
2027-02-01 00:00:00 -3.50
# failed
2026-12-31 23:50:00
2027-01-01 00:00:00'
is "plot data: the log's span, ticks on midnights with the year, gaps, the failed readings marked" "$expected" "$plot_data"
is "plot data: a date range spans the days asked for, from midnight to midnight" "# x-range 1798848000 1801526400
# x-tics 1798848000 604800
# x-format %d.%m.
# y-range -5.5 6.25 -4.7
2027-01-31 23:50:00 5.25
2027-02-01 00:00:00 -3.50
# failed" "$(bash "$top/scripts/plot.sh" --data --from 2027-01-02 --to 2027-02-01 QV-RS.LOG)"
is "plot data: two days ask for ticks on whole hours" "# x-tics 1801440000 21600 # x-format %d.%m.\n%H:%M" \
  "$(bash "$top/scripts/plot.sh" --data --from 2027-02-01 --to 2027-02-02 QV-RS.LOG | sed -n 2,3p | tr '\n' ' ' | sed 's/ $//')"
if command -v gnuplot >/dev/null; then
  printf 'old' >empty.png
  said=$(bash "$top/scripts/plot.sh" --from 2027-03-01 QV-RS.LOG empty.png 2>&1)
  is "a range with nothing to draw: one line, exit 1, the old PNG kept, nothing left beside" \
    "1:plot.sh: nichts zu zeichnen: kein Messwert in QV-RS.LOG ab 2027-03-01:old:" \
    "$?:$said:$(cat empty.png):$(find . -maxdepth 1 -name '.plot*')"
  said=$(bash "$top/scripts/plot.sh" --from 2027-03-01 QV-RS.LOG none.png 2>&1)
  is "a range with nothing to draw makes no file" "1:absent" "$?:$([ -e none.png ] && echo present || echo absent)"
fi
if command -v gnuplot >/dev/null; then
  bash "$top/scripts/plot.sh" --from 2027-01-01 QV-RS.LOG edge.png && file edge.png | grep -q "PNG image data, 900 x 400" &&
    pass "plot.sh draws a range of the edge log" || fail "plot.sh on the edge log: $(file edge.png)"
fi

# --- the messages the README and the manual pages show are the programs' own
documented() { # documented NAME LINE FILE...: LINE stands in each FILE
  local f
  for f in "${@:3}"; do
    grep -qF -- "$2" "$f" && pass "$1: $(basename "$f") shows it" || fail "$1: $(basename "$f") lacks '$2'"
  done
}
line=$(QVSENSOR=sim:1 QVPFAD="$work/missing" "$qvrs" 2>/dev/null | tr -d '\r')
documented "a missing data directory" "$line" "$top/README.md" "$top/man/QV-RS.1"
line=$("$pk" "$work/missing.log" "$work/x" /N 2>/dev/null | tr -d '\r')
documented "a missing log" "$line" "$top/man/QV-RS-PK.1"
line=$(QVSENSOR=stream:/srv/aufnahme.bin QVPFAD="$work" "$qvrs" 2>&1 | tr -d '\r')
documented "a missing stream" "$line" "$top/README.md"

# --- the README's logrotate snippet, as logrotate reads it
if command -v logrotate >/dev/null; then
  # shellcheck disable=SC2016 # $1 is the inner shell's
  snippet=$(awk '/^<!-- recipe: logrotate -->$/ { on = 1; next } on && /^    / { print substr($0, 5); next } on { exit }' "$top/README.md" |
    sed 's|sudo tee /etc/logrotate.d/qv-rs|tee "$1"|')
  mkdir -p "$work/rot/var/log/qv-rs"
  sh -c "$snippet" sh "$work/rot/qv-rs" >/dev/null
  sed -i "s|/var/log/qv-rs|$work/rot/var/log/qv-rs|" "$work/rot/qv-rs"
  echo line >"$work/rot/var/log/qv-rs/console.log"
  out=$(logrotate -d -f -s "$work/rot/state" "$work/rot/qv-rs" 2>&1)
  grep -q "rotating log $work/rot/var/log/qv-rs/console.log" <<<"$out" && ! grep -qi error <<<"$out" &&
    pass "the logrotate snippet: logrotate -d takes it and would rotate the console file" ||
    fail "logrotate -d: $out"
else
  fail "logrotate is not installed"
fi

finish
