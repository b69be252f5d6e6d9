#!/usr/bin/env bash
# Builds everything and runs every test: the fuzz targets for a bounded
# number of inputs, then the tests once plain and once with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_packages cmake g++ make libgtest-dev faketime sigrok-cli util-linux libc-bin time \
  coreutils clang libclang-rt-14-dev

jobs=$(nproc)
bash scripts/fuzz.sh 20000

cmake -S . -B build -DBUILD_TESTING=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DBUILD_TESTING=ON -DQV_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
