#!/usr/bin/env bash
# Builds the system test's Debian 12 image from Debian packages, or takes it
# from the cache when one was built from the same recipe and archive state.
# Usage: image.sh CACHE_DIR [ARCH]   prints the directory that holds
#                                    root.img, vmlinuz and initrd.img
# ARCH is amd64 (the default) or arm64. An arm64 image is built in a user
# namespace whose binfmt_misc runs its programs under qemu-user; its
# initramfs would take most of that time to build there, so the image's
# own is never made and a small one is put together here instead.
# The cache key is this file, the architecture, the archive's sources and
# the archive's state (its InRelease files, as the archive serves them now,
# else as the host's apt-get update last saw them): a change of any of them
# builds a new image.
set -euo pipefail
cache=$1
arch=${2:-amd64}
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm
sources=("deb http://deb.debian.org/debian $suite main"
         "deb http://deb.debian.org/debian $suite-updates main"
         "deb http://deb.debian.org/debian-security $suite-security main")
packages=systemd,systemd-sysv,udev,kmod,dbus,linux-image-$arch,procps,adduser,sudo,cron,curl,tzdata,sqlite3,gnuplot-nox,gpiod,sigrok-cli,python3,python3-pytest,strace
case $arch in
  amd64) ;;
  arm64) packages+=,busybox-static ;; # the small initramfs's shell
  *) echo "image: no image for $arch" >&2; exit 1 ;;
esac
# Installed inside the guest by the test, so that it first sees a machine
# without node_exporter.
later=prometheus-node-exporter

