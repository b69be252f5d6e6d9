#!/usr/bin/env bash
# Runs each fuzz target, built by the fuzz preset (clang with libFuzzer).
# Usage: scripts/fuzz.sh [RUNS]   inputs per target (default 20000)
# A long campaign: scripts/fuzz.sh 0 runs each target until it is stopped
# (Ctrl-C) or finds a fault; new inputs go to build-fuzz/corpus/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, nothing fuzzed"
  exit 1
fi
out=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
for target in convert_fuzzer number_text_fuzzer append_fuzzer; do
  corpus=$out/corpus/${target%_fuzzer}
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"${target%_fuzzer}"/* "$corpus"/
  if [ "$runs" = 0 ]; then
    "$out/$target" "$corpus"
  else
    "$out/$target" -runs="$runs" "$corpus" 2>"$out/$target.log" ||
      { tail -40 "$out/$target.log"; echo "fuzz: $target found a fault"; exit 1; }
    echo "fuzz: $target: $(find "$corpus" -maxdepth 1 -type f | wc -l) inputs in its corpus, $runs runs, no fault"
  fi
done
