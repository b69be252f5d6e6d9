#!/usr/bin/env bash
# The shipped alert rules: promtool checks them, runs their unit tests
# (alert_rules_test.yml), and checks a Prometheus configuration that
# includes them as the README shows.
# Usage: alert_rules_test.sh
set -u
# shellcheck source=tests/e2e_lib.sh
source "$(cd "$(dirname "$0")" && pwd)/e2e_lib.sh"
top=$(cd "$(dirname "$0")/.." && pwd)
rules=$top/packaging/prometheus/qv-rs-alerts.yml
work=$(mktemp -d /tmp/qv-alerts.XXXXXX)
trap 'rm -rf "$work"' EXIT

out=$(promtool check rules "$rules" 2>&1) && pass "promtool check rules" || fail "check rules: $out"
out=$(cd "$top/tests" && promtool test rules alert_rules_test.yml 2>&1) && pass "promtool test rules" ||
  fail "test rules: $out"
# The README's lines for prometheus.yml, the installed path made the source's.
awk '/^    rule_files:$/ { on = 1 } on && /^    / { print substr($0, 5); next } on { exit }' "$top/README.md" |
  sed "s|/usr/share/qv-rs/prometheus/qv-rs-alerts.yml|$rules|" >"$work/prometheus.yml"
grep -q "$rules" "$work/prometheus.yml" || fixture_failed "the README shows no rule_files lines"
out=$(promtool check config "$work/prometheus.yml" 2>&1) && pass "the README's rule_files lines: promtool check config" ||
  fail "check config: $out"
finish
