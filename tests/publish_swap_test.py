#!/usr/bin/env python3
"""The metrics hook's root step against the account that owns the metrics
directory's parent: it swaps the directory for its own the moment a file is
made in it, with links at every name to a root-only file. No byte may reach
that file, and its mode must stay.

Usage: python3 -m pytest publish_swap_test.py --publish=PATH/TO/qv-rs-publish
Runs as root; the other account is played with setpriv.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import sys

import pytest

import e2e

NOBODY = 65534
IN_CREATE = 0x100
TRIES = 100


def attack(textfile, secret):
    """As the other account: once a file appears in textfile, put a
    directory of its own at textfile's name, with links to secret at that
    file's name and at the metrics' name."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(0)
    if fd < 0 or libc.inotify_add_watch(fd, textfile.encode(), IN_CREATE) < 0:
        sys.exit(f"attack: no watch on {textfile}: errno {ctypes.get_errno()}")
    print("armed", flush=True)
    data = os.read(fd, 4096)
    _, _, _, n = struct.unpack_from("iIII", data)
    name = data[16:16 + n].rstrip(b"\0").decode()
    os.rename(textfile, textfile + ".real")
    os.mkdir(textfile)
    for link in (name, "qv_rs.prom"):
        os.symlink(secret, os.path.join(textfile, link))
    print("swapped", name, flush=True)


class Swap:
    """The other account's parent directory, the metrics directory within
    it, a root-only file and a stage of the service's user."""

    def __init__(self, top, publish):
        self.top, self.program = top, publish
        self.parent = os.path.join(top, "prometheus")  # the other account's
        os.mkdir(self.parent)
        os.chown(self.parent, NOBODY, NOBODY)
        self.textfile = os.path.join(self.parent, "node-exporter")
        self.secret = os.path.join(top, "secret")
        with open(self.secret, "wb") as f:
            f.write(b"root only")
        os.chmod(self.secret, 0o600)
        self.stage = os.path.join(top, "snapshots")
        with open(self.stage, "wb") as f:
            f.write(b"05.03.2026\n09:07:02\n23.45\n1772701622\n")
        os.chown(self.stage, NOBODY, NOBODY)

    def publish(self):
        state = os.path.join(self.top, "state")
        os.makedirs(state, exist_ok=True)
        env = dict(os.environ, QV_PROM_DIR=self.textfile, QV_PROM_STAGE=self.stage,
                   QV_PROM_USER="nobody", QV_PROM_STATE=state, EXIT_STATUS="0")
        return subprocess.run([self.program], env=env, capture_output=True, text=True, timeout=30)

    def secret_kept(self):
        with open(self.secret, "rb") as f:
            return f.read() == b"root only" and os.stat(self.secret).st_mode & 0o7777 == 0o600

    def fresh_textfile(self):
        for d in (self.textfile, self.textfile + ".real"):
            if os.path.lexists(d):
                shutil.rmtree(d)
        os.mkdir(self.textfile)
        os.chmod(self.textfile, 0o755)


@pytest.fixture
def swap(work, publish, nobody):
    return Swap(work, publish)


def test_the_directory_swapped_mid_run(swap, nobody):
    swapped = 0
    for _ in range(TRIES):
        swap.fresh_textfile()
        attacker = subprocess.Popen(nobody + [sys.executable, __file__, "attack", swap.textfile, swap.secret],
                                    stdout=subprocess.PIPE, text=True)
        if attacker.stdout.readline() != "armed\n":
            e2e.fixture_failed("the attacker's watch was not set")
        r = swap.publish()
        said, _ = attacker.communicate(timeout=30)
        assert r.returncode == 0, r.stderr
        assert swap.secret_kept()
        if said.startswith("swapped"):
            swapped += 1
            # The metrics went into the directory that was opened.
            with open(os.path.join(swap.textfile + ".real", "qv_rs.prom")) as f:
                assert "qv_rs_temperature_celsius 23.45\n" in f.read()
    if swapped != TRIES:
        e2e.fixture_failed(f"the directory was swapped in {swapped} of {TRIES} tries")


def test_a_directory_of_another_account_is_refused(swap, nobody):
    swap.fresh_textfile()
    os.rmdir(swap.textfile)
    subprocess.run(nobody + ["sh", "-c", 'mkdir "$1" && ln -s "$2" "$1/qv_rs.prom"', "sh",
                             swap.textfile, swap.secret], check=True)
    r = swap.publish()
    assert r.returncode == 0
    assert "abgelehnt: nicht root allein beschreibbar, nichts geschrieben" in r.stderr
    assert swap.secret_kept()
    assert os.listdir(swap.textfile) == ["qv_rs.prom"]


if __name__ == "__main__":
    if sys.argv[1:2] == ["attack"]:
        attack(sys.argv[2], sys.argv[3])
        sys.exit(0)
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
