#!/usr/bin/env python3
"""Feeds a logger run a sample stream through a pseudo terminal.

Usage: tty_stream.py QV-RS DATA_DIR [END]
The bytes are 0x13 (high) and 0x03 (low), which a terminal in cooked mode
would take as XOFF and as Ctrl-C; in raw mode every one reaches the logger.
END is how the run ends: "done" (all samples sent, the default), "break"
(a Ctrl-C halfway) or "term" (a SIGTERM halfway).
Prints the run's exit code, then whether the terminal got its settings back.
"""
import os
import signal
import subprocess
import sys
import termios
import time

qvrs, data = sys.argv[1], sys.argv[2]
end = sys.argv[3] if len(sys.argv) > 3 else "done"
master, slave = os.openpty()
name = os.ttyname(slave)
before = termios.tcgetattr(slave)
env = dict(os.environ, QVSENSOR="stream:" + name, QVPFAD=data, LC_ALL="C")
run = subprocess.Popen([qvrs], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       start_new_session=True)
if not os.isatty(slave):
    sys.exit("tty_stream: the pseudo terminal is no terminal")
# Until the run has put the terminal in raw mode; a busy machine may take
# its time, but samples sent before would be read as cooked input.
for _ in range(3000):
    if not termios.tcgetattr(slave)[3] & termios.ICANON:
        break
    time.sleep(0.01)
else:
    run.kill()
    sys.exit("tty_stream: the run never put the terminal in raw mode")
reading = bytes([0x13]) * 50000 + bytes([0x03]) * 50000


def send(readings):
    for _ in range(readings):
        view = memoryview(reading)
        while view:
            view = view[os.write(master, view):]


send(2)
if end == "break":
    run.send_signal(signal.SIGINT)
elif end == "term":
    run.send_signal(signal.SIGTERM)
else:
    send(3)
code = run.wait(timeout=60)
print(code)
print("restored" if termios.tcgetattr(slave) == before else "changed")
