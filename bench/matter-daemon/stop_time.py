#!/usr/bin/python3
"""Time from SIGINT to exit of norvo-matterd with a peer connected mid-frame, against the RPC
test server stopped the same way in the same run (transport only, no Matter stack); prints both
medians and their ratio. The daemon's goal is to be gone within about a second.

Usage: bench/matter-daemon/stop_time.py [rounds]   (after a build: scripts/build)
"""

import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DAEMON = os.path.join(ROOT, "build", "matter-daemon", "norvo-matterd")
BASELINE = os.path.join(ROOT, "build", "matter-daemon", "rpc", "rpc-test-server")


def stop_seconds(program, folder):
    """Starts `program` on a socket in `folder`, connects, sends half a frame, sends SIGINT and
    returns the seconds until it has exited."""
    path = os.path.join(folder, "bench.sock")
    process = subprocess.Popen([program, path], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=folder))
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    deadline = time.monotonic() + 10
    while True:
        try:
            peer.connect(path)
            break
        except OSError:
            if time.monotonic() > deadline:
                process.kill()
                raise
            time.sleep(0.005)
    peer.sendall(b"\x0a\x08\x01\x10")
    time.sleep(0.05)
    start = time.monotonic()
    process.send_signal(signal.SIGINT)
    status = process.wait(timeout=30)
    elapsed = time.monotonic() - start
    peer.close()
    if status != 0:
        raise RuntimeError("%s exited with %d" % (program, status))
    return elapsed


def main(argv):
    rounds = int(argv[0]) if argv else 20
    with tempfile.TemporaryDirectory(prefix="norvo-stop-bench-") as folder:
        daemon = [stop_seconds(DAEMON, folder) for _ in range(rounds)]
        baseline = [stop_seconds(BASELINE, folder) for _ in range(rounds)]
    daemon_median = statistics.median(daemon)
    baseline_median = statistics.median(baseline)
    print("norvo-matterd stop: median %.1f ms, max %.1f ms (goal: about 1000 ms)"
          % (daemon_median * 1000, max(daemon) * 1000))
    print("rpc-test-server stop: median %.1f ms" % (baseline_median * 1000))
    print("ratio daemon/baseline: %.2f" % (daemon_median / baseline_median))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
