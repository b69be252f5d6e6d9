#!/usr/bin/env bash
# The converter beside mawk doing the same work, and beside the floor of
# reading the log and writing and syncing an export of the same size, on a
# generated 100 MB log with the page cache warm. Checks first that both
# actions give exactly what an independent awk job writes, then times the
# six jobs and the lossless /C beside them in interleaved rounds and prints
# the medians and their ratios, with the machine and the date.
# Usage: bench/convert_benchmark.sh [PATH/TO/QV-RS-PK] [ROUNDS]   (needs mawk)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C  # bc and printf agree on the decimal point
pk=$(realpath "${1:-build/QV-RS-PK}")
rounds=${2:-9}
command -v mawk >/dev/null || { echo "needs mawk: apt-get install -y mawk"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 1.5 million records of 70 bytes: a year and more of one every 22 seconds.
mawk 'BEGIN {
  for (i = 0; i < 1500000; i++) {
    s = i * 22; d = int(s / 86400) % 28 + 1; m = int(s / 2419200) % 12 + 1
    t = s % 86400; v = ((i * 7919) % 9000 - 3000) / 100
    printf "Datum: %02d.%02d.2026       Uhrzeit: %02d:%02d:%02d       Temperatur: %6.2f\370C\r\n",
      d, m, int(t / 3600), int(t / 60) % 60, t % 60, v
  }
}' >"$work/log"
# shellcheck disable=SC2016 # awk programs: $0 is awk's
all_values='BEGIN { RS = "\r\n"; ORS = "\r\n" }
{ print substr($0, 8, 10) ";" substr($0, 34, 8) ";" substr($0, 62, 2) "," substr($0, 65, 2) }'
# The export's extreme: characters 1 and 2 of the width-5 text, a comma,
# characters 4 and 5 (so -12.50 reads "-1,.5", as the export writes it).
# shellcheck disable=SC2016
day_extremes='function x(v,  t) { t = sprintf("%5.2f", v); return substr(t, 1, 2) "," substr(t, 4, 2) }
BEGIN { RS = "\r\n" }
{ d = substr($0, 8, 10); v = substr($0, 62, 5) + 0
  if (d != day) { if (NR > 1) printf "%s;%s;%s\r\n", day, x(mn), x(mx); day = d; mn = v; mx = v }
  else { if (v < mn) mn = v; if (v > mx) mx = v } }
END { if (NR) printf "%s;%s;%s\r\n", day, x(mn), x(mx) }'

"$pk" "$work/log" "$work/n.out" /N 2>/dev/null
mawk "$all_values" "$work/log" >"$work/n.awk"
cmp "$work/n.out" "$work/n.awk"
"$pk" "$work/log" "$work/m.out" /M 2>/dev/null
mawk "$day_extremes" "$work/log" >"$work/m.awk"
cmp "$work/m.out" "$work/m.awk"
export_blocks=$(( ($(stat -c %s "$work/n.out") + 65535) / 65536 ))
echo "log: $(stat -c %s "$work/log") bytes; /N identical to mawk's ($(stat -c %s "$work/n.out") bytes);" \
  "/M identical to mawk's ($(wc -l <"$work/m.out") lines, one per day group)"

# Every export is synced to the disk, as the converter syncs its own.
names=(pk-N mawk-N floor-N pk-M mawk-M floor-M pk-C)
job() {
  case $1 in
    pk-N) "$pk" "$work/log" "$work/n.out" /N 2>/dev/null ;;
    mawk-N) mawk "$all_values" "$work/log" >"$work/n.awk" && sync "$work/n.awk" ;;
    floor-N) cat "$work/log" >/dev/null
             dd if="$work/log" of="$work/floor.out" bs=64k count="$export_blocks" conv=fsync 2>/dev/null ;;
    pk-M) "$pk" "$work/log" "$work/m.out" /M 2>/dev/null ;;
    mawk-M) mawk "$day_extremes" "$work/log" >"$work/m.awk" && sync "$work/m.awk" ;;
    floor-M) cat "$work/log" >/dev/null ;;
    pk-C) "$pk" "$work/log" "$work/c.out" /C 2>/dev/null ;;
  esac
}
declare -A times
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    start=$EPOCHREALTIME
    job "$name"
    times[$name]="${times[$name]:-} $(echo "$EPOCHREALTIME - $start" | bc)"
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
declare -A med
for name in "${names[@]}"; do
  med[$name]=$(echo "${times[$name]}" | median)
  printf '%-7s median %.3f s over %d rounds\n' "$name" "${med[$name]}" "$rounds"
done
ratio() { printf "%.2f" "$(echo "scale=4; $1 / $2" | bc)"; }
echo "on $(uname -n) ($(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)), $(date -u +%F):"
echo "/N: $(ratio "${med[mawk-N]}" "${med[pk-N]}") times as fast as mawk;" \
  "$(ratio "${med[pk-N]}" "${med[floor-N]}") times the floor (reading the log, writing and syncing as much)"
echo "/M: $(ratio "${med[mawk-M]}" "${med[pk-M]}") times as fast as mawk;" \
  "$(ratio "${med[pk-M]}" "${med[floor-M]}") times the floor (reading the log)"
echo "/C: $(ratio "${med[pk-C]}" "${med[pk-N]}") times the time of /N (each record parsed, the whole value)"
