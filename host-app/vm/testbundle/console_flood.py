"""The test guest's console flood: once a file named "<control file>-go" exists, writes console
lines at up to the rate in the control file ("<seconds> <megabytes per second>") for that long,
as fast as the console takes them, then, after a pause of 1.5 s, one last line with what it wrote."""

import os
import sys
import time

control = sys.argv[1]
with open(control, encoding="ascii") as settings:
    seconds, megabytes_per_second = (float(value) for value in settings.read().split())
while not os.path.exists(control + "-go"):
    time.sleep(0.02)

line = (b"[ 4242.424242] \x1b[1;31mnorvo-flood\x1b[0m: console flood line, kernel and service "
        b"messages as a guest that has gone wrong writes them without end ....................\n")
block = line * (65536 // len(line))
rate = megabytes_per_second * 1000 * 1000
start = time.monotonic()
written = 0
while True:
    elapsed = time.monotonic() - start
    if elapsed >= seconds:
        break
    if written > rate * elapsed:
        time.sleep(0.001)
        continue
    written += os.write(1, block)
time.sleep(1.5)
os.write(1, f"Console flood done: {written} bytes in {elapsed:.1f} s\n".encode())
