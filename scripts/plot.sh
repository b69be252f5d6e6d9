#!/usr/bin/env bash
# Draws the temperature over time from a QV-RS log, as a PNG.
# Usage: plot.sh [--from YYYY-MM-DD] [--to YYYY-MM-DD] LOG PNG [WIDTH HEIGHT]
#        plot.sh --data [--from ...] [--to ...] LOG   prints what would be drawn
# The value is taken whole from the log's own columns (from column 61 to the
# degree sign, so the sign and the hundreds are kept). A value below
# -273.15 (a failed reading pulls the mean far down) is left out and marked
# on the lower edge; the line has a gap there, wherever two records lie
# more than twice the usual interval apart (the median of the intervals)
# and where the time goes back (a local-time log's autumn hour).
# With --from or --to the axis spans the days asked for (--from alone: to
# today), so an outage at an edge shows; without, the log's first and last
# record. The title names the log and the span; the PNG gets the mode the
# umask gives. Ticks fall on
# midnights (on whole hours within two days), with the year when the span
# crosses one or is longer than three months. A range with nothing to draw
# is said in one line (exit 1) and leaves no file. Needs gnuplot (gnuplot-nox).
set -euo pipefail
usage() { echo "usage: $0 [--from YYYY-MM-DD] [--to YYYY-MM-DD] LOG PNG [WIDTH HEIGHT]" >&2; exit 2; }
from='' to='' data_only=0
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
for d in "$from" "$to"; do [[ -z $d || $d =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || usage; done
asked_to=$to
if [ -n "$from" ] && [ -z "$to" ]; then to=$(date +%F); fi
[ $# -ge $((2 - data_only)) ] || usage
log=$1 png=${2:-} width=${3:-900} height=${4:-400}
[[ $width =~ ^[0-9]+$ && $height =~ ^[0-9]+$ ]] || usage

# What is drawn: comment lines for the axis (its range in Unix time, the
# tick step and format), then "YYYY-MM-DD HH:MM:SS value" a line with a
# blank line for each gap, then after "# failed" the times of the failed
# readings.
points() {
  # In UTC, as gnuplot reads the times: the axis and the points agree.
  TZ=UTC LC_ALL=C awk -v from="$from" -v to="$to" '
    function epoch(day, clock,  c) {
      split(clock, c, ":")
      return mktime(substr(day, 1, 4) " " substr(day, 6, 2) " " substr(day, 9, 2) " " c[1] " " c[2] " " c[3])
    }
    # The k-th smallest of d[1..m], in time linear in m on the mean: each
    # round parts the values around one of them at random and goes on in
    # the part that holds the k-th (a sort would take the square of m).
    function kth(d, m, k,  lo, hi, p, i, j, t) {
      srand(1)
      lo = 1; hi = m
      while (lo < hi) {
        p = d[lo + int(rand() * (hi - lo + 1))]
        i = lo; j = hi
        while (i <= j) {
          while (d[i] < p) i++
          while (d[j] > p) j--
          if (i <= j) { t = d[i]; d[i] = d[j]; d[j] = t; i++; j-- }
        }
        if (k <= j) hi = j
        else if (k >= i) lo = i
        else return d[k]
      }
      return d[lo]
    }
    {
      sub(/\r$/, "")
      day = substr($0, 14, 4) "-" substr($0, 11, 2) "-" substr($0, 8, 2)
      if ((from != "" && day < from) || (to != "" && day > to)) next
      v = substr($0, 61); sub(/\370C.*$/, "", v); gsub(/ /, "", v)
      clock = substr($0, 34, 8)
      t = epoch(day, clock)
      if (t < 0 || $0 !~ /^Datum: /) next  # not a record
      n++; when[n] = t; stamp[n] = day " " clock
      value[n] = (v ~ /^-?[0-9]+\.[0-9][0-9]$/ && v + 0 >= -273.15) ? v : ""
      if (value[n] != "") {
        if (good == 0 || v + 0 < low) low = v + 0
        if (good == 0 || v + 0 > high) high = v + 0
        good++
      }
    }
    END {
      if (good == 0) exit 3
      start = from != "" ? epoch(from, "00:00:00") : when[1]
      end = to != "" ? epoch(to, "00:00:00") + 86400 : when[n]
      if (end <= start) end = start + 3600
      span = end - start
      step = span <= 2 * 86400 ? 3600 * (span <= 12 * 3600 ? 1 : span <= 86400 ? 3 : 6) \
           : span <= 16 * 86400 ? 86400 : span <= 120 * 86400 ? 7 * 86400 : 30 * 86400
      year = strftime("%Y", start) != strftime("%Y", end - 1) || span > 92 * 86400
      format = step < 86400 ? "%d.%m.\\n%H:%M" : year ? "%d.%m.\\n%Y" : "%d.%m."
      if (step < 86400 && year) format = "%d.%m.%Y\\n%H:%M"
      # the first tick on the first midnight (whole hour) of the span
      first = epoch(strftime("%Y-%m-%d", start), "00:00:00")
      while (first < start) first += step < 86400 ? step : 86400
      print "# x-range " start " " end
      print "# x-tics " first " " step
      print "# x-format " format
      pad = (high - low) / 10 < 1 ? 1 : (high - low) / 10
      print "# y-range " (low - 2 * pad) " " (high + pad) " " (low - 1.2 * pad)
      for (i = 2; i <= n; i++) d[i - 1] = when[i] - when[i - 1]
      m = n - 1
      usual = m > 0 ? kth(d, m, int((m + 1) / 2)) : 0
      gap = 1  # no gap before the first point, one blank line for each gap
      for (i = 1; i <= n; i++) {
        # A time that goes back (the autumn hour of a local-time log, twice)
        # starts a line of its own: no stroke back across the hour.
        if (value[i] == "" || (i > 1 && (when[i] <= when[i - 1] || (usual > 0 && when[i] - when[i - 1] > 2 * usual)))) {
          if (!gap) print ""
          gap = 1
        }
        if (value[i] != "") { print stamp[i], value[i]; gap = 0 }
      }
      print "# failed"
      for (i = 1; i <= n; i++) if (value[i] == "") print stamp[i]
    }' "$1"
}

data=$(mktemp)
trap 'rm -f "$data" "$data.points" "$data.failed" "${out:-}"' EXIT
if ! points "$log" >"$data"; then
  echo "plot.sh: nichts zu zeichnen: kein Messwert in $log${from:+ ab $from}${asked_to:+ bis $asked_to}" >&2
  exit 1
fi
if [ "$data_only" = 1 ]; then
  cat "$data"
  exit 0
fi
command -v gnuplot >/dev/null || { echo "needs gnuplot: apt-get install -y gnuplot-nox" >&2; exit 1; }
read -r _ _ start end < <(grep -m1 '^# x-range ' "$data")
read -r _ _ first step < <(grep -m1 '^# x-tics ' "$data")
format=$(grep -m1 '^# x-format ' "$data" | cut -d' ' -f3)
read -r _ _ low high mark < <(grep -m1 '^# y-range ' "$data")
sed -n '/^# failed$/,$p' "$data" | tail -n +2 >"$data.failed"
sed '/^# failed$/,$d' "$data" >"$data.points"
marks=$(wc -l <"$data.failed")
title="$(basename "$log"): $(date -u -d "@$start" +%d.%m.%Y) bis $(date -u -d "@$((end - 1))" +%d.%m.%Y)"
# Written beside its place and renamed: no half-written PNG, and an old one
# stays when gnuplot fails.
out=$(mktemp "$(dirname "$png")/.plot.XXXXXX")
gnuplot <<GNUPLOT
set encoding utf8
set terminal png size $width,$height
set output "$out"
set xdata time
set timefmt "%Y-%m-%d %H:%M:%S"
set format x "$format"
set xrange [$start:$end]
set xtics $first,$step
set yrange [$low:$high]
set rmargin 6
set title "$title"
set ylabel "Temperatur (°C)"
set grid
set key top left opaque
plot "$data.points" using 1:3 with lines linewidth 2 title "Messwerte (Lücke: keine Messung)", \
     $( [ "$marks" -gt 0 ] && echo "\"$data.failed\" using 1:($mark) with points pointtype 9 pointsize 1.5 lc rgb \"red\" title \"fehlgeschlagene Messung\"" || echo "NaN notitle")
GNUPLOT
rm -f "$data.failed" "$data.points"
chmod "$(printf '%o' $((0666 & ~$(umask))))" "$out"  # mktemp made it 0600
mv -f "$out" "$png"
out=
