#!/bin/sh
# Turns a /C export (standard input) into OpenMetrics text (standard
# output) for promtool tsdb create-blocks-from openmetrics: one sample of
# qv_rs_temperature_celsius per record, at the record's instant, with the
# labels of the live series (job and instance as Prometheus scrapes
# node_exporter, sensor for an instance of qv-rs@.service), so history and
# live data are one series. Failed readings (an empty value) are left out.
#   history.sh ZONE JOB INSTANCE [SENSOR] <werte.csv >verlauf.om
# ZONE is the log's time zone (UTC where the service logs in UTC, else
# the machine's, e.g. Europe/Berlin). In the autumn hour that a local log
# holds twice, the log's order tells the two apart: a time that does not
# follow the one before it is of the second, later hour.
set -eu
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "Aufruf: history.sh ZONE JOB INSTANCE [SENSOR] <werte.csv >verlauf.om" >&2
  exit 2
fi
zone=$1
# An unknown zone would silently be UTC.
if [ "$zone" != UTC ] && [ ! -f "/usr/share/zoneinfo/$zone" ]; then
  echo "history.sh: Zeitzone $zone unbekannt (/usr/share/zoneinfo/$zone fehlt)" >&2
  exit 2
fi
TZ=$zone
export TZ
exec awk -v job="$2" -v instance="$3" -v sensor="${4:-}" '
function quoted(v) {
  gsub(/\\/, "\\\\", v)
  gsub(/"/, "\\\"", v)
  gsub(/\n/, "\\n", v)
  return "\"" v "\""
}
function fail(why) {
  print "history.sh: Zeile " NR ": " why > "/dev/stderr"
  failed = 1
  exit 1
}
BEGIN {
  FS = ","
  labels = "instance=" quoted(instance) ",job=" quoted(job)
  if (sensor != "") labels = labels ",sensor=" quoted(sensor)
  print "# TYPE qv_rs_temperature_celsius gauge"
  print "# UNIT qv_rs_temperature_celsius celsius"
  last = -1
}
{ sub(/\r$/, "") }
NR == 1 {
  if ($0 != "zeitpunkt,grad") fail("kein /C-Export (die Kopfzeile ist nicht zeitpunkt,grad)")
  next
}
$2 == "" { next }
{
  if ($0 !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9],-?[0-9]+\.[0-9][0-9]$/)
    fail("kein Datensatz eines /C-Exports: " $0)
  wall = $1
  wallfields = substr(wall, 1, 4) " " substr(wall, 6, 2) " " substr(wall, 9, 2) " " \
         substr(wall, 12, 2) " " substr(wall, 15, 2) " " substr(wall, 18, 2)
  # The instant of this wall time in standard time and in summer time;
  # where both show it, the hour is one of two.
  t = -1
  summer = mktime(wallfields " 1")
  winter = mktime(wallfields " 0")
  if (strftime("%Y-%m-%d %H:%M:%S", summer) == wall) t = summer
  if (strftime("%Y-%m-%d %H:%M:%S", winter) == wall && (t < 0 || t <= last)) t = winter
  if (t < 0) fail("die Zeit " wall " gibt es in der Zone " ENVIRON["TZ"] " nicht")
  last = t
  print "qv_rs_temperature_celsius{" labels "} " $2 " " t
  samples++
}
END {
  if (failed) exit 1
  if (samples == 0) {
    print "history.sh: die Eingabe hält keinen Messwert" > "/dev/stderr"
    exit 1
  }
  print "# EOF"
}'
