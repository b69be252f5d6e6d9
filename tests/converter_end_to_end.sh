#!/usr/bin/env bash
# Runs the built converter as a user would: real files, an unprivileged
# user, names beyond ASCII, large and broken inputs.
# Usage: converter_end_to_end.sh PATH/TO/QV-RS-PK
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
version=$(cat "$(dirname "$0")/../VERSION")
pk=$(realpath "$1")
work=$(mktemp -d /tmp/qv-pk-e2e.XXXXXX)
chmod 755 "$work"
trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

banner=$'\r\nKalvarin Protokollkonverter 0.3\xE1 - Ein Programm von Zelvanor\r\n\r\n'
rec() { printf 'Datum: %s       Uhrzeit: %s       Temperatur: %s\xF8C\r\n' "$1" "$2" "$3"; }
{
  rec 05.03.2026 09:07:02 ' 23.45'
  rec 05.03.2026 09:17:02 '  5.25'
  rec 05.03.2026 09:27:02 '-12.50'
  rec 06.03.2026 00:00:01 '-9999.00'
} >log

# --- /N through the program: console and export bytes
LC_ALL=C "$pk" log export.txt /n >out 2>err
is "/N exits 0" 0 $?
printf '%s' "${banner}Konvertiert wird LOG nach EXPORT.TXT."$'\r\n'"Aktion: /N = "$'\x9A'"bernahme aller Werte"$'\r\n\r\n' >expected
same "/N console" expected err
is "/N nothing on standard output" "" "$(cat out)"
printf '05.03.2026;09:07:02;23,45\r\n05.03.2026;09:17:02; 5,25\r\n05.03.2026;09:27:02;12,50\r\n06.03.2026;00:00:01;99,9.\r\n' >expected
same "/N export" expected export.txt

LC_ALL=C "$pk" log days.txt /M >out 2>err
is "/M exits 0" 0 $?
printf '05.03.2026; 5,25;23,45\r\n06.03.2026;99,9.;99,9.\r\n' >expected
same "/M export" expected days.txt

# --- closed standard descriptors: the export holds only its own lines
"$pk" log closed.txt /N 0<&- 1>&- 2>&-
is "closed descriptors: exit 0" 0 $?
printf '05.03.2026;09:07:02;23,45\r\n05.03.2026;09:17:02; 5,25\r\n05.03.2026;09:27:02;12,50\r\n06.03.2026;00:00:01;99,9.\r\n' >expected
same "closed descriptors: the export holds only its lines" expected closed.txt
"$pk" log nodir/closed.txt /N 1>&- 2>&-
is "closed descriptors with a run-time error: exit 3" 3 $?
is "closed descriptors: the input untouched" 4 "$(grep -c . log)"

# --- Ctrl-C while a conversion waits for its input ends it at once: the
# whole pieces on the disk (none yet here), then ^C and 255; with SIGINT
# ignored by the parent (a script's "cmd &") it stays ignored
convert_from_fifo() { # convert_from_fifo EXPORT [LAUNCHER...]: a Ctrl-C while the log comes slowly
  local out=$1 pid
  shift
  rm -f slow.fifo; mkfifo slow.fifo
  # shellcheck disable=SC2094 # $out names the export, out the console file
  "$@" env LC_ALL=C "$pk" slow.fifo "$out" /N >out 2>err &
  pid=$!
  exec 7>slow.fifo
  head -c 70 log >&7
  blocked_in $pid "${pipe_read[@]}" || fixture_failed "the conversion never waited for the rest of its log"
  kill -INT $pid
  signal_taken $pid 2 || fixture_failed "the Ctrl-C stayed pending"
  tail -c +71 log >&7
  exec 7>&-
  wait $pid
}
convert_from_fifo ctrlc.txt env --default-signal=INT
is "Ctrl-C while a conversion waits: exit 255" 255 $?
[ "$(tail -c 4 err | od -An -c | tr -s ' ')" = ' ^ C \r \n' ] && pass "Ctrl-C while a conversion waits: ^C" ||
  fail "Ctrl-C while a conversion waits: $(od -c err | tail -3)"
is "Ctrl-C while a conversion waits: only whole pieces (none yet)" 0 "$(stat -c %s ctrlc.txt)"
convert_from_fifo ignored.txt
is "ignored SIGINT during a conversion: exit 0" 0 $?
same "ignored SIGINT during a conversion: the export is whole" expected ignored.txt

