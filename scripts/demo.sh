#!/usr/bin/env bash
# Builds the logger and runs it once on the simulated sensor (21.5 degrees),
# writing into data/ inside the checkout, then shows the files it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_packages cmake g++ make libc-bin

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target QV-RS >/dev/null
mkdir -p data
QVSENSOR=sim:21.5 QVPFAD="$PWD/data" build-release/QV-RS
echo
ls -l data
for f in data/QV-RS.LOG data/QV-DATM.DAT data/QV-ZEIT.DAT data/QV-WERT.DAT; do
  echo "--- $f"
  iconv -f IBM437 -t UTF-8 "$f" | tr -d '\r'
  echo
done
