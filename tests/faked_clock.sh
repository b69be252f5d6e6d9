# shellcheck shell=bash
# The faked clock of the tests and examples: libfaketime for the
# architecture the programs are built for, checked to take effect before
# anything relies on it. Another architecture's copy would be ignored by
# ld.so with no more than a warning, and the real clock would run.

# faked_clock_library: the library's path. QV_MULTIARCH (CMake gives its
# tests the build's library architecture) names the triplet; without it the
# compiler's own is taken.
faked_clock_library() {
  local triplet=${QV_MULTIARCH:-$(${CXX:-c++} -print-multiarch)}
  echo "/usr/lib/$triplet/faketime/libfaketime.so.1"
}

# check_faked_clock QV-RS LIBRARY: one run of the logger on the simulated
# sensor under the faked clock records the faked date and time, or the
# calling script stops here with what went wrong.
check_faked_clock() {
  local dir got
  if [ ! -f "$2" ]; then
    echo "FAIL: the faked clock: $2 is missing (Debian's faketime for this architecture)"
    exit 1
  fi
  dir=$(mktemp -d /tmp/qv-clock.XXXXXX)
  env LD_PRELOAD="$2" FAKETIME="@2026-03-05 09:07:02" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    QVSENSOR=sim:23.45 QVPFAD="$dir" "$1" >"$dir/said" 2>&1
  got="$(cat "$dir/QV-DATM.DAT" 2>&1) $(cat "$dir/QV-ZEIT.DAT" 2>&1)"
  if [ "$got" != "05.03.2026 09:07:02" ]; then
    echo "FAIL: the faked clock did not take effect: a run at 05.03.2026 09:07:02 recorded '$got'; it said:"
    tr -d '\r' <"$dir/said" | grep -v '^$' | head -5
    rm -rf "$dir"
    exit 1
  fi
  rm -rf "$dir"
}
