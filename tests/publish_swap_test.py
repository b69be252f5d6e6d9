#!/usr/bin/env python3
"""The metrics hook's root step against the account that owns the metrics
directory's parent: it swaps the directory for its own the moment a file is
made in it, with links at every name to a root-only file. No byte may reach
that file, and its mode must stay.

Usage: publish_swap_test.py PATH/TO/qv-rs-publish
Runs as root; the other account is played with setpriv.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PUBLISH = os.environ.get("QV_PUBLISH")  # the program under test, or from the command line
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


class Swap(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="qv-swap.")
        os.chmod(self.top, 0o755)
        self.parent = os.path.join(self.top, "prometheus")  # the other account's
        os.mkdir(self.parent)
        os.chown(self.parent, NOBODY, NOBODY)
        self.textfile = os.path.join(self.parent, "node-exporter")
        self.secret = os.path.join(self.top, "secret")
        with open(self.secret, "wb") as f:
            f.write(b"root only")
        os.chmod(self.secret, 0o600)
        self.stage = os.path.join(self.top, "snapshots")
        with open(self.stage, "wb") as f:
            f.write(b"05.03.2026\n09:07:02\n23.45\n1772701622\n")
        os.chown(self.stage, NOBODY, NOBODY)

    def tearDown(self):
        shutil.rmtree(self.top)

    def publish(self):
        state = os.path.join(self.top, "state")
        os.makedirs(state, exist_ok=True)
        env = dict(os.environ, QV_PROM_DIR=self.textfile, QV_PROM_STAGE=self.stage,
                   QV_PROM_USER="nobody", QV_PROM_STATE=state, EXIT_STATUS="0")
        return subprocess.run([PUBLISH], env=env, capture_output=True, text=True, timeout=30)

    def assertSecretKept(self):
        with open(self.secret, "rb") as f:
            self.assertEqual(f.read(), b"root only")
        self.assertEqual(os.stat(self.secret).st_mode & 0o7777, 0o600)

    def fresh_textfile(self):
        for d in (self.textfile, self.textfile + ".real"):
            if os.path.lexists(d):
                shutil.rmtree(d)
        os.mkdir(self.textfile)
        os.chmod(self.textfile, 0o755)

    def test_the_directory_swapped_mid_run(self):
        swapped = 0
        for _ in range(TRIES):
            self.fresh_textfile()
            attacker = subprocess.Popen(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                 sys.executable, __file__, "attack", self.textfile, self.secret],
                stdout=subprocess.PIPE, text=True)
            self.assertEqual(attacker.stdout.readline(), "armed\n", "fixture: the watch")
            r = self.publish()
            said, _ = attacker.communicate(timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertSecretKept()
            if said.startswith("swapped"):
                swapped += 1
                # The metrics went into the directory that was opened.
                with open(os.path.join(self.textfile + ".real", "qv_rs.prom")) as f:
                    self.assertIn("qv_rs_temperature_celsius 23.45\n", f.read())
        self.assertEqual(swapped, TRIES, "fixture: the directory was swapped in every try")

    def test_a_directory_of_another_account_is_refused(self):
        self.fresh_textfile()
        os.rmdir(self.textfile)
        subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                        "sh", "-c", 'mkdir "$1" && ln -s "$2" "$1/qv_rs.prom"', "sh",
                        self.textfile, self.secret], check=True)
        r = self.publish()
        self.assertEqual(r.returncode, 0)
        self.assertIn("abgelehnt: nicht root allein beschreibbar, nichts geschrieben", r.stderr)
        self.assertSecretKept()
        self.assertEqual(os.listdir(self.textfile), ["qv_rs.prom"])


if __name__ == "__main__":
    if sys.argv[1:2] == ["attack"]:
        attack(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if os.geteuid() != 0:
        sys.exit("publish_swap_test: runs as root, to play the other account")
    PUBLISH = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
