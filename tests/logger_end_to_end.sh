#!/usr/bin/env bash
# Runs the built logger as a user would: a fixed clock, real files, an
# unprivileged user, a full disk, a short stream, concurrent runs and a real
# logic-analyzer stream.
# Usage: logger_end_to_end.sh PATH/TO/QV-RS [CASE]   one case (a case_ function
# below without its prefix), or all of them one after another
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e_lib.sh
source "$here/e2e_lib.sh"
# shellcheck source=tests/faked_clock.sh
source "$here/faked_clock.sh"
version=$(cat "$(dirname "$0")/../VERSION")
qvrs=$(realpath "$1")
case_name=${2:-}
work=$(mktemp -d /tmp/qv-e2e.XXXXXX)
chmod 755 "$work"
# A process a case leaves behind would keep ctest waiting on its output.
trap 'kill $(jobs -p) 2>/dev/null; umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT

# A fixed clock: libfaketime preloaded into the logger itself, by the one
# env that starts it. (Through the faketime wrapper, or with the library
# also in a program that execs the logger, a semaphore is left behind per
# process id, and a later process of that id then fails.)
libfaketime=$(faked_clock_library)
check_faked_clock "$qvrs" "$libfaketime"
clock_at() { # clock_at 'YYYY-MM-DD HH:MM:SS': the env assignments of that clock
  clock=(LD_PRELOAD="$libfaketime" "FAKETIME=@$1" FAKETIME_DONT_FAKE_MONOTONIC=1)
}
clock_at '2026-03-05 09:07:02'
# The glyphs of ESC and BEL in UTF-8, as bytes: $'\u....' would depend on
# the locale this script runs in.
left=$'\xe2\x86\x90' bullet=$'\xe2\x80\xa2'
at() { env "${clock[@]}" "$@"; }  # at VAR=VALUE... PROGRAM

banner=$'\r\nKalvarin Protokollversion 1.01 - Ein Programm von Zelvanor\r\n\r\n'
report=$'Temperatur:  23.45\xF8C\r\n\r\nDatum:  5.03.2026       Uhrzeit:  9:07:02\r\n'
confirm=$'\r\nLogeintrag geschrieben in:    QV-RS.LOG\r\nDatum festgehalten in:        QV-DATM.DAT\r\nZeit festgehalten in:         QV-ZEIT.DAT\r\n'
last=$'Wert festgehalten in:         QV-WERT.DAT\r\n'
record=$'Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  23.45\xF8C\r\n'
# Any whole record line, for grep.
record_line=$'^Datum: [0-9.]\\{10\\}       Uhrzeit: [0-9:]\\{8\\}       Temperatur: [ 0-9.-]\\{6\\}\xF8C\r$'


