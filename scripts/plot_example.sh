#!/usr/bin/env bash
# Makes docs/week.png, the README's picture: a week of hourly records that
# the logger writes on the simulated sensor under a faked clock, drawn by
# scripts/plot.sh. Two runs of the week have a sensor line that never
# changes level, so the log holds -9999.00 there: the gaps.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tests >/dev/null
cmake --build --preset tests --target QV-RS >/dev/null
source tests/faked_clock.sh
libfaketime=$(faked_clock_library)
check_faked_clock build/QV-RS "$libfaketime"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
start=$(date -u -d '2026-03-02 00:00:00' +%s)
for hour in $(seq 0 167); do
  degrees=$(awk -v h="$hour" 'BEGIN { printf "%.2f", 4 + 0.03 * h + 7 * sin(6.2832 * (h % 24 - 9) / 24) }')
  [ "$hour" = 61 ] || [ "$hour" = 62 ] && degrees=-9000  # no reading
  when=$(date -u -d "@$((start + hour * 3600))" '+%Y-%m-%d %H:%M:%S')
  env TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME="@$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    QVSENSOR="sim:$degrees" QVPFAD="$dir" build/QV-RS >/dev/null 2>&1
done
bash scripts/plot.sh "$dir/QV-RS.LOG" docs/week.png 900 400
echo "docs/week.png: $(wc -l <"$dir/QV-RS.LOG") records"
