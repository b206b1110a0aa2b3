#!/usr/bin/python3
"""Times one GetMemoryUsage call through the guest agent's twin against `ps -eo pid,comm,rss`
on the same machine, in one run, and prints the ratio. Goal: the call costs no more than ps.

Usage: bench/guest-agent/memory_usage_vs_ps.py [BUILD_DIR] [--rounds N]
Build first (scripts/build); BUILD_DIR defaults to ./build."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--rounds", type=int, default=50)
options = parser.parse_args()

build = os.path.abspath(options.build)
sys.path.insert(0, os.path.join(build, "protocol", "python"))
import grpc  # noqa: E402
from google.protobuf import empty_pb2  # noqa: E402
import vm_agent_pb2 as pb  # noqa: E402

twin_binary = os.path.join(build, "guest-agent", "NorvoVeskGuestAgentUnix")
folder = tempfile.mkdtemp(prefix="norvo-bench-")
socket_path = os.path.join(folder, "agent.sock")
twin = subprocess.Popen([twin_binary, socket_path], stderr=subprocess.DEVNULL)
try:
    deadline = time.monotonic() + 10
    while not os.path.exists(socket_path):
        if time.monotonic() > deadline or twin.poll() is not None:
            sys.exit("the twin did not start")
        time.sleep(0.01)
    channel = grpc.insecure_channel("unix:" + socket_path)
    get_memory_usage = channel.unary_unary("/VMAgent/GetMemoryUsage",
                                           request_serializer=empty_pb2.Empty.SerializeToString,
                                           response_deserializer=pb.GetMemoryUsageResponse.FromString)
    get_memory_usage(empty_pb2.Empty(), timeout=30)  # connect and warm up

    def timed(action):
        samples = []
        for _ in range(options.rounds):
            start = time.perf_counter()
            result = action()
            samples.append(time.perf_counter() - start)
        return statistics.median(samples), result

    agent_seconds, answer = timed(lambda: get_memory_usage(empty_pb2.Empty(), timeout=30))
    ps_seconds, listing = timed(lambda: subprocess.run(["ps", "-eo", "pid,comm,rss"], check=True,
                                                       capture_output=True).stdout)
    channel.close()
finally:
    twin.terminate()
    twin.wait(timeout=20)
    shutil.rmtree(folder, ignore_errors=True)

print(f"processes: agent {len(answer.processes)}, ps {len(listing.splitlines()) - 1}")
print(f"GetMemoryUsage through the twin: {agent_seconds * 1000:.3f} ms (median of {options.rounds})")
print(f"ps -eo pid,comm,rss:             {ps_seconds * 1000:.3f} ms (median of {options.rounds})")
print(f"ratio agent / ps: {agent_seconds / ps_seconds:.2f} (goal: at most 1.00)")
