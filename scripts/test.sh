#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded
# number of inputs, then the tests once plain and once with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_packages cmake g++ make libgtest-dev faketime sigrok-cli util-linux libc-bin time \
  coreutils clang libclang-rt-14-dev mandoc man-db lintian file dpkg-dev systemd \
  gnuplot-nox sqlite3 prometheus-node-exporter curl

jobs=$(nproc)
bash scripts/fuzz.sh 100000

cmake --preset tests
cmake --build --preset tests -j "$jobs"
ctest --preset tests -j "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