# --- Ctrl-C at each wait: a FIFO as input with no writer, as export with no
# reader, and an endless input (/dev/zero), which a second Ctrl-C ends
ends_at_ctrl_c() { # ends_at_ctrl_c NAME PRESSES ARGS...: ^C and 255 within a second of the last press
  local name=$1 presses=$2 pid i rc
  shift 2
  env --default-signal=INT LC_ALL=C "$pk" "$@" >out 2>err &
  pid=$!
  # waiting at a FIFO's opening, or reading the endless input
  for _ in $(seq 600); do
    [ "$(cat "/proc/$pid/wchan" 2>/dev/null)" = "${fifo_open[0]}" ] && break
    [ "$(awk '$1 == "rchar:" { print $2 }' "/proc/$pid/io" 2>/dev/null)" -gt 65536 ] 2>/dev/null && break
    sleep 0.05
  done
  for i in $(seq "$presses"); do
    kill -0 $pid 2>/dev/null || { fail "$name: ended before Ctrl-C number $i"; wait $pid; return; }
    kill -INT $pid
    signal_taken $pid 2 || fixture_failed "$name: Ctrl-C number $i stayed pending"
  done
  for i in $(seq 20); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "$name: still running a second after Ctrl-C"; wait $pid; return; }
  wait $pid
  rc=$?
  [ "$rc" = 255 ] && [ "$(tail -c 4 err | od -An -c | tr -s ' ')" = ' ^ C \r \n' ] && pass "$name: ^C and 255" ||
    fail "$name: exit $rc, $(od -c err | tail -2)"
}
rm -f in.fifo out.fifo; mkfifo in.fifo out.fifo
ends_at_ctrl_c "a FIFO as input without writer" 1 in.fifo none.txt /N
ends_at_ctrl_c "a FIFO as export without reader" 1 log out.fifo /N
ends_at_ctrl_c "/dev/zero as input, a second Ctrl-C" 2 /dev/zero zero.txt /N

# --- usage: no file opened or created
LC_ALL=C "$pk" log nothing.txt >out 2>err
is "usage exits 0" 0 $?
grep -q "^Aufruf:   QV-RS-PK \[Datei 1\] \[Datei 2\] \[Aktionsparameter\]"$'\r$' err && pass "usage shown" || fail "usage shown"
[ ! -e nothing.txt ] && pass "usage creates nothing" || fail "usage created the export"

# --- a sole --help or --version answers on standard output, no banner
for arg in --help --version; do
  LC_ALL=C "$pk" "$arg" >out 2>err
  is "$arg exits 0" 0 $?
  is "$arg shows nothing on the console" "" "$(cat err)"
done
grep -q "^Mehr dazu: man QV-RS-PK$" <("$pk" --help) && pass "--help names the man page" || fail "--help: $("$pk" --help)"
is "--version names the package's version" "QV-RS-PK $version" "$("$pk" --version)"

# --- failures
printf 'keep' >kept.txt
LC_ALL=C "$pk" missing.log kept.txt /N >out 2>err
is "missing input exits 2" 2 $?
error_is "missing input message" 002 out
is "missing input keeps the export" "keep" "$(cat kept.txt)"
printf '%s' "$banner" >expected
same "missing input console" expected err

LC_ALL=C "$pk" log nodir/export.txt /N >out 2>err
is "export in a missing directory exits 3" 3 $?
error_is "missing directory message" 003 out

ln -s log link.log
LC_ALL=C "$pk" log link.log /N >out 2>err
is "export naming the input exits 5" 5 $?
is "the input stays whole" 4 "$(grep -c . log)"

mkdir ro; printf 'old' >ro/export.txt; chmod 444 ro/export.txt; chown -R 65534:65534 ro; chmod 644 log
if nobody_works; then
  "${nobody[@]}" env LC_ALL=C "$pk" log ro/export.txt /N >out 2>err
  is "read-only export as an unprivileged user exits 5" 5 $?
  error_is "read-only export message" 005 out
  is "read-only export unchanged" "old" "$(cat ro/export.txt)"
else
  skip "read-only export: setpriv cannot change to an unprivileged user here"
fi

# --- a disk that fills up part way: 101 at the export line, the export a
# beginning of the whole one
for i in $(seq 4000); do rec 05.03.2026 09:07:02 ' 23.45'; done >many.log
"$pk" many.log many.whole /N >/dev/null 2>&1
mkdir full
if small_tmpfs full 64; then
  "$pk" log full/small.txt /N >/dev/null 2>&1  # an export of 108 bytes: fits
  fill full
  "$pk" log full/tiny.txt /N >out.close 2>/dev/null
  is "full disk at the close exits 101" 101 $?
  rm -f full/filler full/tiny.txt
  LC_ALL=C "$pk" many.log full/many.txt /N >out 2>err
  is "disk full part way exits 101" 101 $?
  error_is "disk full part way message" 101 out
  [ "$(cut -c22-30 out)" != "$(cut -c22-30 out.close)" ] && pass "disk full part way: named at the export line, not the close" ||
    fail "disk full part way: same location as the close ($(cat out))"
  size=$(stat -c %s full/many.txt)
  [ "$size" -gt 0 ] && cmp -s full/many.txt <(head -c "$size" many.whole) &&
    pass "disk full part way: the export is a beginning of the whole ($size bytes)" ||
    fail "disk full part way: export of $size bytes"
  umount full
else
  skip "full disk: mounting a small tmpfs is refused here"
fi

