#!/usr/bin/env python3
"""The package's whole life on a booted Debian 12 with systemd: builds (or
takes from the cache) an image of Debian packages for ARCH, makes the
package of BUILD_DIR, one of a higher version and, for amd64, the last one
before the writers' lock file (for the upgrade from it), boots the image
under QEMU's emulation and runs guest_test.py inside. amd64's machine has a
UART standing in for the game port and a USB serial adapter; arm64's is
QEMU's virt board with a 16550 on PCI. The README's recipes go in as
pasted. While it runs, the host answers the guest's asks for its measured
runs (host_asks.py). Then the host's promtool checks the metrics the guest served and
runs the shipped alert rules on them.

The machine fits the CPUs this run may use (its affinity mask, as
taskset sets it): how many CPUs it has, whether the wave's CPU runs at a
real-time priority and how fast the waves go. A test that writes no line
for STALL seconds fails, naming its case; the whole boot may take a
multiple of what the boot to the first case took.

Usage: system_test.py ARCH BUILD_DIR SQUARE_WAVE WAVE_READER TWIN_RECORDER
  (ARCH amd64 or arm64; BUILD_DIR and the guest's helpers of it)
  QV_SYSTEM_CACHE  where images are kept (default /var/cache/qv-rs-system-test)
  QV_GUEST_TEST    another program to run inside instead of guest_test.py
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from host_asks import HostAsks
from progress import Progress, watch

HERE = os.path.dirname(os.path.realpath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
QEMU = {"amd64": "qemu-system-x86_64", "arm64": "qemu-system-aarch64"}
# The package users have before the writers' lock file, built from its
# commit once and kept beside the images.
BEFORE_LOCK = "6cf8fc4"
RECIPES = ("manual", "utc", "timer", "cron", "sqlite", "plot", "serialprobe", "serial", "gpio", "gpiodropin",
           "analyzerdemo", "analyzer", "analyzertimer", "instances", "archive")


def usable_cpus():
    """The CPUs this run may use: its affinity mask, not the machine's count."""
    return len(os.sched_getaffinity(0))


def fit(arch, cpus):
    """How the test machine fits CPUS host CPUs that it has to itself.

    The guest's last CPU draws the waves and nothing else (isolcpus); the
    others run the system and the logger, two of them on six host CPUs or
    more. With two host CPUs or more, the host runs the wave's CPU at a
    real-time priority: one host CPU is then its own, the rest go to the
    others (two machines never share CPUs: test.sh gives each its own, or
    runs them one after the other). The waves then go fast: 4 kHz on the
    game port (a reading of it takes 5 to 7 ms: 20 to 28 periods) and 1 kHz
    on the serial and GPIO lines (a reading 0.1 to 0.15 s: 100 to 150
    periods); seen on two CPUs: within 2 K of the wave in three runs.
    Without the hold (a run confined to one CPU) the wave's CPU waits its
    turn beside the others, and a hold-up spoils a reading wherever an edge
    falls into it (seen: 39.61 and 36.66 for 21.5 on the game port at 1
    kHz): the waves go slower there, 2.5 kHz on the game port (a reading
    holds the ten whole periods a sampled reading needs) and 250 Hz on the
    lines.
    A reading of n whole periods and a part is off by at most d(1 - d)/n of
    duty, for duty d: 10 K at 21.5 degrees for 5 periods, while an inverted
    level reads 55 and a stuck one -9999. The emulated arm64 machine is
    slower in every part: its lines' wave goes at 100 Hz (a reading 0.55 s,
    55 periods) wherever it runs."""
    hold = cpus >= 2
    line = 100 if arch == "arm64" else 1000 if hold else 250
    waves = {"port": 4000 if hold else 2500, "line": line} if arch == "amd64" else {"line": line}
    return {"cpus": 3 if cpus >= 6 else 2, "hold": hold, "waves": waves}


def failed(what):
    print("FAIL: " + what, flush=True)
    sys.exit(1)


