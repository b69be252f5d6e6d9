#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded
# number of inputs, the tests once plain and once with AddressSanitizer and
# UndefinedBehaviorSanitizer (but for the recipes in the programs that
# read the exports, which test those programs), cross-builds and checks
# the arm64 package and runs the arm64 tests under qemu-user, then the two
# system tests, which boot each architecture's package on an emulated
# machine. Their images build (or come from the cache) while the
# rest runs. Every count of CPUs is of those this run may use (nproc, the
# affinity mask), not of the machine's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_packages cmake g++ make libgtest-dev faketime sigrok-cli util-linux libc-bin time acl \
  coreutils locales clang libclang-rt-14-dev mandoc man-db lintian file dpkg-dev systemd \
  gnuplot-nox sqlite3 prometheus-node-exporter prometheus curl qemu-system-x86 qemu-system-arm mmdebstrap \
  e2fsprogs cpio stress-ng linux-headers-amd64 linux-source python3 strace logrotate postgresql python3-pandas \
  libreoffice-calc-nogui python3-pytest mariadb-server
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
# Each system test's machine keeps about three host CPUs busy (its two
# CPUs, one drawing the wave, and the emulator's own work): side by side,
# each on its own half of the CPUs this run may use, only where each half
# has three; else one after the other on all of them. Each fits its
# machine to the CPUs it is given.
read -r first_half second_half < <(python3 -c 'import os
cpus = sorted(os.sched_getaffinity(0))
half = len(cpus) // 2
print(",".join(map(str, cpus[:half])) or "-", ",".join(map(str, cpus[half:])))')
system_amd64=(ctest --preset tests -L system -V)
system_arm64=(ctest --test-dir build-arm64 -L system -V --output-on-failure)
rc=0
if [ "$jobs" -ge 6 ]; then
  taskset -c "$first_half" "${system_amd64[@]}" >"$logs/system-amd64.log" 2>&1 &
  amd64=$!
  taskset -c "$second_half" "${system_arm64[@]}" >"$logs/system-arm64.log" 2>&1 &
  arm64=$!
  wait $amd64 || rc=1
  wait $arm64 || rc=1
else
  "${system_amd64[@]}" >"$logs/system-amd64.log" 2>&1 || rc=1
  "${system_arm64[@]}" >"$logs/system-arm64.log" 2>&1 || rc=1
fi
cat "$logs/system-amd64.log" "$logs/system-arm64.log"
exit $rc
