#!/usr/bin/env bash
# Builds the programs and tests for arm64 and runs them under qemu-user:
# in a user namespace of its own (all of root's ids mapped, so the tests
# can still play other users) with its own binfmt_misc, where the kernel
# gives each namespace one (Linux 6.7 and later), qemu-aarch64-static runs
# every arm64 program; nothing is registered on the machine itself. Then
# both builds run a table of logger and converter cases, which must give
# the same bytes.
# Usage: scripts/arm64_tests.sh [CTEST ARGUMENTS]   (as root, after the
# host's build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need_packages.sh
[ "$(id -u)" -eq 0 ] || { echo "arm64_tests.sh maps root's ids: run it as root"; exit 1; }
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
  apt-get -o DPkg::Lock::Timeout=600 update -q
fi
need_packages crossbuild-essential-arm64 qemu-user-static libc6:arm64 libstdc++6:arm64 \
  libgcc-s1:arm64 libgtest-dev:arm64 libfaketime:arm64
cmake --preset tests-arm64 >/dev/null
cmake --build build-arm64 -j "$(nproc)"
register=$(mktemp)
trap 'rm -f "$register"' EXIT
# The ELF header of an arm64 program; the kernel reads the \x escapes.
printf '%s\n' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' >"$register"
# shellcheck disable=SC2016 # expanded inside the namespace
unshare --user --mount bash -c '
  while [ -z "$(cat /proc/self/uid_map)" ]; do sleep 0.02; done
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    { echo "FAIL: this kernel gives a user namespace no binfmt_misc of its own"; exit 1; }
  cat "$1" >/proc/sys/fs/binfmt_misc/register
  shift
  [ "$(file -b build-arm64/QV-RS | cut -d, -f2)" = " ARM aarch64" ] && build-arm64/QV-RS --version >/dev/null ||
    { echo "FAIL: the arm64 logger does not run here"; exit 1; }
  export QV_EMULATED=1  # the memory the tests measure includes the emulator
  ctest --test-dir build-arm64 -LE "system|consumers" -j "$(nproc)" --output-on-failure "$@"
  rc=$?
  bash tests/cross_compare.sh build build-arm64 "$(c++ -print-multiarch)" aarch64-linux-gnu || rc=1
  exit $rc' \
  sh "$register" "$@" &
ns=$!
for _ in $(seq 250); do
  [ "$(readlink /proc/$ns/ns/user 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ] && break
  sleep 0.02
done
echo "0 0 65536" >/proc/$ns/uid_map
echo "0 0 65536" >/proc/$ns/gid_map
wait $ns
