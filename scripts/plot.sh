#!/usr/bin/env bash
# Draws the temperature over time from a QV-RS log, as a PNG.
# Usage: plot.sh [--from YYYY-MM-DD] [--to YYYY-MM-DD] LOG PNG [WIDTH HEIGHT]
#        plot.sh --data [--from ...] [--to ...] LOG   prints what would be drawn
# The value is taken whole from the log's own columns (from column 61 to the
# degree sign, so the sign and the hundreds are kept). A value below
# -273.15 (a failed reading pulls the mean far down) is left out, and the
# line has a gap there and wherever two records lie more than twice the
# usual interval apart (the median of the intervals). The axis shows the
# year when the log spans more than one. Needs gnuplot (gnuplot-nox).
set -euo pipefail
usage() { echo "usage: $0 [--from YYYY-MM-DD] [--to YYYY-MM-DD] LOG PNG [WIDTH HEIGHT]" >&2; exit 2; }
from=0000-00-00 to=9999-99-99 data_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --from) from=${2:-}; shift 2 ;;
    --to) to=${2:-}; shift 2 ;;
    --data) data_only=1; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
for d in "$from" "$to"; do [[ $d =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || usage; done
[ $# -ge $((2 - data_only)) ] || usage
log=$1 png=${2:-} width=${3:-900} height=${4:-400}
[[ $width =~ ^[0-9]+$ && $height =~ ^[0-9]+$ ]] || usage

# "YYYY-MM-DD HH:MM:SS value" a line, a blank line for each gap; first a
# comment with the axis format.
points() {
  LC_ALL=C awk -v from="$from" -v to="$to" '
    {
      sub(/\r$/, "")
      day = substr($0, 14, 4) "-" substr($0, 11, 2) "-" substr($0, 8, 2)
      if (day < from || day > to) next
      v = substr($0, 61); sub(/\370C.*$/, "", v); gsub(/ /, "", v)
      clock = substr($0, 34, 8); split(clock, c, ":")
      t = mktime(substr(day, 1, 4) " " substr(day, 6, 2) " " substr(day, 9, 2) " " c[1] " " c[2] " " c[3])
      if (t < 0) next  # not a record
      n++; when[n] = t; stamp[n] = day " " clock
      value[n] = (v ~ /^-?[0-9]+\.[0-9][0-9]$/ && v + 0 >= -273.15) ? v : ""
      if (n == 1) first = substr(day, 1, 4)
      last = substr(day, 1, 4)
    }
    END {
      for (i = 2; i <= n; i++) step[i - 1] = when[i] - when[i - 1]
      m = n - 1
      for (i = 2; i <= m; i++) {  # insertion sort: the median interval
        x = step[i]
        for (j = i - 1; j >= 1 && step[j] > x; j--) step[j + 1] = step[j]
        step[j + 1] = x
      }
      usual = m > 0 ? step[int((m + 1) / 2)] : 0
      print "# x-format " (first != last ? "%d.%m.%Y\\n%H:%M" : "%d.%m.\\n%H:%M")
      gap = 1  # no gap before the first point, one blank line for each gap
      for (i = 1; i <= n; i++) {
        if (value[i] == "" || (i > 1 && usual > 0 && when[i] - when[i - 1] > 2 * usual)) {
          if (!gap) print ""
          gap = 1
        }
        if (value[i] != "") { print stamp[i], value[i]; gap = 0 }
      }
    }' "$1"
}

if [ "$data_only" = 1 ]; then
  points "$log"
  exit 0
fi
command -v gnuplot >/dev/null || { echo "needs gnuplot: apt-get install -y gnuplot-nox" >&2; exit 1; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
points "$log" >"$data"
format=$(head -1 "$data" | cut -d' ' -f3)
gnuplot <<GNUPLOT
set encoding utf8
set terminal png size $width,$height
set output "$png"
set xdata time
set timefmt "%Y-%m-%d %H:%M:%S"
set format x "$format"
set ylabel "Temperatur (°C)"
set grid
set key off
plot "$data" using 1:3 with lines linewidth 2
GNUPLOT
