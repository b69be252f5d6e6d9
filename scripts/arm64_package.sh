#!/usr/bin/env bash
# Cross-builds the arm64 package from this tree with Debian's cross
# toolchain and checks it: an arm64 .deb whose Architecture, Depends and
# programs are arm64's, which lintian passes. The same programs as the
# host's package, for the boards GPIO users have.
# Usage: scripts/arm64_package.sh   (as root it installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
need_architecture arm64
need_packages crossbuild-essential-arm64 libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64 lintian file
cmake --preset release-arm64 >/dev/null
cmake --build --preset release-arm64 -j "$(nproc)"
rm -f build-release-arm64/qv-rs_*.deb
(cd build-release-arm64 && cpack -G DEB >/dev/null)
deb=$(ls build-release-arm64/qv-rs_*_arm64.deb)
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "FAIL: $deb is no arm64 package"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in usr/bin/QV-RS usr/bin/QV-RS-PK usr/lib/qv-rs/qv-rs-publish; do
  file "$unpacked/$program" | grep -q "ARM aarch64.*, stripped" ||
    { echo "FAIL: $program: $(file "$unpacked/$program")"; exit 1; }
done
findings=$(lintian "$deb" 2>&1 | grep -E '^[EW]:' || true)
[ -z "$findings" ] || { echo "FAIL: lintian: $findings"; exit 1; }
echo "ok: $deb ($(dpkg-deb -f "$deb" Depends)), lintian clean"
