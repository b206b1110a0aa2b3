#!/usr/bin/python3
"""Size on disk of the shipped guest agent and its resident memory while idle: starts
build/guest-agent/NorvoVeskGuestAgent (vsock port 50051), waits for its start line and a short
settling time, reads VmRSS from /proc and stops it. Goals: at most 10 MB each.

Usage: bench/guest-agent/agent_footprint.py [BUILD_DIR] [--settle SECONDS]
Uses the build as it is (scripts/build); BUILD_DIR defaults to ./build. Port 50051 must be free."""

import argparse
import os
import subprocess
import sys
import time

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--settle", type=float, default=2.0)
options = parser.parse_args()

MB = 1_000_000
GOAL_BYTES = 10 * MB
daemon_binary = os.path.join(os.path.abspath(options.build), "guest-agent", "NorvoVeskGuestAgent")


def status_field(pid, key):
    with open(f"/proc/{pid}/status", encoding="utf-8") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


size = os.path.getsize(daemon_binary)
daemon = subprocess.Popen([daemon_binary], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
try:
    start_line = daemon.stderr.readline()
    if "Starting gRPC server" not in start_line:
        sys.exit(f"the agent did not start: {start_line.strip()}")
    time.sleep(options.settle)
    if daemon.poll() is not None:
        sys.exit(f"the agent stopped with status {daemon.returncode}")
    rss = status_field(daemon.pid, "VmRSS")
    peak = status_field(daemon.pid, "VmHWM")
finally:
    daemon.terminate()
    daemon.wait(timeout=20)

print(f"NorvoVeskGuestAgent on disk: {size / MB:6.2f} MB  (goal: at most 10 MB)")
print(f"idle resident memory:        {rss / MB:6.2f} MB, peak {peak / MB:.2f} MB  (goal: at most 10 MB)")
sys.exit(0 if size <= GOAL_BYTES and rss <= GOAL_BYTES else 1)
