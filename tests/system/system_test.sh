#!/usr/bin/env bash
# The package's whole life on a booted Debian 12 with systemd: builds (or
# takes from the cache) an image of Debian packages for ARCH, makes the
# package of BUILD_DIR, one of a higher version and, for amd64, the last
# one before the writers' lock file (for the upgrade from it), boots the
# image under QEMU's emulation and runs guest_test.py inside. amd64's
# machine has a UART standing in for the game port and a USB serial
# adapter; arm64's is QEMU's virt board with a 16550 on PCI. The README's
# recipes go in as pasted. Then the host's promtool checks the metrics the
# guest served and runs the shipped alert rules on them.
# Usage: system_test.sh ARCH BUILD_DIR SQUARE_WAVE WAVE_READER
#   (ARCH amd64 or arm64; BUILD_DIR, SQUARE_WAVE and WAVE_READER of it)
#   QV_SYSTEM_CACHE  where images are kept (default /var/cache/qv-rs-system-test)
#   QV_GUEST_TEST    another program to run inside instead of guest_test.py
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
arch=$1
build=$(realpath "$2")
wave=$(realpath "$3")
reader=$(realpath "$4")
case $arch in
  amd64) qemu="qemu-system-x86_64" ;;
  arm64) qemu="qemu-system-aarch64" ;;
  *) echo "FAIL: no system test for $arch"; exit 1 ;;
esac
cache=${QV_SYSTEM_CACHE:-/var/cache/qv-rs-system-test}
work=$(mktemp -d /tmp/qv-system.XXXXXX)
trap '[ -n "${machine:-}" ] && kill "$machine" 2>/dev/null; [ -n "${pty_holder:-}" ] && kill "$pty_holder" 2>/dev/null; rm -rf "$work"' EXIT

for tool in "$qemu" mmdebstrap mke2fs cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
started=$(date +%s)
image=$(bash "$here/image.sh" "$cache" "$arch") || { echo "FAIL: the image could not be built"; exit 1; }
echo "image: $image ($(($(date +%s) - started)) s)"

share=$work/share
mkdir -p "$share/v1" "$share/v2"
version=$(cat "$top/VERSION")
(cd "$share/v1" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) &&
  (cd "$share/v2" && cpack -G DEB --config "$build/CPackConfig.cmake" -D CPACK_PACKAGE_VERSION="$version.1" >/dev/null) ||
  { echo "FAIL: cpack"; exit 1; }
# The package users have before the writers' lock file, built from its
# commit once and kept beside the images.
before_lock=6cf8fc4
old=$cache/old-$before_lock
mkdir -p "$share/v0"
if [ "$arch" = amd64 ] && ! ls "$old"/qv-rs_*.deb >/dev/null 2>&1; then
  src=$work/old-src
  mkdir -p "$src" && git -C "$top" archive "$before_lock" | tar -x -C "$src" &&
    cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build "$src/build" -j "$(nproc)" >/dev/null &&
    mkdir -p "$old.tmp" && (cd "$old.tmp" && cpack -G DEB --config "$src/build/CPackConfig.cmake" >/dev/null) &&
    rm -rf "$old" && mv "$old.tmp" "$old" ||
    { echo "FAIL: the package of $before_lock (before the lock file) could not be built"; exit 1; }
fi
[ "$arch" = amd64 ] && cp "$old"/qv-rs_*.deb "$share/v0/"
# The test inside: guest_test.py, or any program named (its first line says
# how it runs).
install -m 755 "${QV_GUEST_TEST:-$here/guest_test.py}" "$share/guest-test"
cp "$top/tests/data_directory_test.py" "$wave" "$reader" "$share/"
# Each README block that follows a line <!-- recipe: NAME --> becomes recipe-NAME.sh.
awk -v dir="$share" '
  /^<!-- recipe: [a-z]+ -->$/ { name = $3; file = dir "/recipe-" name ".sh"; inblock = 0; next }
  name != "" && /^    / { print substr($0, 5) > file; inblock = 1; next }
  name != "" && inblock && !/^    / { close(file); name = "" }
' "$top/README.md"
for r in manual utc timer cron sqlite plot serial gpio instances archive; do
  [ -s "$share/recipe-$r.sh" ] || { echo "FAIL: the README has no recipe '$r'"; exit 1; }
done

