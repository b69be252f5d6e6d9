#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each of them.
# Usage: scripts/fuzz.sh [RUNS]   inputs per target (default 20000)
# A long campaign: scripts/fuzz.sh 0 runs each target until it is stopped
# (Ctrl-C) or finds a fault; new inputs go to build-fuzz/corpus/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
cxx=${CXX_FUZZ:-clang++}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found, nothing fuzzed"
  exit 0
fi
out=build-fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Ifuzz/compat -I. -Wall -Wextra)
common=(common/text.cc common/text_file.cc common/number_text.cc common/program.cc
        common/break_signal.cc tests/memory_file_system.cc)
converter=(converter/converter.cc converter/day_extremes.cc converter/log_record.cc)
build() { # build TARGET SOURCES...
  local target=$1
  shift
  "$cxx" "${flags[@]}" "fuzz/$target.cc" "$@" -o "$out/$target"
}
build convert_fuzzer "${common[@]}" "${converter[@]}"
build number_text_fuzzer "${common[@]}" "${converter[@]}"
build append_fuzzer "${common[@]}"
for target in convert_fuzzer number_text_fuzzer append_fuzzer; do
  corpus=$out/corpus/${target%_fuzzer}
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"${target%_fuzzer}"/* "$corpus"/
  if [ "$runs" = 0 ]; then
    "$out/$target" "$corpus"
  else
    "$out/$target" -runs="$runs" "$corpus" 2>"$out/$target.log" ||
      { tail -40 "$out/$target.log"; echo "fuzz: $target found a fault"; exit 1; }
    echo "fuzz: $target: $(grep -c . "$corpus"/* | wc -l) inputs in its corpus, $runs runs, no fault"
  fi
done
