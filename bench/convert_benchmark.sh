#!/usr/bin/env bash
# Converts a generated 100 MB log with /N and times it beside mawk doing the
# same job on the same file, after checking that both outputs are identical.
# Usage: bench/convert_benchmark.sh [PATH/TO/QV-RS-PK]   (needs mawk and hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."
pk=$(realpath "${1:-build/QV-RS-PK}")
for tool in mawk hyperfine; do
  command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install -y $tool"; exit 1; }
done
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# 1.43 million records of 70 bytes: a year of one record every 22 seconds.
mawk 'BEGIN {
  for (i = 0; i < 1430000; i++) {
    s = i * 22; d = int(s / 86400) % 28 + 1; m = int(s / 2419200) % 12 + 1
    t = s % 86400; v = ((i * 7919) % 9000 - 3000) / 100
    printf "Datum: %02d.%02d.2026       Uhrzeit: %02d:%02d:%02d       Temperatur: %6.2f\370C\r\n",
      d, m, int(t / 3600), int(t / 60) % 60, t % 60, v
  }
}' >"$work/log"
awk_job='BEGIN { RS = "\r\n"; ORS = "\r\n" }
{ print substr($0, 8, 10) ";" substr($0, 34, 8) ";" substr($0, 62, 2) "," substr($0, 65, 2) }'

"$pk" "$work/log" "$work/pk.out" /N 2>/dev/null
mawk "$awk_job" "$work/log" >"$work/awk.out"
cmp "$work/pk.out" "$work/awk.out"
echo "log: $(stat -c %s "$work/log") bytes; both exports identical: $(stat -c %s "$work/pk.out") bytes"

hyperfine --warmup 1 --runs 5 \
  -n QV-RS-PK "'$pk' '$work/log' '$work/pk.out' /N 2>/dev/null" \
  -n mawk "mawk '$awk_job' '$work/log' >'$work/awk.out'"