# amd64: the UART at 0x1fb comes first and is ttyS0 inside: the console
# must stay off it (ttyS1 is QEMU's console port at 0x3f8), or its writes
# would stall on the test's modem lines. The emulated CPUs' time stamp
# counters follow the host's clock, but the kernel finds them out of step
# and would read the time from the emulated HPET, slowly: tsc=reliable
# keeps the wave's clock reads cheap.
# arm64: the console is the board's own UART (ttyAMA0), the 16550 on PCI is
# ttyS0. The board's GPIO controller (PL061), which nothing outside can
# drive, stays unregistered, so that the simulated chip is gpiochip0 as on
# the PC. pauth-impdef: the emulated CPU's pointer signing by a cheap
# function instead of QARMA, which would take most of the emulation's time.
# Both: the second CPU is the square wave's alone.
#
# QEMU runs before the host's other work (nice -19) and names its threads,
# so that the wave's CPU can be found (below). A busy host still slows the
# emulation down: the time limit is for a machine that hangs, not for a
# slow one.
# shellcheck disable=SC2054 # QEMU's options are lists with commas
common=(-name qv-test,debug-threads=on -accel tcg,thread=multi -smp 2 -m 1024 -nographic -no-reboot
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
  -drive "file=$image/root.img,format=raw,if=virtio,cache=unsafe" -snapshot
  -virtfs "local,path=$share,mount_tag=hostshare,security_model=passthrough,id=hs" -nic none
  -serial mon:stdio -chardev null,id=gp)
# shellcheck disable=SC2054
if [ "$arch" = amd64 ]; then
  machine_args=(-cpu max
    -append "root=/dev/vda rw console=ttyS1,115200 panic=-1 isolcpus=1 tsc=reliable clocksource=tsc"
    -device isa-serial,index=1,iobase=0x1fb,chardev=gp
    -device qemu-xhci,id=xhci -chardev pty,id=usbser -device usb-serial,bus=xhci.0,chardev=usbser)
  limit=1000
else
  machine_args=(-M virt -cpu max,pauth-impdef=on
    -append "root=/dev/vda rw console=ttyAMA0 panic=-1 isolcpus=1 initcall_blacklist=pl061_gpio_driver_init"
    -device pci-serial,chardev=gp)
  limit=900 # twice the longest run seen with every host CPU busy (449 s)
fi
echo "boot: $(date +%T), the emulated $arch machine at niceness $(nice -n -19 nice 2>/dev/null)"
timeout "$limit" nice -n -19 "$qemu" "${common[@]}" "${machine_args[@]}" </dev/null >"$work/console.log" 2>&1 &
machine=$!
if [ "$arch" = amd64 ]; then
  # QEMU attaches the USB serial adapter once its pty has an other end:
  # the host holds it open (its modem lines then read as on).
  for _ in $(seq 200); do
    pts=$(sed -n 's/.*char device redirected to \(\/dev\/pts\/[0-9]*\) (label usbser).*/\1/p' "$work/console.log")
    [ -n "$pts" ] && break
    sleep 0.1
  done
  [ -n "$pts" ] || { echo "FAIL: QEMU named no pty for the USB serial adapter"; exit 1; }
  sleep 100000 <>"$pts" >&0 &
  pty_holder=$!
fi
# The CPU that draws the wave runs before everything else on the host (a
# real-time priority): under load the host otherwise takes it away for
# milliseconds while the sampling CPU runs on, and the wave stands still
# (seen: a reader of the wave alone got -57 to 137 degrees for 21.5). On a
# host of three CPUs or fewer, where a spinning real-time thread would
# crowd out the rest, it stays at nice -19 with the others.
boosted=""
if [ "$(nproc)" -gt 3 ]; then
  for _ in $(seq 300); do
    emulator=$(pgrep -P "$machine" -x "${qemu:0:15}")
    wave_cpu=$(grep -lx "CPU 1/TCG" /proc/"${emulator:-none}"/task/*/comm 2>/dev/null)
    [ -n "$wave_cpu" ] && break
    sleep 0.1
  done
  wave_cpu=${wave_cpu%/comm}
  [ -n "$wave_cpu" ] && chrt -f -p 1 "${wave_cpu##*/}" && boosted="the wave's CPU (thread ${wave_cpu##*/}) at SCHED_FIFO 1"
fi
echo "real-time priority: ${boosted:-none}"
wait "$machine"
status=$?
echo "stopped: $(date +%T), $(($(date +%s) - started)) s in all"
if [ ! -f "$share/rc" ]; then
  echo "FAIL: the test did not finish inside the machine (qemu exit $status); its console:"
  tail -40 "$work/console.log"
  [ -f "$share/result.txt" ] && { echo "--- what it wrote:"; cat "$share/result.txt"; }
  exit 1
fi
cat "$share/result.txt"
rc=$(cat "$share/rc")
# The shipped alert rules on what the guest's runs published, with the
# host's promtool.
if [ -z "${QV_GUEST_TEST:-}" ]; then
  /usr/bin/python3 "$here/alerts_from_guest.py" "$share" "$top/packaging/prometheus/qv-rs-alerts.yml" || rc=1
fi
exit "$rc"