# --- a file-size limit: 101 and its message, the export a beginning of the whole
LC_ALL=C prlimit --fsize=5000 "$pk" many.log limited.txt /N >out 2>/dev/null
is "a file-size limit exits 101" 101 $?
error_is "a file-size limit message" 101 out
size=$(stat -c %s limited.txt)
[ "$size" -gt 0 ] && [ "$size" -le 5000 ] && cmp -s limited.txt <(head -c "$size" many.whole) &&
  pass "a file-size limit: the export is a beginning of the whole ($size bytes)" ||
  fail "a file-size limit: export of $size bytes"

# --- SIGTERM while the log comes slowly: the whole pieces so far go to the
# disk, then the converter ends by the signal
rm -f slow.fifo; mkfifo slow.fifo
"$pk" slow.fifo terminated.txt /N >/dev/null 2>&1 &
pid=$!
exec 7>slow.fifo
head -n 2000 many.log >&7  # 54,000 bytes of export, all held back so far
blocked_in $pid "${pipe_read[@]}" || fixture_failed "the conversion never waited for the next bytes"
kill -TERM $pid  # while it waits for the next bytes
wait $pid
rc=$?
exec 7>&-
is "SIGTERM during a conversion: it ends by the signal" 143 "$rc"
size=$(stat -c %s terminated.txt)
[ $((size % 128)) = 0 ] && [ "$size" -ge $((2000 * 27 / 128 * 128)) ] &&
  cmp -s terminated.txt <(head -c "$size" many.whole) &&
  pass "SIGTERM during a conversion: the whole pieces are on the disk ($size bytes)" ||
  fail "SIGTERM during a conversion: export of $size bytes"

# --- a termination signal on an endless input without a line end, SIGINT
# ignored as for a job started with &: the converter ends by that signal
# within a second, with the whole pieces of what came before on the disk
head -n 2000 many.log >head.log
wrong=""
for sig in TERM HUP QUIT; do
  rm -f endless.txt
  { cat head.log; cat /dev/zero; } | env --default-signal=QUIT "$pk" /dev/stdin endless.txt /N >/dev/null 2>&1 &
  pid=$!
  # until it reads the endless part (its library loads come on top)
  for _ in $(seq 600); do
    read_so_far=$(awk '$1 == "rchar:" { print $2 }' "/proc/$pid/io" 2>/dev/null)
    [ "${read_so_far:-0}" -gt $(($(stat -c %s head.log) + 65536)) ] && break
    sleep 0.05
  done
  [ "${read_so_far:-0}" -gt "$(stat -c %s head.log)" ] || fixture_failed "$sig: the converter never read the endless part"
  kill -"$sig" $pid
  for _ in $(seq 20); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $pid 2>/dev/null; then
    kill -9 $pid
    wrong="$wrong [$sig: still running a second after it]"
  fi
  wait $pid
  rc=$?
  size=$(stat -c %s endless.txt)
  [ "$rc" = $((128 + $(kill -l "$sig"))) ] && [ $((size % 128)) = 0 ] && [ "$size" -ge $((2000 * 27 / 128 * 128)) ] &&
    cmp -s endless.txt <(head -c "$size" many.whole) || wrong="$wrong [$sig: exit $rc, $size bytes]"
done
is "a termination signal on an endless input: ended by it at once, the whole pieces kept" "" "$wrong"

# --- a name's control bytes never reach the terminal as controls
cp log $'bell\a.log'
LC_ALL=C.UTF-8 "$pk" $'bell\a.log' $'x\e[2J.txt' /N >/dev/null 2>err
grep -q "^Konvertiert wird BELL"$'\xe2\x80\xa2'".LOG nach X"$'\xe2\x86\x90'"\[2J.TXT\."$'\r$' err &&
  pass "control bytes of names as glyphs in UTF-8" || fail "control bytes of names: $(grep -a Konvertiert err | od -c | head -3)"
LC_ALL=C "$pk" $'bell\a.log' $'x\e[2J.txt' /N >/dev/null 2>err
grep -q "^Konvertiert wird BELL?.LOG nach X?\[2J.TXT\."$'\r$' err &&
  pass "control bytes of names as '?' in the C locale" || fail "control bytes of names: $(grep -a Konvertiert err | od -c | head -3)"

# --- names beyond ASCII are echoed as typed, a to z upper-cased
cp log "mäßig.log"
LC_ALL=C.UTF-8 "$pk" "mäßig.log" "über.txt" /N >out 2>err
is "UTF-8 names exit 0" 0 $?
grep -q "^Konvertiert wird MäßIG.LOG nach üBER.TXT.\$" <(tr -d '\r' <err) && pass "UTF-8 names echoed" || fail "UTF-8 names echoed: $(cat err)"
grep -q "Aktion: /N = Übernahme aller Werte" err && pass "code page 437 shown as UTF-8" || fail "code page 437 shown as UTF-8"

# --- bad input: no crash, no hang
head -c 5000000 /dev/urandom >garbage
printf '\0\0\r\r\n\n\x1A' >>garbage
for action in /N /M; do
  timeout 60 "$pk" garbage garbage.out $action >out 2>err
  is "binary garbage with $action exits 0" 0 $?
done

finish