# Ctrl-C must reach the program: a script's "cmd &" starts it with SIGINT ignored.
ctrl_c_able=(env --default-signal=INT)
# wait_for_exit PID SECONDS: rc is the exit code, or "running" when the
# program did not end in time (it is then killed)
wait_for_exit() {
  local i
  for i in $(seq $(($2 * 20))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      rc=$?
      return
    fi
    sleep 0.05
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  rc=running
}
# hold_lock FILE: another process holds FILE's lock from now on; $holder
hold_lock() {
  bash -c 'exec 9<"$1" && flock 9 && exec sleep 60' sh "$1" >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 600); do flock -n "$1" true || return 0; sleep 0.05; done
  fixture_failed "no other process took the lock of $1 in 30 s"
}
pattern() { yes $'\x10' | head -c "$1"; }  # the sensor line high in every other read
# wait_open PID FILE: until the process has FILE open (at most 30 s: a
# busy machine may be slow to start it)
wait_open() {
  local target
  target=$(realpath "$2")
  for _ in $(seq 600); do
    for fd in /proc/"$1"/fd/*; do [ "$(readlink "$fd" 2>/dev/null)" = "$target" ] && return 0; done
    sleep 0.05
  done
  return 1
}
# wait_for_text FILE TEXT: until FILE holds TEXT (at most 30 s)
wait_for_text() {
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}


# --- a stream that sends nothing for 30 seconds has ended (100); a case
# of its own, which ctest runs beside the others
case_stall_30s() {
  stall=$work/stall30; mkdir "$stall"; mkfifo "$work/stall30.fifo"
  QVSENSOR="stream:$work/stall30.fifo" QVPFAD="$stall" LC_ALL=C "$qvrs" >"$work/stall30.out" 2>/dev/null &
  stall_pid=$!
  exec 8>"$work/stall30.fifo"
  head -c 1000 /dev/zero >&8


  # --- the stream stalled since the start: 100 after 30 seconds
  wait_for_exit $stall_pid 40
  is "stalled stream ends after 30 s with 100" 100 "$rc"
  error_is "stalled stream message" 100 "$work/stall30.out"
  exec 8>&-
}

# --- into the journal: the lines that report a failure carry a priority
case_journal_priorities() {
  d=$work/journal; mkdir "$d"
  : >"$work/jout"; : >"$work/jerr"
  err_stream=$(stat -c '%d:%i' "$work/jerr") out_stream=$(stat -c '%d:%i' "$work/jout")
  JOURNAL_STREAM=$err_stream LC_ALL=C QVSENSOR=sim:-9000 QVPFAD="$d" "$qvrs" >>"$work/jout" 2>>"$work/jerr"
  grep -q $'^<4>Temperatur: -9999.00\xF8C\r$' "$work/jerr" && [ "$(grep -c '^<' "$work/jerr")" = 1 ] &&
    pass "a failed reading's value is a warning, the other lines as they are" || fail "journal: $(od -c "$work/jerr" | head)"
  JOURNAL_STREAM=$out_stream LC_ALL=C QVSENSOR=sim:20 QVPFAD="$d/missing" "$qvrs" >>"$work/jout" 2>/dev/null
  grep -q '^<3>Runtime error 105 at ' "$work/jout" && pass "the run-time error is an error" ||
    fail "journal: $(cat "$work/jout")"
  JOURNAL_STREAM=1:2 LC_ALL=C QVSENSOR=sim:-9000 QVPFAD="$d" "$qvrs" 2>"$work/jerr" >/dev/null
  grep -q '^<' "$work/jerr" && fail "a JOURNAL_STREAM of another stream marked a file" ||
    pass "a file that is not the journal's stream gets the bytes as they are"
}

# --- a normal run: console, log and snapshot bytes
case_normal_run() {
  d=$work/normal; mkdir "$d"
  at LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
  is "normal run exits 0" 0 $?
  printf '%s' "$banner$report$confirm$last" >"$work/expected"
  same "console lines (bytes as they are outside UTF-8)" "$work/expected" "$work/err"
  is "nothing on standard output" "" "$(cat "$work/out")"
  printf '%s' "$record" >"$work/expected"
  same "log record bytes" "$work/expected" "$d/QV-RS.LOG"
  is "date snapshot" "05.03.2026" "$(cat "$d/QV-DATM.DAT")"
  is "time snapshot" "09:07:02" "$(cat "$d/QV-ZEIT.DAT")"
  is "value snapshot" "23.45" "$(cat "$d/QV-WERT.DAT")"

  at LC_ALL=C.UTF-8 QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>"$work/err"
  grep -q $'Temperatur:  23.45\xC2\xB0C\r$' "$work/err" && pass "degree sign in UTF-8" || fail "degree sign in UTF-8"
  printf '%s%s' "$record" "$record" >"$work/expected"
  same "second run appends a second record" "$work/expected" "$d/QV-RS.LOG"
}

# --- a sole --help or --version answers on standard output and measures nothing
case_info_requests() {
  d=$work/info; mkdir "$d"
  for arg in --help --version; do
    QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" "$arg" >"$work/out" 2>"$work/err"
    is "$arg exits 0" 0 $?
    is "$arg shows nothing on the console" "" "$(cat "$work/err")"
    is "$arg writes no file" "" "$(ls -A "$d")"
  done
  grep -q "^Mehr dazu: man QV-RS$" <("$qvrs" --help) && pass "--help names the man page" || fail "--help: $("$qvrs" --help)"
  is "--version names the package's version" "QV-RS $version" "$("$qvrs" --version)"
  QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" --help extra >/dev/null 2>&1
  is "--help with another argument is ignored like any argument: a run" 1 "$(grep -c Temperatur "$d/QV-RS.LOG")"
}

# --- a setting's control bytes never reach the terminal as controls: code
# page 437 glyphs in UTF-8, '?' otherwise; another codeset through iconv
case_control_bytes() {
  QVSENSOR=$'stream:/x\e]2;T\a' LC_ALL=C.UTF-8 "$qvrs" >/dev/null 2>"$work/err"
  is "control bytes of a setting as glyphs in UTF-8" \
    "QV-RS: Sensorquelle stream:/x$left]2;T$bullet nicht lesbar: nicht gefunden"$'\r' "$(cat "$work/err")"
  QVSENSOR=$'stream:/x\e]2;T\a' LC_ALL=C "$qvrs" >/dev/null 2>"$work/err"
  is "control bytes of a setting as '?' in the C locale" \
    "QV-RS: Sensorquelle stream:/x?]2;T? nicht lesbar: nicht gefunden"$'\r' "$(cat "$work/err")"
  mkdir -p "$work/locale"
  if localedef -i de_DE -f ISO-8859-1 "$work/locale/de_DE.ISO-8859-1" 2>/dev/null ||
    [ -d "$work/locale/de_DE.ISO-8859-1" ]; then
    d=$work/latin1; mkdir "$d"
    at LOCPATH="$work/locale" LC_ALL=de_DE.ISO-8859-1 QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>"$work/err"
    grep -aq $'^Temperatur:  23.45\xB0C\r$' "$work/err" && pass "ISO-8859-1 shows the degree sign" ||
      fail "ISO-8859-1: $(od -c "$work/err" | head -8)"
  else
    skip "ISO-8859-1: localedef cannot make the locale here"
  fi
}

# --- a clock that stands still (monotonic too) cannot hang a run: the
# beeps sleep; and on a terminal (a pty) a setting's controls stay glyphs
case_frozen_clock() {
  d=$work/frozen; mkdir "$d"
  timeout 20 env LD_PRELOAD="$libfaketime" "FAKETIME=2026-03-05 09:07:02" LC_ALL=C QVSENSOR=sim:23.45 \
    QVPFAD="$d" "$qvrs" >/dev/null 2>&1
  is "a clock that stands still: the run completes" "0 23.45" "$? $(cat "$d/QV-WERT.DAT" 2>&1)"
  if command -v script >/dev/null; then
    QVSENSOR=$'stream:/x\e]2;T\a' LC_ALL=C.UTF-8 script -qec "$qvrs" /dev/null >"$work/pty" 2>&1
    grep -q "stream:/x$left]2;T$bullet nicht lesbar" "$work/pty" && ! grep -q $'\e' "$work/pty" &&
      pass "on a terminal, a setting's controls are glyphs" || fail "pty: $(od -c "$work/pty" | head -4)"
  else
    fail "on a terminal: script (util-linux) is not installed"
  fi
}

# --- serial sources that cannot serve are refused before the banner
case_serial_refusals() {
  wrong=""
  for case in "$work/absent|nicht gefunden" "/dev/null|kein Terminal" "/dev/tty0:rts|unbekannte Leitung (cts, dsr, dcd oder ri)" \
    "|kein Geraet angegeben (serial:GERAET[:cts|dsr|dcd|ri])" "/dev/ptmx|keine Modemleitungen"; do
    setting=${case%%|*} reason=${case#*|}
    QVSENSOR="serial:$setting" QVPFAD="$work" LC_ALL=C "$qvrs" >/dev/null 2>"$work/err"
    rc=$?
    [ "$rc:$(cat "$work/err")" = "1:QV-RS: Sensorquelle serial:$setting nicht lesbar: $reason"$'\r' ] ||
      wrong="$wrong [$setting: $rc $(cat "$work/err")]"
  done
  is "serial sources that cannot serve: code 1 and the reason, nothing else" "" "$wrong"
}

# --- a GPIO chip's path that leads to no chip is refused at once: a FIFO
# is not waited on, and no ioctl reaches a terminal or a device of another kind
case_gpio_refusals() {
  wrong=""
  mkfifo "$work/gpio.fifo"
  for case in "$work/absent|nicht gefunden" "$work/gpio.fifo|kein GPIO-Chip" "/dev/null|kein GPIO-Chip" \
    "/dev/ptmx|kein GPIO-Chip" "$work|kein GPIO-Chip"; do
    setting=${case%%|*}:0 reason=${case#*|}
    timeout 10 env QVSENSOR="gpio:$setting" QVPFAD="$work" LC_ALL=C "$qvrs" >/dev/null 2>"$work/err"
    rc=$?
    [ "$rc:$(cat "$work/err")" = "1:QV-RS: Sensorquelle gpio:$setting nicht lesbar: $reason"$'\r' ] ||
      wrong="$wrong [$setting: $rc $(cat "$work/err")]"
  done
  is "GPIO paths that lead to no chip: code 1 at once and the reason" "" "$wrong"
}

# --- a stream on a terminal: raw mode for the run (XOFF and Ctrl-C bytes
# are samples too), and the terminal's own settings given back
case_tty_stream() {
  if command -v python3 >/dev/null; then
    d=$work/tty; mkdir "$d"
    feeder="$(cd "$(dirname "$0")" && pwd)/tty_stream.py"
    seen=$(timeout 60 python3 "$feeder" "$qvrs" "$d" 2>&1 | tr '\n' ' ')
    is "a stream on a terminal: every byte read, the settings given back" "0 restored 38.30" \
      "$seen$(cat "$d/QV-WERT.DAT" 2>&1)"
    seen=$(timeout 60 python3 "$feeder" "$qvrs" "$d" break 2>&1 | tr '\n' ' ')
    is "a stream on a terminal ended by Ctrl-C: the settings given back" "255 restored " "$seen"
    seen=$(timeout 60 python3 "$feeder" "$qvrs" "$d" term 2>&1 | tr '\n' ' ')
    is "a stream on a terminal ended by SIGTERM: the settings given back" "-15 restored " "$seen"
  else
    fail "a stream on a terminal: python3 is not installed"
  fi
}

# --- the data directory is missing: 105 after the report, nothing written
case_missing_directory() {
  at LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$work/missing" "$qvrs" >"$work/out" 2>"$work/err"
  is "missing directory exits 105" 105 $?
  error_is "missing directory message" 105 "$work/out"
  printf '%s' "$banner$report" >"$work/expected"
  same "missing directory console" "$work/expected" "$work/err"
  [ ! -e "$work/missing" ] && pass "missing directory stays missing" || fail "missing directory created"
}

# --- a read-only value snapshot, run as an unprivileged user: 5
case_read_only_snapshot() {
  d=$work/readonly; mkdir "$d"; chown 65534:65534 "$d"
  printf '12.34' >"$d/QV-WERT.DAT"; chown 65534:65534 "$d/QV-WERT.DAT"; chmod 444 "$d/QV-WERT.DAT"
  if nobody_works; then
    "${nobody[@]}" env "${clock[@]}" LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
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
}

# --- a full disk: 101 at the log, no snapshot
case_full_disk() {
  d=$work/full; mkdir "$d"
  if small_tmpfs "$d" 16; then
    fill "$d"
    at LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
    is "full disk exits 101" 101 $?
    printf '%s' "$banner$report" >"$work/expected"
    same "full disk console" "$work/expected" "$work/err"
    [ ! -e "$d/QV-DATM.DAT" ] && pass "full disk: no snapshot" || fail "full disk: snapshot written"
    umount "$d"
  else
    skip "full disk: mounting a small tmpfs is refused here"
  fi
}

# --- a snapshot set rewritten on a full disk, and with each write, sync and
# cut of each snapshot failing: no snapshot is ever empty or torn
case_snapshot_failures() {
  local old="05.03.2026 09:07:02 -9999.00" new="06.03.2026 10:08:03 23.45" name fault rc set wrong=""
  # set_in DIR: the three snapshots' texts
  set_in() { echo "$(cat "$1/QV-DATM.DAT") $(cat "$1/QV-ZEIT.DAT") $(cat "$1/QV-WERT.DAT")"; }
  # old_set DIR: a run's snapshots to rewrite; then the clock of the next run
  old_set() {
    clock_at '2026-03-05 09:07:02'
    at LC_ALL=C QVSENSOR=sim:-9000 QVPFAD="$1" "$qvrs" >/dev/null 2>&1
    [ "$(set_in "$1")" = "$old" ] || fixture_failed "the first run's snapshots: $(set_in "$1")"
    clock_at '2026-03-06 10:08:03'
  }
  d=$work/snapfull; mkdir "$d"
  if small_tmpfs "$d" 64; then
    old_set "$d"
    fill "$d"
    at LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >/dev/null 2>&1
    is "a full disk: each new snapshot takes the old one's place" "0 $new" "$? $(set_in "$d")"
    umount "$d"
  else
    skip "snapshots on a full disk: mounting a small tmpfs is refused here"
  fi
  d=$work/snapfail; mkdir "$d"
  for name in QV-DATM.DAT QV-ZEIT.DAT QV-WERT.DAT; do
    for fault in write:error=ENOSPC write:error=EFBIG write:error=EIO fsync:error=EIO ftruncate:error=EIO; do
      old_set "$d"
      # (a sanitized build's leak check cannot run under ptrace)
      strace -qq -o "$work/trace" -P "$d/$name" -e trace=write,fsync,ftruncate -e inject="$fault" \
        env "${clock[@]}" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>/dev/null
      rc=$?
      set=$(set_in "$d")
      # each snapshot is the old run's or the new one's, whole
      for i in 1 2 3; do
        [ "$(cut -d' ' -f$i <<<"$set")" = "$(cut -d' ' -f$i <<<"$old")" ] ||
          [ "$(cut -d' ' -f$i <<<"$set")" = "$(cut -d' ' -f$i <<<"$new")" ] || wrong="$wrong [$name $fault: $set]"
      done
      # a failure injected ends the run with its message; where none was
      # (a snapshot of the same length is not cut), the run completes
      if grep -q INJECTED "$work/trace"; then
        grep -q "^Runtime error $(printf %03d "$rc") " "$work/out" && [ "$rc" != 0 ] || wrong="$wrong [$name $fault: exit $rc]"
      else
        [ "$rc" = 0 ] && [ "$fault" = ftruncate:error=EIO ] && [ "$name" != QV-WERT.DAT ] ||
          wrong="$wrong [$name $fault: not injected, exit $rc]"
      fi
    done
  done
  is "a failing write, sync or cut of a snapshot: every snapshot old or new, whole" "" "$wrong"
}

# --- a stream that ends before five readings: 100, the log as the opening left it
case_short_stream() {
  d=$work/short; mkdir "$d"
  printf 'old\r\n\x1A' >"$d/QV-RS.LOG"
  head -c 300000 /dev/zero >"$work/short.bin"
  at LC_ALL=C QVSENSOR="stream:$work/short.bin" QVPFAD="$d" "$qvrs" >"$work/out" 2>"$work/err"
  is "short stream exits 100" 100 $?
  error_is "short stream message" 100 "$work/out"
  printf '%s' "$banner" >"$work/expected"
  same "short stream console" "$work/expected" "$work/err"
  is "short stream log cut at its Ctrl-Z, no record" "$(printf 'old\r\n' | od -c)" "$(od -c <"$d/QV-RS.LOG")"
}

# --- a source that cannot be read: refused before the banner
case_refused_sources() {
  env QVSENSOR="stream:$work/absent" QVPFAD="$work" "$qvrs" >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc -ne 0 ] && grep -q "stream:$work/absent" "$work/err" && [ ! -s "$work/out" ] && [ ! -e "$work/QV-RS.LOG" ] &&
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
}

# --- 100 runs at once into a log that does not exist yet: 100 whole records,
# and a reader that takes the directory's lock shared sees one run's snapshots
case_concurrent_runs() {
  d=$work/concurrent; mkdir "$d"
  pids=()
  for i in $(seq 0 99); do
    s=$((i % 60))
    clock_at "2026-03-05 09:07:$(printf %02d $s)"
    env "${clock[@]}" QVSENSOR=sim:$s QVPFAD="$d" "$qvrs" >/dev/null 2>&1 &
    pids+=($!)
  done
  torn=0 reads=0
  # The reads begin with the first snapshot, however long a busy machine
  # takes to get there, so that none of them is wasted on a missing file.
  for _ in $(seq 3000); do [ -e "$d/QV-WERT.DAT" ] && break; sleep 0.01; done
  for _ in $(seq 200); do
    set=$(flock -s "$d" cat "$d/QV-ZEIT.DAT" <(echo) "$d/QV-WERT.DAT")
    reads=$((reads + 1))
    sec=${set:6:2}; value=${set#*$'\n'}
    [ -n "$sec" ] && [ "${value%%.*}" = "$((10#$sec))" ] || torn=$((torn + 1))
  done
  bad=""
  for p in "${pids[@]}"; do wait "$p" || bad="$bad $?"; done
  is "100 concurrent runs all exit 0" "" "$bad"
  clock_at '2026-03-05 09:07:02'
  lines=$(grep -c "$record_line" "$d/QV-RS.LOG")
  is "100 concurrent runs give 100 whole records" 100 "$lines"
  is "and nothing else" 7000 "$(stat -c %s "$d/QV-RS.LOG")"
  is "a reader with the directory's lock never sees two runs' snapshots ($reads reads)" 0 "$torn"
}

# --- closed standard descriptors: the files hold only their own bytes
case_closed_descriptors() {
  d=$work/closed; mkdir "$d"
  at LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" 0<&- 1>&- 2>&-
  is "closed descriptors: exit 0" 0 $?
  printf '%s' "$record" >"$work/expected"
  same "closed descriptors: the log holds only its record" "$work/expected" "$d/QV-RS.LOG"
  is "closed descriptors: value snapshot" "23.45" "$(cat "$d/QV-WERT.DAT")"
  rm "$d/QV-ZEIT.DAT"; mkdir "$d/QV-ZEIT.DAT"  # a snapshot that cannot be written: the message goes nowhere
  at LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" 1>&- 2>&-
  is "closed descriptors with a run-time error: exit 5" 5 $?
  printf '%s%s' "$record" "$record" >"$work/expected"
  same "closed descriptors with a run-time error: the log holds only records" "$work/expected" "$d/QV-RS.LOG"
  is "closed descriptors: date snapshot holds only its text" "05.03.2026" "$(cat "$d/QV-DATM.DAT")"
}

# --- a link or a FIFO planted at each data name by another user, in a
# directory that user may write (not sticky, so protected_symlinks does
# not apply): a root run neither follows, waits on nor empties it
case_planted_files() {
  d=$work/planted; mkdir "$d"; chmod 0777 "$d"
  secret=$work/secret; printf 'root only' >"$secret"; chmod 0600 "$secret"
  wrong=""
  for name in QV-RS.LOG QV-DATM.DAT QV-ZEIT.DAT QV-WERT.DAT; do
    want=5; [ "$name" = QV-RS.LOG ] && want=105
    for plant in link fifo; do
      rm -rf "${d:?}"/*
      if [ "$plant" = link ]; then "${nobody[@]}" ln -s "$secret" "$d/$name"; else "${nobody[@]}" mkfifo "$d/$name"; fi
      timeout 20 env "${clock[@]}" LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" >"$work/out" 2>/dev/null
      rc=$?
      [ "$rc" = "$want" ] && [ "$(cat "$secret")" = "root only" ] && grep -q "^Runtime error $(printf %03d $want) " "$work/out" ||
        wrong="$wrong $name/$plant:$rc:$(cat "$secret")"
    done
  done
  is "a planted link or FIFO at each data name: 105 at the log, 5 at a snapshot, nothing followed" "" "$wrong"
}

# --- SIGTERM at random moments of 200 runs, each with its own time and
# value: the log holds whole records only, and the snapshots are always one
# run's set (the set of a record in the log), none of them empty
case_sigterm_at_random() {
  d=$work/terminated; mkdir "$d"
  mixed=""
  # The moments spread over a whole run's length, measured here (an
  # emulated run takes several times a native one).
  mkdir "$work/timed"
  started=${EPOCHREALTIME/[.,]/}
  QVSENSOR=sim:20 QVPFAD="$work/timed" LC_ALL=C "$qvrs" >/dev/null 2>&1
  run_us=$(( ${EPOCHREALTIME/[.,]/} - started ))
  [ "$run_us" -gt 0 ] || fixture_failed "a run's length could not be measured"
  for i in $(seq 200); do
    env LD_PRELOAD="$libfaketime" "FAKETIME=@$(date -u -d "2026-03-05 00:00:00 UTC + $i minutes" '+%Y-%m-%d %H:%M:%S')" \
      FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=UTC LC_ALL=C QVSENSOR=sim:$((10 + i % 80)).$((i % 10))5 QVPFAD="$d" \
      "$qvrs" >/dev/null 2>&1 &
    pid=$!
    # Only once the logger runs (its name, also under an emulator): a
    # signal to the shell's child before its exec would run this script's
    # exit trap there.
    for _ in $(seq 20000); do
      comm=
      read -r comm <"/proc/$pid/comm" 2>/dev/null
      [ "$comm" = QV-RS ] && break
    done
    at_us=$(( (RANDOM * 32768 + RANDOM) % run_us ))
    sleep "$((at_us / 1000000)).$(printf %06d $((at_us % 1000000)))"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # A logger that the signal ends skips the clock library's clean-up, and
    # one ended between its two removals leaves a segment that makes a later
    # process of the same id fail at its start: what it left goes here.
    rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"
    [ -e "$d/QV-DATM.DAT" ] || [ -e "$d/QV-ZEIT.DAT" ] || [ -e "$d/QV-WERT.DAT" ] || continue
    set_now="$(cat "$d/QV-DATM.DAT" 2>/dev/null) $(cat "$d/QV-ZEIT.DAT" 2>/dev/null) $(cat "$d/QV-WERT.DAT" 2>/dev/null)"
    LC_ALL=C awk '{ v = substr($0, 61, 6); gsub(/ /, "", v); print substr($0, 8, 10), substr($0, 34, 8), v }' \
      "$d/QV-RS.LOG" | grep -qxF "$set_now" || mixed="$mixed [run $i: $set_now]"
  done
  bad_lines=$(LC_ALL=C grep -avc "$record_line" "$d/QV-RS.LOG")
  is "SIGTERM at random moments: only whole records ($(grep -c Temperatur "$d/QV-RS.LOG") of 200 runs recorded)" 0 "$bad_lines"
  is "SIGTERM at random moments: the snapshots are always one run's set, none empty" "" "$mixed"
}

# --- no /dev/null (a bare container) and the descriptors closed: the
# console goes nowhere, the log holds only its record
case_no_dev_null() {
  d=$work/nonull; mkdir "$d"
  if unshare -m true 2>/dev/null; then
    # 99 says the namespace's /dev still had its null device
    unshare -m bash -c 'mount -t tmpfs tmpfs /dev && [ ! -e /dev/null ] || exit 99
      exec env "$@" 0<&- 1>&- 2>&-' sh "${clock[@]}" LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs"
    rc=$?
    [ "$rc" = 99 ] && fixture_failed "no /dev/null: the mount namespace did not hide /dev"
    is "no /dev/null: exit 0" 0 "$rc"
    printf '%s' "$record" >"$work/expected"
    same "no /dev/null: the log holds only its record" "$work/expected" "$d/QV-RS.LOG"
  else
    skip "no /dev/null: a mount namespace is refused here"
  fi
}

# --- a file-size limit at each byte of the record: the record goes in
# whole or not at all, and the run ends with 101 and its message
case_file_size_limit() {
  d=$work/fsize; mkdir "$d"
  printf '%s' "$record" >"$work/expected"
  torn=""
  for extra in $(seq 0 70); do
    cp "$work/expected" "$d/QV-RS.LOG"
    prlimit --fsize=$((70 + extra)) env "${clock[@]}" LC_ALL=C QVSENSOR=sim:23.45 QVPFAD="$d" "$qvrs" \
      >"$work/out" 2>/dev/null
    rc=$?
    size=$(stat -c %s "$d/QV-RS.LOG")
    if [ "$extra" -lt 70 ]; then
      [ "$rc:$size" = "101:70" ] && grep -q "^Runtime error 101 at " "$work/out" || torn="$torn $extra:$rc:$size"
    else
      [ "$rc:$size" = "0:140" ] || torn="$torn $extra:$rc:$size"
    fi
  done
  is "a file-size limit at each byte of the record: 101 and the log as it was, or the whole record" "" "$torn"
}

# --- SIGINT ignored by the parent stays ignored
case_sigint_ignored() {
  d=$work/ignored; mkdir "$d"; mkfifo "$work/ignored.fifo"
  QVSENSOR="stream:$work/ignored.fifo" QVPFAD="$d" LC_ALL=C "$qvrs" >/dev/null 2>"$work/err" &
  pid=$!
  exec 7>"$work/ignored.fifo"
  kill -INT $pid  # an ignored signal is dropped as it is sent
  pattern 500000 | timeout 20 cat >&7; exec 7>&-
  wait_for_exit $pid 10
  is "ignored SIGINT: the run completes" 0 "$rc"
  is "ignored SIGINT: one record" 1 "$(grep -c Temperatur "$d/QV-RS.LOG")"
}

# --- a log locked by another process, then Ctrl-C: 255 at once, the log unchanged
case_locked_log_break() {
  d=$work/locked; mkdir "$d"; printf 'old\r\n' >"$d/QV-RS.LOG"
  hold_lock "$d/QV-RS.LOG"
  "${ctrl_c_able[@]}" QVSENSOR=sim:23.45 QVPFAD="$d" LC_ALL=C "$qvrs" >"$work/out" 2>"$work/err" &
  pid=$!
  wait_open $pid "$d/QV-RS.LOG" && pass "locked log: the opening waits" || fail "locked log: the run did not wait"
  kill -INT $pid
  wait_for_exit $pid 1
  is "locked log, Ctrl-C: exit 255 within a second" 255 "$rc"
  printf '%s' "${banner}Temperatur:  23.45"$'\xF8'$'C\r\n^C\r\n' >"$work/expected"
  same "locked log, Ctrl-C: acted on behind the next line" "$work/expected" "$work/err"
  is "locked log, Ctrl-C: no run-time error message" "" "$(cat "$work/out")"
  is "locked log, Ctrl-C: the log unchanged" "old" "$(tr -d '\r\n' <"$d/QV-RS.LOG")"
  kill $holder; wait $holder 2>/dev/null
}

# --- the lock for the record held, then Ctrl-C: the run ends right there
case_record_lock_break() {
  d=$work/lockedrecord; mkdir "$d"; printf 'old\r\n' >"$d/QV-RS.LOG"; mkfifo "$work/rec.fifo"
  "${ctrl_c_able[@]}" QVSENSOR="stream:$work/rec.fifo" QVPFAD="$d" LC_ALL=C "$qvrs" >"$work/out" 2>"$work/err.rec" &
  pid=$!
  exec 7>"$work/rec.fifo"
  # The log is opened right after the banner; once that is done, another
  # process takes the lock.
  wait_open $pid "$d/QV-RS.LOG" || fixture_failed "record lock: the run did not open the log"
  hold_lock "$d/QV-RS.LOG"
  pattern 500000 | timeout 20 cat >&7; exec 7>&-
  wait_for_text "$work/err.rec" "Uhrzeit: " ||  # measured: the record's turn comes
    fixture_failed "record lock: the run did not show its report"
  kill -INT $pid
  wait_for_exit $pid 1
  is "record lock held, Ctrl-C: exit 255 within a second" 255 "$rc"
  tail -c 4 "$work/err.rec" | od -c | grep -q '\^   C  \\r  \\n' && grep -q "Uhrzeit: " "$work/err.rec" &&
    ! grep -q Logeintrag "$work/err.rec" && pass "record lock held, Ctrl-C: ^C behind the report" ||
    fail "record lock held, Ctrl-C: console $(od -c "$work/err.rec" | tail -3)"
  is "record lock held, Ctrl-C: the log unchanged" "old" "$(tr -d '\r\n' <"$d/QV-RS.LOG")"
  kill $holder; wait $holder 2>/dev/null
}

# --- the README's archive recipe while a run is in the middle of its
# measurement: the archive keeps every old record, the record goes to a new log
case_archive_during_run() {
  QVPFAD=$work/archived; mkdir "$QVPFAD"; printf '%s' "$record" >"$QVPFAD/QV-RS.LOG"
  mkfifo "$work/archive.fifo"
  at LC_ALL=C QVSENSOR="stream:$work/archive.fifo" QVPFAD="$QVPFAD" "$qvrs" >/dev/null 2>&1 &
  archived_run=$!
  exec 6>"$work/archive.fifo"
  head -c 200000 /dev/zero >&6
  (cd "$QVPFAD" && mkdir -p archiv && flock QV-RS.LOG mv QV-RS.LOG archiv/QV-RS-2026.LOG)
  head -c 300000 /dev/zero >&6
  exec 6>&-
  wait_for_exit $archived_run 20
  is "archived during a run: the run completes" 0 "$rc"
  printf '%s' "$record" >"$work/expected"
  same "archived during a run: the archive holds the old records" "$work/expected" "$QVPFAD/archiv/QV-RS-2026.LOG"
  grep -q "Temperatur: -9999.00" "$QVPFAD/QV-RS.LOG" && [ "$(wc -l <"$QVPFAD/QV-RS.LOG")" = 1 ] &&
    pass "archived during a run: the record is in a new log" || fail "archived during a run: $(od -c "$QVPFAD/QV-RS.LOG" | head -3)"
  unset QVPFAD
}

# --- a FIFO stream that stalls, then Ctrl-C: 255 at once, nothing appended
case_stalled_fifo_break() {
  d=$work/stalled; mkdir "$d"; mkfifo "$work/stall.fifo"
  "${ctrl_c_able[@]}" QVSENSOR="stream:$work/stall.fifo" QVPFAD="$d" LC_ALL=C "$qvrs" >"$work/out" 2>"$work/err" &
  pid=$!
  exec 7>"$work/stall.fifo"
  pattern 1000 >&7
  wait_open $pid "$d/QV-RS.LOG" || fixture_failed "stalled stream: the run did not open the log"
  kill -INT $pid
  wait_for_exit $pid 1
  is "stalled stream, Ctrl-C: exit 255 within a second" 255 "$rc"
  printf '%s' "$banner"$'^C\r\n' >"$work/expected"
  same "stalled stream, Ctrl-C: ^C behind the banner" "$work/expected" "$work/err"
  is "stalled stream, Ctrl-C: the log created empty" 0 "$(stat -c %s "$d/QV-RS.LOG")"
  exec 7>&-
}

# --- a FIFO without writer, then Ctrl-C: 255 before the banner, nothing written
case_fifo_without_writer_break() {
  d=$work/nowriter; mkdir "$d"; mkfifo "$work/nowriter.fifo"
  "${ctrl_c_able[@]}" QVSENSOR="stream:$work/nowriter.fifo" QVPFAD="$d" LC_ALL=C "$qvrs" >"$work/out" 2>"$work/err" &
  pid=$!
  wait_open $pid "$work/nowriter.fifo" || fixture_failed "FIFO without writer: the run did not open it"
  kill -INT $pid
  wait_for_exit $pid 1
  is "FIFO without writer, Ctrl-C: exit 255 within a second" 255 "$rc"
  is "FIFO without writer, Ctrl-C: only ^C" "$(printf '^C\r\n' | od -c)" "$(od -c <"$work/err")"
  is "FIFO without writer, Ctrl-C: nothing written" "" "$(ls -A "$d")"
}

# --- Ctrl-C at random moments of runs fed slowly from a pipe
case_break_at_random() {
  d=$work/random; mkdir "$d"
  bad=""
  for i in $(seq 12); do
    { for _ in $(seq 25); do pattern 20000; sleep 0.02; done; } |
      "${ctrl_c_able[@]}" QVSENSOR=stream:- QVPFAD="$d" LC_ALL=C "$qvrs" >/dev/null 2>"$work/err.$i" &
    pid=$!
    # a moment after the program has begun (a signal before its first
    # instruction cannot be caught by any program)
    for _ in $(seq 100); do [ -s "$work/err.$i" ] && break; sleep 0.02; done
    sleep "0.$((RANDOM % 7))$((RANDOM % 10))"
    kill -INT $pid 2>/dev/null
    wait_for_exit $pid 10
    case $rc in
      0) ;;
      255) [ "$(tail -c 4 "$work/err.$i" | od -An -c | tr -s ' ')" = ' ^ C \r \n' ] || bad="$bad $i:no-^C" ;;
      *) bad="$bad $i:$rc" ;;
    esac
  done
  is "Ctrl-C at random moments: each run ends with 255 and ^C, or 0" "" "$bad"
  records=$(grep -c "$record_line" "$d/QV-RS.LOG")
  is "Ctrl-C at random moments: whole records only" $((records * 70)) "$(stat -c %s "$d/QV-RS.LOG")"
}

# --- a real logic-analyzer stream through a pipe: half the samples high
case_logic_analyzer_stream() {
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
}

# The case named on the command line, or every case one after another.
if [ -n "${case_name:-}" ]; then
  "case_$case_name"
else
  for c in stall_30s journal_priorities normal_run info_requests control_bytes frozen_clock serial_refusals gpio_refusals tty_stream missing_directory read_only_snapshot full_disk snapshot_failures short_stream refused_sources concurrent_runs closed_descriptors planted_files sigterm_at_random no_dev_null file_size_limit sigint_ignored locked_log_break record_lock_break archive_during_run stalled_fifo_break fifo_without_writer_break break_at_random logic_analyzer_stream; do "case_$c"; done
fi
finish
