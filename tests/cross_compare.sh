#!/usr/bin/env bash
# The same cases on two builds of the programs (the host's and another
# architecture's, run through binfmt_misc): console, standard output, exit
# code, log, snapshots and exports must be byte for byte the same.
# Usage: cross_compare.sh BUILD_DIR OTHER_BUILD_DIR MULTIARCH OTHER_MULTIARCH
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
# shellcheck source=tests/faked_clock.sh
source "$(cd "$(dirname "$0")" && pwd)/faked_clock.sh"
work=$(mktemp -d /tmp/qv-cross.XXXXXX)
trap 'rm -rf "$work"' EXIT
builds=("$(realpath "$1")" "$(realpath "$2")")
arches=("$3" "$4")
rec() { printf 'Datum: %s       Uhrzeit: %s       Temperatur: %s\xF8C\r\n' "$1" "$2" "$3"; }
# A crafted log: signs, hundreds, failed readings, torn and odd lines, a
# Ctrl-Z end; and a random one.
{
  rec 31.12.2026 23:40:00 -12.50; rec 31.12.2026 23:50:00 -9999.00; rec 01.01.2027 00:00:00 -1984.48
  printf 'Datum: 01.01.2027       Uhrz\r\n\r\n'; rec 01.01.2027 00:10:00 123.45; rec 01.01.2027 00:20:00 ' -0.25'
  printf 'x\ry\n'; rec 02.01.2027 08:00:00 '  5.25'; printf '\x1Abehind'
} >"$work/crafted.log"
# The '-' stands last: between two characters, tr reads a range.
head -c 300000 /dev/urandom | LC_ALL=C tr -c 'Datum:0123456789. \r\n\370C-' ' ' >"$work/random.log"
[ "$(wc -c <"$work/random.log")" -eq 300000 ] || fixture_failed "the random log: $(wc -c <"$work/random.log") bytes"
# run N CMD...: the case's outputs into $work/N.<k> for build k
for k in 0 1; do
  QV_MULTIARCH=${arches[$k]}
  lib=$(faked_clock_library)
  check_faked_clock "${builds[$k]}/QV-RS" "$lib"
  for c in sim:23.45 sim:-9000 sim:-150.5 sim:123.456 stream:/dev/null; do
    d=$work/$k/${c//[:\/]/_}; mkdir -p "$d"
    env LD_PRELOAD="$lib" FAKETIME=@2026-03-05\ 09:07:02 FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=UTC LC_ALL=C \
      QVSENSOR=$c QVPFAD="$d" "${builds[$k]}/QV-RS" >"$d/out" 2>"$d/err"
    echo "$?" >"$d/rc"
  done
  for log in crafted random; do
    for action in /N /M /C /X; do
      d=$work/$k/$log${action#/}; mkdir -p "$d"
      # names relative to the case's directory: the console echoes them
      (cd "$d" && LC_ALL=C "${builds[$k]}/QV-RS-PK" "../../$log.log" export "$action" >out 2>err
        echo "$?" >rc)
    done
  done
done
diff -r "$work/0" "$work/1" >"$work/diff" 2>&1 &&
  pass "logger and converter cases: both builds give the same bytes ($(find "$work/0" -type f | wc -l) files each)" ||
  fail "the builds differ: $(head -20 "$work/diff")"
finish