# The release files in the order of the sources, whichever way they come:
# the same archive state gives the same key.
archive_state() {
  local line url suite
  for line in "${sources[@]}"; do
    read -r _ url suite _ <<<"$line"
    curl -fsS --max-time 20 "$url/dists/$suite/InRelease" || return 1
  done
}
# The same from apt's lists, which name each file after its source (any
# mirror's host; the path and suite as in the source).
listed_state() {
  local line url suite found
  for line in "${sources[@]}"; do
    read -r _ url suite _ <<<"$line"
    url=${url#*://}
    found=(/var/lib/apt/lists/*_"${url#*/}"_dists_"${suite}"_InRelease)
    [ -f "${found[0]}" ] || return 1
    cat "${found[0]}"
  done
}
state=$(archive_state 2>/dev/null) || state=$(listed_state) ||
  { echo "image: the archive's release files are neither online nor in apt's lists" >&2; exit 1; }
key=$( { cat "$here/image.sh"; printf '%s\n' "$arch" "${sources[@]}" "$state"; } | sha256sum | cut -c1-16)
image=$cache/image-$arch-$key
if [ -f "$image/root.img" ]; then
  echo "$image"
  exit 0
fi

mkdir -p "$cache"
rm -rf "$cache"/image-"$arch"-*.partial
build=$image.partial
mkdir "$build"
rootfs=$build/rootfs
download="mkdir -p \"\$1/root/debs\" && chroot \"\$1\" sh -c 'cd /root/debs && apt-get download -q -o APT::Sandbox::User=root $later' >/dev/null"
if [ "$arch" = amd64 ]; then
  echo "image: building $image (mmdebstrap, about a minute and a half)" >&2
  mmdebstrap --quiet --mode=root --variant=minbase --include="$packages" \
    --customize-hook="$download" "$suite" "$rootfs" "${sources[@]}" >&2
else
  echo "image: building $image (mmdebstrap under qemu-user, about three minutes)" >&2
  # update-initramfs does nothing here. The namespace may mount neither
  # /proc nor /sys in the new system, which no package here needs.
  bash "$here/../../scripts/arm64_namespace.sh" \
    mmdebstrap --quiet --mode=root --arch=arm64 --variant=minbase --include="$packages" \
    --essential-hook='chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs && ln -s /bin/true "$1/usr/sbin/update-initramfs"' \
    --customize-hook="$download" "$suite" "$rootfs" "${sources[@]}" 2>&1 |
    { grep -v -e '^mount: .*/\(proc\|sys\): permission denied\.$' -e 'dmesg(1) may have more information' >&2 || true; }
  [ -x "$rootfs/sbin/init" ] || { echo "image: mmdebstrap made no system" >&2; exit 1; }
fi

# The GPIO simulator, which Debian's kernels lack, for the image's kernel:
# gpio-sim and the interrupt simulator it needs (not built in either) as one
# module from Debian's kernel source. irq_to_desc is not exported to
# modules; generic_handle_irq does the same for this simple handler.
kver=$(basename "$rootfs"/boot/vmlinuz-*); kver=${kver#vmlinuz-}
# The kernel's series ("6.1" of 6.1.0-28-amd64) names its build tools and
# its source package.
series=$(echo "$kver" | cut -d. -f1,2)
kbuild=()
if [ "$arch" = amd64 ]; then
  headers=/usr/src/linux-headers-$kver
  if [ ! -d "$headers" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "linux-headers-$kver" >&2
  fi
else
  # The kernel's arm64 headers are unpacked here, not installed: they
  # would pull in gcc-12:arm64, which cannot sit beside the host's
  # compiler. Their common part and the build tools are the host's.
  common=/usr/src/linux-headers-${kver%-arm64}-common
  if [ ! -d "$common" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
      "linux-headers-${kver%-arm64}-common" "linux-kbuild-$series" >&2
  fi
  (cd "$build" && { apt-get download -q -o APT::Sandbox::User=root "linux-headers-$kver:arm64" >&2 ||
    { apt-get -o DPkg::Lock::Timeout=600 update -q >&2 && apt-get download -q -o APT::Sandbox::User=root "linux-headers-$kver:arm64" >&2; }; }) ||
    { echo "image: no linux-headers-$kver:arm64 in the archive" >&2; exit 1; }
  dpkg-deb -x "$build"/linux-headers-"$kver"_*_arm64.deb "$build/headers"
  headers=$build/headers/usr/src/linux-headers-$kver
  ln -sfn "/usr/lib/linux-kbuild-$series/scripts" "$headers/scripts"
  ln -sfn "/usr/lib/linux-kbuild-$series/tools" "$headers/tools"
  kbuild=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)
fi
source=/usr/src/linux-source-$series.tar.xz
if [ ! -f "$source" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "linux-source-$series" >&2
fi
[ -f "$source" ] || { echo "image: linux-source-$series is not installed" >&2; exit 1; }
module=$build/gpio-sim
mkdir "$module"
echo "image: building gpio-sim for $kver" >&2
tar -xJf "$source" -C "$module" --strip-components=3 --wildcards \
  "linux-source-$series/drivers/gpio/gpio-sim.c" "linux-source-$series/drivers/gpio/gpiolib*.h" \
  "linux-source-$series/kernel/irq/irq_sim.c"
sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$module/irq_sim.c"
grep -q 'generic_handle_irq(irqnum);' "$module/irq_sim.c" || { echo "image: irq_sim.c has changed" >&2; exit 1; }
printf 'obj-m := qv-gpio-sim.o\nqv-gpio-sim-y := gpio-sim.o irq_sim.o\n' >"$module/Kbuild"
make -s -C "$headers" M="$module" "${kbuild[@]}" modules 2>&1 | { grep -v 'Skipping BTF' >&2 || true; }
[ -f "$module/qv-gpio-sim.ko" ] || { echo "image: gpio-sim did not build" >&2; exit 1; }
cp "$module/qv-gpio-sim.ko" "$rootfs/root/"

echo qv-test >"$rootfs/etc/hostname"
echo '/dev/vda / ext4 rw 0 1' >"$rootfs/etc/fstab"
sed -i 's/^root:[^:]*:/root::/' "$rootfs/etc/shadow"  # no password
printf '9p\n9pnet_virtio\n' >"$rootfs/etc/modules-load.d/qv-share.conf"
# The test comes in through the share: it runs once the system is up, its
# output and exit code go back out the same way, then the machine stops.
cat >"$rootfs/usr/local/sbin/qv-system-test" <<'RUNNER'
#!/bin/sh
mkdir -p /mnt/share
mount -t 9p -o trans=virtio,version=9p2000.L hostshare /mnt/share || { systemctl poweroff --no-block; exit 1; }
/mnt/share/guest-test /mnt/share >/mnt/share/result.txt 2>&1
echo $? >/mnt/share/rc
sync
systemctl poweroff --no-block
RUNNER
chmod 755 "$rootfs/usr/local/sbin/qv-system-test"
cat >"$rootfs/etc/systemd/system/qv-system-test.service" <<'UNIT'
[Unit]
Description=QV-RS system test
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/qv-system-test
StandardOutput=journal+console

[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/qv-system-test.service \
  "$rootfs/etc/systemd/system/multi-user.target.wants/qv-system-test.service"

cp "$rootfs"/boot/vmlinuz-* "$build/vmlinuz"
if [ "$arch" = amd64 ]; then
  cp "$rootfs"/boot/initrd.img-* "$build/initrd.img"
else
  # The small initramfs: busybox, the modules that reach the root file
  # system (each after those it needs) and a script that mounts it.
  initrd=$build/initrd
  mkdir -p "$initrd/bin" "$initrd/lib" "$initrd/dev" "$initrd/proc" "$initrd/root"
  cp "$rootfs/bin/busybox" "$initrd/bin/"
  moddir=$rootfs/lib/modules/$kver
  loaded=" "
  for m in crc32c_generic virtio_pci virtio_blk ext4; do
    line=$(grep -E "/$m\.ko:" "$moddir/modules.dep") || { echo "image: no module $m" >&2; exit 1; }
    # the needs modules.dep lists load last one first, as modprobe loads them
    for dep in $(tr ' ' '\n' <<<"${line#*:}" | tac) "${line%%:*}"; do
      [[ $loaded == *" $dep "* ]] && continue
      cp "$moddir/$dep" "$initrd/lib/"
      echo "${dep##*/}" >>"$initrd/modules"
      loaded+="$dep "
    done
  done
  cat >"$initrd/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
for m in $(cat /modules); do insmod "/lib/$m"; done
n=0
while [ ! -b /dev/vda ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
mount -o rw /dev/vda /root || { echo "initramfs: no root file system"; exec sh; }
umount /proc
mount --move /dev /root/dev
exec switch_root /root /sbin/init
INIT
  chmod 755 "$initrd/init"
  (cd "$initrd" && find . | cpio -o -H newc --quiet) | gzip -1 >"$build/initrd.img"
  rm -rf "$initrd"
fi
truncate -s 2G "$build/root.img"
mke2fs -q -t ext4 -d "$rootfs" "$build/root.img"
rm -rf "$rootfs"
mv "$build" "$image"
# Older images are of another recipe or archive state.
find "$cache" -maxdepth 1 -name "image-$arch-*" ! -name "image-$arch-$key" -exec rm -rf {} +
echo "$image"