def quiet(*cmd, **kw):
    """cmd, its output dropped; True when it succeeds."""
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, **kw).returncode == 0


def packages(build, share, version):
    """This build's package, one of a higher version, and (amd64) the old one."""
    config = os.path.join(build, "CPackConfig.cmake")
    for folder, more in (("v1", []), ("v2", ["-D", f"CPACK_PACKAGE_VERSION={version}.1"])):
        os.makedirs(os.path.join(share, folder))
        if not quiet("cpack", "-G", "DEB", "--config", config, *more, cwd=os.path.join(share, folder)):
            failed("cpack")
    os.makedirs(os.path.join(share, "v0"))


def old_package(cache, work):
    """The package of BEFORE_LOCK, built once into the cache."""
    old = os.path.join(cache, "old-" + BEFORE_LOCK)
    if not glob.glob(old + "/qv-rs_*.deb"):
        src = os.path.join(work, "old-src")
        os.makedirs(src)
        tmp = old + ".tmp"
        ok = (subprocess.run(f"git -C {TOP} archive {BEFORE_LOCK} | tar -x -C {src}", shell=True).returncode == 0
              and quiet("cmake", "-S", src, "-B", src + "/build", "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF")
              and quiet("cmake", "--build", src + "/build", "-j", str(usable_cpus())))
        if ok:
            shutil.rmtree(tmp, ignore_errors=True)
            os.makedirs(tmp)
            ok = quiet("cpack", "-G", "DEB", "--config", src + "/build/CPackConfig.cmake", cwd=tmp)
        if not ok:
            failed(f"the package of {BEFORE_LOCK} (before the lock file) could not be built")
        shutil.rmtree(old, ignore_errors=True)
        os.rename(tmp, old)
    return glob.glob(old + "/qv-rs_*.deb")[0]


def recipes(share):
    """Each README block that follows a line <!-- recipe: NAME --> becomes
    recipe-NAME.sh."""
    name, block = None, []
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        lines = f.read().splitlines() + [""]
    for line in lines:
        found = re.fullmatch(r"<!-- recipe: ([a-z]+) -->", line)
        if found:
            name, block = found.group(1), []
        elif name and line.startswith("    "):
            block.append(line[4:])
        elif name and block:
            with open(os.path.join(share, f"recipe-{name}.sh"), "w") as out:
                out.write("\n".join(block) + "\n")
            name = None
    for name in RECIPES:
        path = os.path.join(share, f"recipe-{name}.sh")
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            failed(f"the README has no recipe '{name}'")


def machine_args(arch, image, share, cpus):
    """QEMU's arguments for a machine of CPUS CPUs.

    amd64: the UART at 0x1fb comes first and is ttyS0 inside: the console
    must stay off it (ttyS1 is QEMU's console port at 0x3f8), or its
    writes would stall on the test's modem lines. The emulated CPUs' time
    stamp counters follow the host's clock, but the kernel finds them out
    of step and would read the time from the emulated HPET, slowly:
    tsc=reliable keeps the wave's clock reads cheap.
    arm64: the console is the board's own UART (ttyAMA0), the 16550 on PCI
    is ttyS0. The board's GPIO controller (PL061), which nothing outside
    can drive, stays unregistered, so that the simulated chip is gpiochip0
    as on the PC. pauth-impdef: the emulated CPU's pointer signing by a
    cheap function instead of QARMA, which would take most of the
    emulation's time.
    Both: the last CPU is the square wave's alone; QEMU names its threads,
    so that the wave's CPU can be found."""
    wave_cpu = cpus - 1
    common = ["-name", "qv-test,debug-threads=on", "-accel", "tcg,thread=multi", "-smp", str(cpus), "-m", "1024",
              "-nographic", "-no-reboot", "-kernel", f"{image}/vmlinuz", "-initrd", f"{image}/initrd.img",
              "-drive", f"file={image}/root.img,format=raw,if=virtio,cache=unsafe", "-snapshot",
              "-virtfs", f"local,path={share},mount_tag=hostshare,security_model=passthrough,id=hs",
              "-nic", "none", "-serial", "mon:stdio", "-chardev", "null,id=gp"]
    if arch == "amd64":
        return common + [
            "-cpu", "max",
            "-append", f"root=/dev/vda rw console=ttyS1,115200 panic=-1 isolcpus={wave_cpu} tsc=reliable "
                       "clocksource=tsc",
            "-device", "isa-serial,index=1,iobase=0x1fb,chardev=gp",
            "-device", "qemu-xhci,id=xhci", "-chardev", "pty,id=usbser", "-device",
            "usb-serial,bus=xhci.0,chardev=usbser"]
    return common + [
        "-M", "virt", "-cpu", "max,pauth-impdef=on",
        "-append", f"root=/dev/vda rw console=ttyAMA0 panic=-1 isolcpus={wave_cpu} "
                   "initcall_blacklist=pl061_gpio_driver_init",
        "-device", "pci-serial,chardev=gp"]


