# shellcheck shell=bash
# Helpers of the end-to-end scripts: counted checks and a closing line.
passed=0
failed=0
skipped=0

pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
skip() { skipped=$((skipped + 1)); echo "skip: $1"; }

# same NAME EXPECTED_FILE ACTUAL_FILE: the two files hold the same bytes
same() {
  if cmp -s "$2" "$3"; then pass "$1"; else
    fail "$1"; echo "  expected:"; od -c "$2" | head -20; echo "  got:"; od -c "$3" | head -20
  fi
}

# is NAME EXPECTED ACTUAL
is() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (expected '$2', got '$3')"; fi; }

# error_is NAME CODE FILE: FILE holds the run-time error message with CODE
error_is() {
  if grep -Eq "^Runtime error $2 at [0-9A-F]{4}:[0-9A-F]{4}\."$'\r'"\$" "$3"; then
    pass "$1"
  else
    fail "$1: $(cat "$3")"
  fi
}

# "${nobody[@]}" CMD...: runs CMD as an unprivileged user
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# nobody_works: a command run so really gets that user's id here (root may not
# drop its ids in every container)
nobody_works() { [ "$("${nobody[@]}" id -u 2>/dev/null)" = 65534 ]; }

# fixture_failed MESSAGE: what a test relies on did not take effect, so no
# check of it could mean anything; the script ends here, failed
fixture_failed() {
  echo "FAIL: $1"
  exit 1
}

# small_tmpfs DIR KIB: a tmpfs of KIB KiB mounted on DIR; status 1 when
# mounting is refused here
small_tmpfs() {
  mount -t tmpfs -o "size=${2}k" tmpfs "$1" 2>/dev/null || return 1
  [ "$(findmnt -n -o FSTYPE -M "$1")" = tmpfs ] && [ "$(df -k --output=size "$1" | tail -1 | tr -d ' ')" = "$2" ] ||
    fixture_failed "$1 is no tmpfs of $2 KiB: $(findmnt -M "$1"; df -k "$1")"
}

# fill DIR: DIR's file system has no room left; DIR/filler takes it
fill() {
  head -c 100M /dev/zero >"$1/filler" 2>/dev/null
  [ "$(df -k --output=avail "$1" | tail -1 | tr -d ' ')" = 0 ] || fixture_failed "$1 is not full: $(df -k "$1")"
}

# blocked_in PID FUNCTION...: waits (at most 30 s) until the process sleeps
# in one of the kernel's functions named (its wchan); status 1 when it
# never does, or is gone
blocked_in() {
  local pid=$1 now name
  shift
  for _ in $(seq 600); do
    now=$(cat "/proc/$pid/wchan" 2>/dev/null) || return 1
    for name in "$@"; do [ "$now" = "$name" ] && return 0; done
    sleep 0.05
  done
  return 1
}
# The names of a read that waits on an empty pipe (or FIFO), and of an
# opening of a FIFO that waits for its other end.
# shellcheck disable=SC2034 # for the scripts that source this
pipe_read=(anon_pipe_read pipe_read)
# shellcheck disable=SC2034
fifo_open=(wait_for_partner)

# signal_taken PID NUMBER: waits (at most 30 s) until signal NUMBER is no
# longer pending for the process (handled, ignored, or the process gone)
signal_taken() {
  local bit pending
  bit=$((1 << ($2 - 1)))
  for _ in $(seq 600); do
    pending=$(awk '$1 == "SigPnd:" || $1 == "ShdPnd:" { printf "%s ", $2 }' "/proc/$1/status" 2>/dev/null) ||
      return 0
    [ -z "$pending" ] && return 0
    read -r a b <<<"$pending"
    [ $((16#$a & bit)) = 0 ] && [ $((16#$b & bit)) = 0 ] && return 0
    sleep 0.05
  done
  return 1
}

# finish: the closing line and the exit code
finish() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
