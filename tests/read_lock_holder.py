#!/usr/bin/env python3
"""Holds a read lock on a file from a read-only handle, as any reader could.

Usage: read_lock_holder.py PATH KIND WHEN
KIND: ofd (the open file's, whole file), posix (the process's, whole file),
ofd-byte (one byte), posix-far (one byte at 2^40), lockf (lockf(3)).
WHEN: now, or grown (the moment the file grows past its size at the start,
waiting for the lock as long as a writer holds it). Prints "ready" once it
watches the size (grown), "held" once the lock is had, then holds it until
killed.
"""
import fcntl
import os
import struct
import sys
import time

KINDS = {  # command, start, length
    "ofd": (fcntl.F_OFD_SETLKW, 0, 0),
    "posix": (fcntl.F_SETLKW, 0, 0),
    "ofd-byte": (fcntl.F_OFD_SETLKW, 0, 1),
    "posix-far": (fcntl.F_SETLKW, 1 << 40, 1),
}


def main():
    path, kind, when = sys.argv[1:4]
    fd = os.open(path, os.O_RDONLY)
    if when == "grown":
        size = os.fstat(fd).st_size
        print("ready", flush=True)
        while os.fstat(fd).st_size == size:
            time.sleep(0.0005)
    if kind == "lockf":
        fcntl.lockf(fd, fcntl.LOCK_SH)  # F_SETLKW with a read lock
    else:
        command, start, length = KINDS[kind]
        # struct flock: type, whence, start, len, pid (0 for an OFD lock)
        fcntl.fcntl(fd, command, struct.pack("hhqqi", fcntl.F_RDLCK, os.SEEK_SET, start, length, 0))
    print("held", flush=True)
    time.sleep(600)


main()