def hold_usb_pty(console, seconds=20):
    """QEMU attaches the USB serial adapter once its pty has an other end:
    the host holds it open (its modem lines then read as on)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(console, errors="replace") as f:
            found = re.search(r"char device redirected to (/dev/pts/\d+) \(label usbser\)", f.read())
        if found:
            return os.open(found.group(1), os.O_RDWR | os.O_NOCTTY)
        time.sleep(0.1)
    failed("QEMU named no pty for the USB serial adapter")


def boost_wave_cpu(machine, qemu, wave_cpu):
    """The CPU that draws the wave runs before everything else on the host
    (a real-time priority): under load the host otherwise takes it away for
    milliseconds while the sampling CPU runs on, and the wave stands still
    (seen: a reader of a 1 kHz wave alone got -57 to 137 degrees for 21.5).
    Only where fit() says so: on a single CPU a spinning real-time thread
    would leave the rest nothing."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        emulators = subprocess.run(["pgrep", "-P", str(machine.pid), "-x", qemu[:15]], capture_output=True,
                                   text=True).stdout.split()
        emulators.append(str(machine.pid))
        for pid in emulators:
            for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
                try:
                    with open(comm) as f:
                        if f.read().strip() == f"CPU {wave_cpu}/TCG":
                            thread = comm.split("/")[4]
                            if quiet("chrt", "-f", "-p", "1", thread):
                                return f"the wave's CPU (thread {thread}) at SCHED_FIFO 1"
                            return "none (chrt refused)"
                except OSError:
                    pass
        time.sleep(0.1)
    return "none (no thread of the wave's CPU found)"


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in QEMU:
        failed("usage: system_test.py amd64|arm64 BUILD_DIR SQUARE_WAVE WAVE_READER TWIN_RECORDER, "
               f"not {sys.argv[1:]}")
    arch, build, *helpers = sys.argv[1], *map(os.path.realpath, sys.argv[2:])
    qemu = QEMU[arch]
    cache = os.environ.get("QV_SYSTEM_CACHE", "/var/cache/qv-rs-system-test")
    for tool in (qemu, "mmdebstrap", "mke2fs", "cpack", "dpkg-deb", "stress-ng", "taskset"):
        if shutil.which(tool) is None:
            failed(f"{tool} is not installed")
    started = time.monotonic()
    made = subprocess.run(["bash", os.path.join(HERE, "image.sh"), cache, arch], stdout=subprocess.PIPE, text=True)
    if made.returncode != 0:
        failed("the image could not be built")
    image = made.stdout.strip()
    print(f"image: {image} ({time.monotonic() - started:.0f} s)", flush=True)

    work = tempfile.mkdtemp(prefix="qv-system.", dir="/tmp")
    machine = holder = asks = None
    try:
        share = os.path.join(work, "share")
        with open(os.path.join(TOP, "VERSION")) as f:
            version = f.read().strip()
        packages(build, share, version)
        if arch == "amd64":
            shutil.copy(old_package(cache, work), os.path.join(share, "v0"))
        # The test inside: guest_test.py, or any program named (its first
        # line says how it runs).
        inside = os.path.join(share, "guest-test")
        shutil.copy(os.environ.get("QV_GUEST_TEST") or os.path.join(HERE, "guest_test.py"), inside)
        os.chmod(inside, 0o755)
        for helper in helpers + [os.path.join(HERE, "reading_judge.py")]:
            shutil.copy(helper, share)
        # The other users' cases run there as pytest does here: the module,
        # its shared helpers and fixtures, and the VERSION they read.
        os.mkdir(os.path.join(share, "tests"))
        for helper in ("data_directory_test.py", "e2e.py", "conftest.py"):
            shutil.copy(os.path.join(TOP, "tests", helper), os.path.join(share, "tests"))
        shutil.copy(os.path.join(TOP, "VERSION"), share)
        recipes(share)

        cpus = usable_cpus()
        machine_fit = fit(arch, cpus)
        # The waves' speeds for the test inside: "NAME HZ" a line.
        waves = machine_fit["waves"]
        with open(os.path.join(share, "waves"), "w") as f:
            f.write("".join(f"{name} {hz}\n" for name, hz in waves.items()))
        args = machine_args(arch, image, share, machine_fit["cpus"])
        console = os.path.join(work, "console.log")
        result = os.path.join(share, "result.txt")
        niceness = subprocess.run("nice -n -19 nice", shell=True, capture_output=True, text=True).stdout.strip()
        print(f"boot: {time.strftime('%T')}, {cpus} usable host CPUs: an emulated {arch} machine of "
              f"{machine_fit['cpus']} CPUs at niceness {niceness}, waves at "
              + ", ".join(f"{hz} Hz ({'the game port' if name == 'port' else 'the serial and GPIO lines'})"
                          for name, hz in waves.items()), flush=True)
        # QEMU runs before the host's other work (nice -19). A busy host
        # still slows the emulation down: the limits tell a machine that
        # hangs from a slow one by the test's progress.
        booted = time.monotonic()
        with open(console, "wb") as log:
            machine = subprocess.Popen(["nice", "-n", "-19", qemu] + args,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        if arch == "amd64":
            holder = hold_usb_pty(console)
        hold = boost_wave_cpu(machine, qemu, machine_fit["cpus"] - 1) if machine_fit["hold"] else "none"
        print(f"real-time priority: {hold}", flush=True)
        asks = HostAsks(share, machine)
        asks.start()
        progress = Progress(result, console)
        stopped = watch(machine, progress, booted)
        if stopped:
            machine.kill()
        status = machine.wait()
        first = f"{progress.first_case:.0f} s" if progress.first_case is not None else "never"
        print(f"stopped: {time.strftime('%T')}, {time.monotonic() - started:.0f} s in all; the boot to the first "
              f"case {first}; the longest silence {progress.longest[0]:.0f} s, in '{progress.longest[1]}'",
              flush=True)
        if stopped or not os.path.exists(os.path.join(share, "rc")):
            print(f"FAIL: {stopped or f'the test did not finish inside the machine (qemu exit {status})'}; "
                  "its console:")
            with open(console, errors="replace") as f:
                print("".join(f.readlines()[-40:]))
            if os.path.exists(result):
                with open(result, errors="replace") as f:
                    print("--- what it wrote:\n" + f.read())
            return 1
        with open(result, errors="replace") as f:
            print(f.read(), flush=True)
        with open(os.path.join(share, "rc")) as f:
            rc = 0 if f.read().strip() == "0" else 1
        # The shipped alert rules on what the guest's runs published, with
        # the host's promtool.
        if not os.environ.get("QV_GUEST_TEST"):
            alerts = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "alerts_from_guest.py"), share,
                                     os.path.join(TOP, "packaging", "prometheus", "qv-rs-alerts.yml")])
            rc = rc or (1 if alerts.returncode else 0)
        return rc
    finally:
        if asks is not None:
            asks.end()
        if machine and machine.poll() is None:
            machine.kill()
            machine.wait()
        if holder is not None:
            os.close(holder)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
