#!/usr/bin/env bash
# Draws the temperature over time from a QV-RS log, as a PNG.
# Usage: scripts/plot.sh LOG PNG [WIDTH HEIGHT]   (default 900 x 400)
# The value is taken whole from the log's own columns (from column 61 to
# the degree sign, so the sign and the hundreds are kept); a no-reading
# value (-9999.00) is a gap in the line. Needs gnuplot (gnuplot-nox).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LOG PNG [WIDTH HEIGHT]" >&2; exit 2; }
log=$1 png=$2 width=${3:-900} height=${4:-400}
command -v gnuplot >/dev/null || { echo "needs gnuplot: apt-get install -y gnuplot-nox" >&2; exit 1; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# date time value, one line per record; the degree sign is the byte 0xF8
LC_ALL=C awk '{
  sub(/\r$/, ""); v = substr($0, 61); sub(/\370C.*$/, "", v); gsub(/ /, "", v)
  if (v == "-9999.00" || v !~ /^-?[0-9]+\.[0-9][0-9]$/) v = "NaN"
  print substr($0, 8, 10), substr($0, 34, 8), v
}' "$log" >"$data"
gnuplot <<GNUPLOT
set terminal png size $width,$height
set output "$png"
set xdata time
set timefmt "%d.%m.%Y %H:%M:%S"
set format x "%d.%m.\n%H:%M"
set ylabel "Temperatur (Grad Celsius)"
set grid
set key off
plot "$data" using 1:3 with lines linewidth 2
GNUPLOT
