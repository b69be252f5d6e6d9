#!/usr/bin/env bash
# Runs the built logger as a user would: a fixed clock, real files, an
# unprivileged user, a full disk, a short stream, concurrent runs and a real
# logic-analyzer stream.
# Usage: logger_end_to_end.sh PATH/TO/QV-RS
set -u
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
qvrs=$(realpath "$1")
work=$(mktemp -d /tmp/qv-e2e.XXXXXX)
chmod 755 "$work"
trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT

at() { FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f '@2026-03-05 09:07:02' "$@"; }

banner=$'\r\nKalvarin Protokollversion 1.01 - Ein Programm von Zelvanor\r\n\r\n'
report=$'Temperatur:  23.45\xF8C\r\n\r\nDatum:  5.03.2026       Uhrzeit:  9:07:02\r\n'
confirm=$'\r\nLogeintrag geschrieben in:    QV-RS.LOG\r\nDatum festgehalten in:        QV-DATM.DAT\r\nZeit festgehalten in:         QV-ZEIT.DAT\r\n'
last=$'Wert festgehalten in:         QV-WERT.DAT\r\n'
record=$'Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  23.45\xF8C\r\n'

# --- a normal run: console, log and snapshot bytes
d=$work/normal; mkdir "$d"
at env LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
is "normal run exits 0" 0 $?
printf '%s' "$banner$report$confirm$last" >"$work/expected"
same "console lines (bytes as they are outside UTF-8)" "$work/expected" "$work/err"
is "nothing on standard output" "" "$(cat "$work/out")"
printf '%s' "$record" >"$work/expected"
same "log record bytes" "$work/expected" "$d/QV-RS.LOG"
is "date snapshot" "05.03.2026" "$(cat "$d/QV-DATM.DAT")"
is "time snapshot" "09:07:02" "$(cat "$d/QV-ZEIT.DAT")"
is "value snapshot" "23.45" "$(cat "$d/QV-WERT.DAT")"

at env LC_ALL=C.UTF-8 QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>"$work/err"
grep -q $'Temperatur:  23.45\xC2\xB0C\r$' "$work/err" && pass "degree sign in UTF-8" || fail "degree sign in UTF-8"
printf '%s%s' "$record" "$record" >"$work/expected"
same "second run appends a second record" "$work/expected" "$d/QV-RS.LOG"

# --- the data directory is missing: 105 after the report, nothing written
at env LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$work/missing" "$qvrs" >"$work/out" 2>"$work/err"
is "missing directory exits 105" 105 $?
error_is "missing directory message" 105 "$work/out"
printf '%s' "$banner$report" >"$work/expected"
same "missing directory console" "$work/expected" "$work/err"
[ ! -e "$work/missing" ] && pass "missing directory stays missing" || fail "missing directory created"

# --- a read-only value snapshot, run as an unprivileged user: 5
d=$work/readonly; mkdir "$d"; chown 65534:65534 "$d"
printf '12.34' >"$d/QV-WERT.DAT"; chown 65534:65534 "$d/QV-WERT.DAT"; chmod 444 "$d/QV-WERT.DAT"
if "${nobody[@]}" true 2>/dev/null; then
  at "${nobody[@]}" env LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
  is "read-only value snapshot exits 5" 5 $?
  printf '%s' "$banner$report$confirm" >"$work/expected"
  same "read-only value snapshot console" "$work/expected" "$work/err"
  error_is "read-only message" 005 "$work/out"
  is "read-only value snapshot unchanged" "12.34" "$(cat "$d/QV-WERT.DAT")"
  is "time snapshot written before it" "09:07:02" "$(cat "$d/QV-ZEIT.DAT")"
  printf '%s' "$record" >"$work/expected"
  same "log written before it" "$work/expected" "$d/QV-RS.LOG"
else
  skip "read-only snapshot: setpriv cannot change to an unprivileged user here"
fi

# --- a full disk: 101 at the log, no snapshot
d=$work/full; mkdir "$d"
if mount -t tmpfs -o size=16k tmpfs "$d" 2>/dev/null; then
  dd if=/dev/zero of="$d/filler" bs=1k count=64 2>/dev/null
  at env LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
  is "full disk exits 101" 101 $?
  printf '%s' "$banner$report" >"$work/expected"
  same "full disk console" "$work/expected" "$work/err"
  [ ! -e "$d/QV-DATM.DAT" ] && pass "full disk: no snapshot" || fail "full disk: snapshot written"
  umount "$d"
else
  skip "full disk: mounting a small tmpfs is refused here"
fi

# --- a stream that ends before five readings: 100, the log as the opening left it
d=$work/short; mkdir "$d"
printf 'old\r\n\x1A' >"$d/QV-RS.LOG"
head -c 300000 /dev/zero >"$work/short.bin"
at env LC_ALL=C QVSENSOR="stream:$work/short.bin" QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
is "short stream exits 100" 100 $?
error_is "short stream message" 100 "$work/out"
printf '%s' "$banner" >"$work/expected"
same "short stream console" "$work/expected" "$work/err"
is "short stream log cut at its Ctrl-Z, no record" "$(printf 'old\r\n' | od -c)" "$(od -c <"$d/QV-RS.LOG")"

# --- a source that cannot be read: refused before the banner
env QVSENSOR=stream:/nonexistent QVPFAD="$work" "$qvrs" >"$work/out" 2>"$work/err"
rc=$?
[ $rc -ne 0 ] && grep -q "stream:/nonexistent" "$work/err" && [ ! -s "$work/out" ] && [ ! -e "$work/QV-RS.LOG" ] &&
  pass "unreadable stream refused" || fail "unreadable stream refused (rc $rc)"
d=$work/gameport; mkdir "$d"
env -u QVSENSOR QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
rc=$?
if [ $rc -eq 0 ]; then
  skip "game port refusal: this kernel permits port I/O, and the run went through"
elif grep -q "Sensorquelle gameport" "$work/err" && ! grep -q Kalvarin "$work/err" &&
  [ -z "$(ls -A "$d")" ]; then
  pass "game port refused before the banner: $(tr -d '\r' <"$work/err")"
else
  fail "game port (rc $rc): $(cat "$work/err")"
fi

# --- 20 runs at once into a log that does not exist yet: 20 whole records
d=$work/concurrent; mkdir "$d"
for i in $(seq 20); do
  QVSENSOR=sim:$((i - 5)).5 QVPFAD="$d" "$qvrs" >/dev/null 2>&1 &
done
wait
lines=$(grep -c $'^Datum: [0-9.]\\{10\\}       Uhrzeit: [0-9:]\\{8\\}       Temperatur: [ 0-9.-]\\{6\\}\xF8C\r$' "$d/QV-RS.LOG")
is "20 concurrent runs give 20 whole records" 20 "$lines"
is "and nothing else" 1400 "$(stat -c %s "$d/QV-RS.LOG")"

# --- a real logic-analyzer stream through a pipe: half the samples high
if command -v sigrok-cli >/dev/null; then
  d=$work/sigrok; mkdir "$d"
  sigrok-cli -d demo:analog_channels=0 --channel-group Logic --config pattern=incremental \
    --samples 500000 -O binary 2>/dev/null |
    QVSENSOR=stream:- QVPFAD="$d" LC_ALL=C "$qvrs" >"$work/out" 2>"$work/err"
  is "sigrok stream exits 0" 0 $?
  is "sigrok stream value" "38.30" "$(cat "$d/QV-WERT.DAT")"
else
  fail "sigrok-cli is not installed"
fi

finish
