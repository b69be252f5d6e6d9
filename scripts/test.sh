#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded
# number of inputs, the tests once plain and once with AddressSanitizer and
# UndefinedBehaviorSanitizer (but for the recipes in the programs that
# read the exports, which test those programs), cross-builds and checks
# the arm64 package and runs the arm64 tests under qemu-user, then alone
# the system test, which boots the package on an emulated machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_packages cmake g++ make libgtest-dev faketime sigrok-cli util-linux libc-bin time \
  coreutils locales clang libclang-rt-14-dev mandoc man-db lintian file dpkg-dev systemd \
  gnuplot-nox sqlite3 prometheus-node-exporter prometheus curl qemu-system-x86 mmdebstrap e2fsprogs \
  linux-headers-amd64 linux-source-6.1 python3 strace logrotate postgresql python3-pandas libreoffice-calc-nogui

jobs=$(nproc)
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

ctest --preset tests -L system
