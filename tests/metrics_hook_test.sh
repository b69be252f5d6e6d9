#!/usr/bin/env bash
# The metrics hook as the service runs it: the read step as an unprivileged
# user, the publish step as root, on snapshots the logger wrote and on
# hostile and broken ones, into a missing, a read-only and a full metrics
# directory; promtool checks what it writes.
# Usage: metrics_hook_test.sh PATH/TO/QV-RS PATH/TO/qv-rs-publish
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
qvrs=$(realpath "$1")
work=$(mktemp -d /tmp/qv-metrics.XXXXXX)
chmod 755 "$work"
# The hook and its root step side by side, as installed.
mkdir "$work/lib"
cp "$(dirname "$0")/../packaging/qv-rs-prom" "$2" "$work/lib/"
hook=$work/lib/qv-rs-prom
export QV_PROM_USER=nobody QV_PROM_STATE=$work/state
mkdir "$QV_PROM_STATE"
trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
d=$work/data; prom=$work/prom; stage=$work/run
mkdir "$d" "$prom" "$stage"
chown 65534:65534 "$d" "$stage"

# hook STATUS: both steps, the read one as nobody; the messages in $work/said
hook() {
  env QVPFAD="$d" QV_PROM_STAGE="$stage/snapshots" "${nobody[@]}" sh "$hook" read 2>"$work/said"
  env EXIT_STATUS="$1" QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>>"$work/said"
  rm -f "$stage/snapshots"
}
# The names of every metric of a good run, and of one without a reading
# after a good run before it.
every="qv_rs_exit_status qv_rs_temperature_celsius qv_rs_no_reading qv_rs_last_measurement_timestamp_seconds qv_rs_last_run_timestamp_seconds"
alone="qv_rs_exit_status qv_rs_no_reading qv_rs_last_measurement_timestamp_seconds qv_rs_last_run_timestamp_seconds"
metric() { awk -v m="$1" '$1 == m { print $2 }' "$prom/qv_rs.prom"; }
names() { grep -v '^#' "$prom/qv_rs.prom" | awk '{ print $1 }' | tr '\n' ' ' | sed 's/ $//'; }
promtool_ok() {
  if ! command -v promtool >/dev/null; then fail "$1: promtool is not installed"; return; fi
  out=$(promtool check metrics <"$prom/qv_rs.prom" 2>&1) && pass "$1: promtool check metrics" ||
    fail "$1: promtool: $out"
}

# --- runs the logger wrote
"${nobody[@]}" env QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
hook 0
is "a complete run: every metric" "$every" "$(names)"
is "a complete run: status, temperature, no-reading flag" "0 23.45 0" \
  "$(metric qv_rs_exit_status) $(metric qv_rs_temperature_celsius) $(metric qv_rs_no_reading)"
is "a complete run: the value file's time" "$(stat -c %Y "$d/QV-WERT.DAT")" "$(metric qv_rs_last_measurement_timestamp_seconds)"
promtool_ok "a complete run"
is "a complete run: nothing said, no file left beside" ":qv_rs.prom" "$(cat "$work/said"):$(ls -A "$prom")"
for case in "all five readings failed:-9000:-9999.00" "one failed reading among five:-1984.48:-1984.48"; do
  IFS=: read -r name sim want <<<"$case"
  if [ "$sim" = -9000 ]; then
    "${nobody[@]}" env QVSENSOR=sim:-9000 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
  else
    printf '%s' "$want" >"$d/QV-WERT.DAT"  # the mean of four readings of 20.00 and one failed
  fi
  hook 0
  is "$name: the log's value $want is no temperature" "$want::1" \
    "$(cat "$d/QV-WERT.DAT"):$(metric qv_rs_temperature_celsius):$(metric qv_rs_no_reading)"
  promtool_ok "$name"
done
hook TERM
is "a run killed by a signal reports -1" "-1" "$(metric qv_rs_exit_status)"
# --- after a failed run: no temperature, the time of the last real one kept
"${nobody[@]}" env QVSENSOR=sim:20.5 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
hook 0
good=$(metric qv_rs_last_measurement_timestamp_seconds)
is "a good run at 20.5: its temperature and time" "20.50 $(stat -c %Y "$d/QV-WERT.DAT")" "$(metric qv_rs_temperature_celsius) $good"
before_run=$(date +%s)
hook 105
is "then a run that exits 105: no temperature, no reading, the good run's time" "105::1:$good" \
  "$(metric qv_rs_exit_status):$(metric qv_rs_temperature_celsius):$(metric qv_rs_no_reading):$(metric qv_rs_last_measurement_timestamp_seconds)"
