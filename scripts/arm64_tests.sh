#!/usr/bin/env bash
# Builds the programs and tests for arm64 and runs them under qemu-user
# (in a namespace of their own, see arm64_namespace.sh), nothing
# registered on the machine itself. Then both builds run a table of logger
# and converter cases, which must give the same bytes.
# Usage: scripts/arm64_tests.sh [CTEST ARGUMENTS]   (as root, after the
# host's build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
[ "$(id -u)" -eq 0 ] || { echo "arm64_tests.sh maps root's ids: run it as root"; exit 1; }
need_architecture arm64
need_packages crossbuild-essential-arm64 qemu-user-static libc6:arm64 libstdc++6:arm64 \
  libgcc-s1:arm64 libgtest-dev:arm64 libfaketime:arm64
cmake --preset tests-arm64 >/dev/null
cmake --build build-arm64 -j "$(nproc)"
# shellcheck disable=SC2016 # expanded inside the namespace
bash scripts/arm64_namespace.sh bash -c '
  [ "$(file -b build-arm64/QV-RS | cut -d, -f2)" = " ARM aarch64" ] && build-arm64/QV-RS --version >/dev/null ||
    { echo "FAIL: the arm64 logger does not run here"; exit 1; }
  export QV_EMULATED=1  # the memory the tests measure includes the emulator
  ctest --test-dir build-arm64 -LE "system|consumers" -j "$(nproc)" --output-on-failure "$@"
  rc=$?
  bash tests/cross_compare.sh build build-arm64 "$(c++ -print-multiarch)" aarch64-linux-gnu || rc=1
  exit $rc' \
  sh "$@"
