# shellcheck shell=bash
# Helpers of the test scripts: counted checks and a closing line.
passed=0
failed=0
skipped=0

pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
skip() { skipped=$((skipped + 1)); echo "skip: $1"; }

# is NAME EXPECTED ACTUAL
is() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (expected '$2', got '$3')"; fi; }

# fixture_failed MESSAGE: what a test relies on did not take effect, so no
# check of it could mean anything; the script ends here, failed
fixture_failed() {
  echo "FAIL: $1"
  exit 1
}

# finish: the closing line and the exit code
finish() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