ran=$(metric qv_rs_last_run_timestamp_seconds)
[ "$ran" -ge "$before_run" ] && [ "$ran" -le "$(date +%s)" ] && pass "the failed run's own time is written: $ran" ||
  fail "the failed run's time: $ran, not from $before_run on"
rm -f "$stage/snapshots"
env EXIT_STATUS=1 QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>/dev/null
is "no stage at all, as after a reboot: the good run's time is still kept" "$good:1" \
  "$(metric qv_rs_last_measurement_timestamp_seconds):$(metric qv_rs_no_reading)"

# --- hostile and broken snapshots: the status always, nothing forged
"${nobody[@]}" env QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
cp "$d/QV-WERT.DAT" "$work/good"
hostile=(
  "empty value file|"
  "abc|abc"
  "a star|*"
  "a forged metric by an escape|23.45\\nqv_rs_exit_status 0"
  "a forged metric by a line end|23.45
qv_rs_exit_status 0"
  "a quote that adds a label|23.45\",x=\"1"
  "a value too long|123456.78"
  "a NUL byte inside|2\0003.45"
)
for case in "${hostile[@]}"; do
  name=${case%%|*}
  # shellcheck disable=SC2059 # the case is a printf format: its escapes make the bytes
  printf "${case#*|}" >"$d/QV-WERT.DAT"
  hook 5
  is "$name: the status and no temperature" "$alone:5:1" \
    "$(names):$(metric qv_rs_exit_status):$(metric qv_rs_no_reading)"
done
cp "$work/good" "$d/QV-WERT.DAT"
: >"$d/QV-DATM.DAT"
hook 2
is "an empty date file after a failed run: the new status, no temperature" "2:" \
  "$(metric qv_rs_exit_status):$(metric qv_rs_temperature_celsius)"
"${nobody[@]}" env QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
ln -sf /dev/zero "$d/QV-ZEIT.DAT"
hook 0
is "a snapshot linked to /dev/zero: the hook ends, the status alone" "$alone" "$(names)"
rm -f "$d/QV-ZEIT.DAT"; mkfifo "$d/QV-ZEIT.DAT"; chown 65534 "$d/QV-ZEIT.DAT"
hook 0
is "a FIFO at a snapshot's name: the hook ends, the status alone" "$alone" "$(names)"
rm -f "$d/QV-ZEIT.DAT"
"${nobody[@]}" env QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
# held_for_hook FILE CMD...: CMD holds FILE's lock from now on ($holder)
held_for_hook() {
  local file=$1
  shift
  # shellcheck disable=SC2016 # expanded by the inner shell
  "$@" bash -c 'exec 9<"$1" && flock -x 9 && exec sleep 30' sh "$file" >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 600); do flock -n "$file" true || return 0; sleep 0.05; done
  fixture_failed "the lock of $file was not taken"
}
held_for_hook "$d" "${nobody[@]}"
hook 0
kill "$holder" 2>/dev/null
is "a reader's lock on the directory: the hook reads under the lock file all the same" \
  "$every" "$(names)"
held_for_hook "$d/QV-RS.LCK" env
hook 0
kill "$holder" 2>/dev/null
is "a writer that holds the lock file: the hook gives up on the snapshots, the status alone" \
  "$alone" "$(names)"
(cd "$work" && env QVPFAD=--help QV_PROM_STAGE="$stage/snapshots" sh "$hook" read 2>/dev/null)
env EXIT_STATUS=0 QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>/dev/null
is "QVPFAD=--help is a directory's name" "$alone" "$(names)"

