#!/usr/bin/env bash
# Makes the README's pictures from hourly records that the logger writes on
# the simulated sensor under a faked clock, drawn by scripts/plot.sh:
# docs/week.png, a week in which two runs have a sensor line that never
# changes level (the log holds -9999.00 there: a gap and two marks), and
# docs/outage.png, the days from 01.03. to 06.03. asked for, with the logger
# off until the 2nd, for 14 hours on the 3rd, and a day of failed readings
# on the 5th.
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
rm "$dir/QV-RS.LOG"
for hour in $(seq 24 119); do
  [ "$hour" -ge 60 ] && [ "$hour" -lt 74 ] && continue  # the logger off
  degrees=$(awk -v h="$hour" 'BEGIN { printf "%.2f", 4 + 0.03 * h + 7 * sin(6.2832 * (h % 24 - 9) / 24) }')
  [ "$hour" -ge 96 ] && degrees=-9000  # a day without a reading
  when=$(date -u -d "@$((start - 86400 + hour * 3600))" '+%Y-%m-%d %H:%M:%S')
  env TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME="@$when" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    QVSENSOR="sim:$degrees" QVPFAD="$dir" build/QV-RS >/dev/null 2>&1
done
bash scripts/plot.sh --from 2026-03-01 --to 2026-03-06 "$dir/QV-RS.LOG" docs/outage.png 900 400
echo "docs/outage.png: $(wc -l <"$dir/QV-RS.LOG") records"
