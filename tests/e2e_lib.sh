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

# finish: the closing line and the exit code
finish() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
