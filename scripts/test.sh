#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded
# number of inputs, the tests once plain and once with AddressSanitizer and
# UndefinedBehaviorSanitizer (but for the recipes in the programs that
# read the exports, which test those programs), cross-builds and checks
# the arm64 package and runs the arm64 tests under qemu-user, then the two
# system tests side by side, which boot each architecture's package on an
# emulated machine. Their images build (or come from the cache) while the
# rest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_packages cmake g++ make libgtest-dev faketime sigrok-cli util-linux libc-bin time \
  coreutils locales clang libclang-rt-14-dev mandoc man-db lintian file dpkg-dev systemd \
  gnuplot-nox sqlite3 prometheus-node-exporter prometheus curl qemu-system-x86 qemu-system-arm mmdebstrap \
  e2fsprogs cpio linux-headers-amd64 linux-source-6.1 python3 strace logrotate postgresql python3-pandas \
  libreoffice-calc-nogui python3-pytest
need_architecture arm64
need_packages crossbuild-essential-arm64 qemu-user-static libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64 \
  libgtest-dev:arm64 libfaketime:arm64

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cache=${QV_SYSTEM_CACHE:-/var/cache/qv-rs-system-test}
bash tests/system/image.sh "$cache" amd64 >"$logs/image-amd64.log" 2>&1 &
image_amd64=$!
bash tests/system/image.sh "$cache" arm64 >"$logs/image-arm64.log" 2>&1 &
image_arm64=$!

bash scripts/fuzz.sh 100000

cmake --preset tests
cmake --build --preset tests -j "$jobs"
ctest --preset tests -j "$jobs" -LE system

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" -LE 'system|consumers'

# The arm64 package from the same tree, and the tests for arm64 under
# qemu-user.
bash scripts/arm64_package.sh
bash scripts/arm64_tests.sh

wait $image_amd64 || { cat "$logs/image-amd64.log"; echo "FAIL: the amd64 image"; exit 1; }
wait $image_arm64 || { cat "$logs/image-arm64.log"; echo "FAIL: the arm64 image"; exit 1; }
ctest --preset tests -L system -V >"$logs/system-amd64.log" 2>&1 &
amd64=$!
ctest --test-dir build-arm64 -L system -V --output-on-failure >"$logs/system-arm64.log" 2>&1 &
arm64=$!
rc=0
wait $amd64 || rc=1
wait $arm64 || rc=1
cat "$logs/system-amd64.log" "$logs/system-arm64.log"
exit $rc
