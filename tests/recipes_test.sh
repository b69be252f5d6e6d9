#!/usr/bin/env bash
# The README's recipes on a log that the logger wrote: the plot, both
# SQLite imports beside the /M export, and the metrics hook read back from
# a real node_exporter on 127.0.0.1.
# Usage: recipes_test.sh PATH/TO/QV-RS PATH/TO/QV-RS-PK
set -u
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
top=$(cd "$(dirname "$0")/.." && pwd)
qvrs=$(realpath "$1")
pk=$(realpath "$2")
work=$(mktemp -d /tmp/qv-recipes.XXXXXX)
exporter=""
trap '[ -n "$exporter" ] && kill "$exporter" 2>/dev/null; rm -rf "$work"' EXIT
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -1)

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
is "the logger wrote 24 records" 24 "$(grep -c Temperatur "$d/QV-RS.LOG")"
cd "$d"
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
  from_export=$(sqlite3 qv.db "SELECT substr(tag, 9, 2) || '.' || substr(tag, 6, 2) || '.' || substr(tag, 1, 4)
    || ';' || printf('%.2f', min(grad)) || ';' || printf('%.2f', max(grad)) FROM messungen GROUP BY tag ORDER BY tag")
  from_log=$(sqlite3 qv.db "SELECT datum || ';' || printf('%.2f', min(grad)) || ';' || printf('%.2f', max(grad))
    FROM log_werte GROUP BY datum ORDER BY substr(datum, 7, 4), substr(datum, 4, 2), substr(datum, 1, 2)")
  is "per day, the /N import gives the /M extremes" "$days" "$from_export"
  is "per day, the log import gives the /M extremes" "$days" "$from_log"
  is "the log import keeps the whole value" "-9999.00" \
    "$(printf 'Datum: 08.03.2026       Uhrzeit: 00:00:00       Temperatur: -9999.00\370C\r\n' >QV-RS.LOG
       rm -f one.db; sqlite3 one.db <"$top/scripts/sqlite/log.sql"
       sqlite3 one.db "SELECT printf('%.2f', grad) FROM log_werte")"
else
  fail "sqlite3 is not installed"
fi

# --- the metrics hook, read back from node_exporter
if command -v prometheus-node-exporter >/dev/null; then
  prom=$work/prom; mkdir "$prom"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$prom" >/dev/null 2>&1 &
  exporter=$!
  for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/metrics" >/dev/null && break; sleep 0.1; done
  metric() { curl -s "http://127.0.0.1:$port/metrics" | awk -v m="$1" '$1 == m { print $2 }'; }
  m=$work/m; mkdir "$m"
  QVSENSOR=sim:23.45 QVPFAD="$m" "$qvrs" >/dev/null 2>&1
  EXIT_STATUS=$? QVPFAD="$m" QV_PROM_DIR="$prom" sh "$top/packaging/qv-rs-prom"
  is "metrics: the temperature" 23.45 "$(metric qv_rs_temperature_celsius)"
  is "metrics: the exit status of a complete run" 0 "$(metric qv_rs_exit_status)"
  is "metrics: no failed measurement" 0 "$(metric qv_rs_no_reading)"
  is "metrics: the run's date and time as written" 1 \
    "$(metric "qv_rs_last_measurement_info{datum=\"$(cat "$m/QV-DATM.DAT")\",uhrzeit=\"$(cat "$m/QV-ZEIT.DAT")\"}")"
  is "metrics: the time of the run is the value file's" "$(stat -c %Y "$m/QV-WERT.DAT")" \
    "$(metric qv_rs_last_measurement_timestamp_seconds | awk '{ printf "%d", $1 }')"
  QVSENSOR=sim:-9000 QVPFAD="$m" "$qvrs" >/dev/null 2>&1
  EXIT_STATUS=$? QVPFAD="$m" QV_PROM_DIR="$prom" sh "$top/packaging/qv-rs-prom"
  is "metrics: all five readings failed" 1 "$(metric qv_rs_no_reading)"
  rm -f "$m/QV-ZEIT.DAT"; mkdir "$m/QV-ZEIT.DAT"  # the run ends with 5
  QVSENSOR=sim:23.45 QVPFAD="$m" "$qvrs" >/dev/null 2>&1
  EXIT_STATUS=$? QVPFAD="$m" QV_PROM_DIR="$prom" sh "$top/packaging/qv-rs-prom"
  is "metrics: a failed run never looks healthy" 5 "$(metric qv_rs_exit_status)"
  is "metrics: no stray temporary file" "qv_rs.prom" "$(ls -A "$prom")"
else
  fail "prometheus-node-exporter is not installed"
fi

finish
