#!/usr/bin/env bash
# The converter's memory on large inputs: a 1 GB log with /N, the same log
# (a single day) with /M, and 100 MB without a line end. Slow: a label of
# its own lets a developer leave it out.
# Usage: converter_memory.sh PATH/TO/QV-RS-PK
# QV_SANITIZED=1 skips the measurements (a sanitizer's own memory);
# QV_EMULATED=1 (the programs run under qemu-user) judges only the growth
# over a run on a one-line log, since the emulator's own memory is counted.
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
pk=$(realpath "$1")
work=$(mktemp -d /tmp/qv-pk-mem.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
rec() { printf 'Datum: %s       Uhrzeit: %s       Temperatur: %s\xF8C\r\n' "$1" "$2" "$3"; }

# --- memory stays flat on large inputs
measure() { # measure NAME LIMIT_KB FILE ACTION
  local kb base rc
  /usr/bin/time -f %M -o rss "$pk" small.log small.out "$4" >/dev/null 2>&1
  base=$(tail -1 rss)
  /usr/bin/time -f %M -o rss "$pk" "$3" big.out "$4" >/dev/null 2>&1
  rc=$?
  kb=$(tail -1 rss)
  if [ "${QV_EMULATED:-0}" = 1 ]; then
    [ "$rc" -eq 0 ] && [ $((kb - base)) -lt 1000 ] && pass "$1: no more than a one-line log takes (max RSS $kb KB, $base KB for one line)" ||
      fail "$1: max RSS $kb KB, $base KB for one line"
  elif [ "$rc" -eq 0 ] && [ "$kb" -lt "$2" ]; then
    pass "$1 (max RSS $kb KB)"
  else
    fail "$1 (rc $rc, max RSS $kb KB)"
  fi
}
if [ "${QV_SANITIZED:-0}" = 1 ]; then
  skip "memory of large inputs: the sanitizer's own memory would be measured"
elif [ "$(df --output=avail -k . | tail -1)" -lt 3000000 ]; then
  skip "memory of large inputs: less than 3 GB free on $(df --output=target . | tail -1)"
elif [ ! -x /usr/bin/time ]; then
  fail "memory of large inputs: /usr/bin/time is not installed"
else
  rec 05.03.2026 09:07:02 ' 23.45' >small.log
  yes "$(rec 05.03.2026 09:07:02 ' 23.45' | tr -d '\n')" | head -c $((70 * 15339168)) >big.log
  measure "1 GB log with /N in under 4 MB" 4000 big.log /N
  is "1 GB log: one export line per record" $(( $(stat -c %s big.log) * 27 / 70 )) "$(stat -c %s big.out)"
  measure "1 GB single-day log with /M in under 4 MB" 4000 big.log /M
  rm -f big.log
  head -c 100000000 /dev/zero | tr '\0' 'x' >noend.log
  measure "100 MB without a line end in under 4 MB" 4000 noend.log /N
  is "100 MB without a line end: one export line" 27 "$(stat -c %s big.out)"
fi

finish