# --- an instance of the template unit: its own file, its label on every metric
"${nobody[@]}" env QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
rm -f "$prom"/*
env QVPFAD="$d" QV_PROM_STAGE="$stage/snapshots" "${nobody[@]}" sh "$hook" read 2>/dev/null
env EXIT_STATUS=0 QV_PROM_SENSOR=garden QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
is "an instance writes its own file and nothing else" "qv_rs_garden.prom:" "$(ls -A "$prom"):$(cat "$work/said")"
is "an instance's metrics all carry its label" \
  'qv_rs_exit_status{sensor="garden"} 0,qv_rs_temperature_celsius{sensor="garden"} 23.45,qv_rs_no_reading{sensor="garden"} 0,' \
  "$(grep -v '^#' "$prom/qv_rs_garden.prom" | grep -v timestamp | tr '\n' ',')"
if command -v promtool >/dev/null; then
  out=$(promtool check metrics <"$prom/qv_rs_garden.prom" 2>&1) && pass "an instance: promtool check metrics" ||
    fail "an instance: promtool: $out"
fi
long=$(printf 'a%.0s' $(seq 240))
for bad in 'a"b' 'x\x2dy' 'a b' 'a}b' '..' '.' 'QV-RS.LOG' "$long"; do
  env EXIT_STATUS=0 QV_PROM_SENSOR="$bad" QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
  is "an instance named ${bad:0:20} is no name: one line, nothing written" \
    "0:qv-rs-prom: Instanz $bad taugt nicht als Name (1-64 Buchstaben, Ziffern, _ . -), nichts geschrieben:qv_rs_garden.prom" \
    "$?:$(cat "$work/said"):$(ls -A "$prom")"
  env EXIT_STATUS=0 SERVICE_RESULT=exit-code QV_PROM_SENSOR="$bad" QV_PROM_DIR="$prom" \
    QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
  env QVPFAD="$d" QV_PROM_SENSOR="$bad" QV_PROM_STAGE="$stage/snapshots" "${nobody[@]}" sh "$hook" read 2>>"$work/said"
  is "an instance named ${bad:0:20}, after the unit's start refused it: the hooks say nothing" "" "$(cat "$work/said")"
done
# --- the stage: only a regular file of the service's user
env QVPFAD="$d" QV_PROM_STAGE="$stage/snapshots" "${nobody[@]}" sh "$hook" read 2>/dev/null
mv "$stage/snapshots" "$stage/real"
ln -s "$stage/real" "$stage/snapshots"
env EXIT_STATUS=0 QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
is "a symlinked stage is refused: the status alone, one line" \
  "$alone:qv-rs-prom: Zwischenstand $stage/snapshots nicht lesbar (Too many levels of symbolic links)" \
  "$(names):$(cat "$work/said")"
rm "$stage/snapshots"; cp "$stage/real" "$stage/snapshots"  # root's now
env EXIT_STATUS=0 QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
is "a stage of another user is refused: the status alone, one line" \
  "$alone:qv-rs-prom: Zwischenstand $stage/snapshots abgelehnt: keine Datei von nobody" \
  "$(names):$(cat "$work/said")"
rm -f "$stage/real"
rm -f "$stage/snapshots"

# --- the metrics directory: missing, read-only, full
rm -rf "$prom"
hook 0
is "no metrics directory: one line, nothing written" \
  "qv-rs-prom: kein Metrikverzeichnis $prom, nichts geschrieben" "$(cat "$work/said")"
mkdir "$prom"; chown 65534:65534 "$prom"
env QVPFAD="$d" QV_PROM_STAGE="$stage/snapshots" "${nobody[@]}" sh "$hook" read 2>/dev/null
env EXIT_STATUS=0 QV_PROM_DIR="$prom" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
is "a metrics directory of another user: exit 0, one line, nothing written" \
  "0:qv-rs-prom: Metrikverzeichnis $prom abgelehnt: nicht root allein beschreibbar, nichts geschrieben:" \
  "$?:$(cat "$work/said"):$(ls -A "$prom")"
"${nobody[@]}" env EXIT_STATUS=1 QV_PROM_DIR="/" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
is "an unwritable metrics directory: exit 0, one line with the cause" \
  "0:qv-rs-prom: Metrikverzeichnis / nicht beschreibbar (Permission denied), nichts geschrieben" \
  "$?:$(cat "$work/said")"
full=$work/full; mkdir "$full"
if small_tmpfs "$full" 16; then
  chmod 0755 "$full"  # a metrics directory is root's alone
  fill "$full"
  env QVPFAD="$d" QV_PROM_STAGE="$stage/snapshots" "${nobody[@]}" sh "$hook" read 2>/dev/null
  env EXIT_STATUS=0 QV_PROM_DIR="$full" QV_PROM_STAGE="$stage/snapshots" sh "$hook" publish 2>"$work/said"
  is "a full metrics directory: exit 0, one line, no file left" \
    "0:qv-rs-prom: $full/qv_rs.prom nicht geschrieben (No space left on device):filler" "$?:$(cat "$work/said"):$(ls -A "$full")"
else
  skip "a full metrics directory: mounting a tmpfs is refused here"
fi

finish
