#!/usr/bin/env bash
# Runs a command where arm64 programs run as if native: in a user namespace
# of its own (all of root's ids mapped, so that the command can still play
# other users and own files as them) with its own binfmt_misc, where the
# kernel gives each namespace one (Linux 6.7 and later), and
# qemu-aarch64-static registered there. Nothing is registered on the
# machine itself.
# Usage: scripts/arm64_namespace.sh CMD [ARG...]   (as root)
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "arm64_namespace.sh maps root's ids: run it as root" >&2; exit 1; }
[ -x /usr/bin/qemu-aarch64-static ] || { echo "arm64_namespace.sh: qemu-user-static is not installed" >&2; exit 1; }
register=$(mktemp)
trap 'rm -f "$register"' EXIT
# The ELF header of an arm64 program; the kernel reads the \x escapes. F:
# the emulator is opened now, so that it also runs inside chroots.
printf '%s\n' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' >"$register"
# shellcheck disable=SC2016 # expanded inside the namespace
unshare --user --mount bash -c '
  while [ -z "$(cat /proc/self/uid_map)" ]; do sleep 0.02; done
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    { echo "FAIL: this kernel gives a user namespace no binfmt_misc of its own" >&2; exit 1; }
  cat "$1" >/proc/sys/fs/binfmt_misc/register
  shift
  exec "$@"' \
  sh "$register" "$@" &
ns=$!
for _ in $(seq 250); do
  [ "$(readlink /proc/$ns/ns/user 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ] && break
  sleep 0.02
done
echo "0 0 65536" >/proc/$ns/uid_map
echo "0 0 65536" >/proc/$ns/gid_map
wait $ns
