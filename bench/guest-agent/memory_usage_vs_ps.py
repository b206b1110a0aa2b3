#!/usr/bin/python3
"""GetMemoryUsage through the guest agent's twin against `ps -eo pid,comm,rss` on the same
machine, with 0, 1000 and 3000 extra sleeping processes. The two sides alternate round by round
(the order swapped every round) and each round gives one ratio agent / ps; the min and median of
the ratios are printed. Then both listings of the extra processes are compared: the agent must
report the same name and resident memory as ps. Goal: at most 0.25 at 3000 extra processes.

Usage: bench/guest-agent/memory_usage_vs_ps.py [BUILD_DIR] [--rounds N] [--extra 0,1000,3000]
Uses the build as it is (scripts/build); BUILD_DIR defaults to ./build."""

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
parser.add_argument("--rounds", type=int, default=30)
parser.add_argument("--extra", default="0,1000,3000", help="extra sleeping processes per step")
options = parser.parse_args()

build = os.path.abspath(options.build)
sys.path.insert(0, os.path.join(build, "protocol", "python"))
import grpc  # noqa: E402
from google.protobuf import empty_pb2  # noqa: E402
import vm_agent_pb2 as pb  # noqa: E402

GOAL_AT = 3000
GOAL = 0.25


def ps_listing():
    return subprocess.run(["ps", "-eo", "pid,comm,rss"], check=True, capture_output=True).stdout


def ps_figures(listing):
    """pid -> (name, resident KiB) from the ps listing."""
    figures = {}
    for line in listing.decode().splitlines()[1:]:
        pid, rest = line.split(None, 1)
        name, rss = rest.rsplit(None, 1)
        figures[int(pid)] = (name.strip(), int(rss))
    return figures


def agent_figures(answer):
    return {process.pid: (process.name, process.rss_bytes // 1024) for process in answer.processes}


def start_sleepers(count):
    sleepers = []
    try:
        for _ in range(count):
            sleepers.append(subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL))
    except OSError:
        stop_sleepers(sleepers)
        raise
    return sleepers


def stop_sleepers(sleepers):
    for sleeper in sleepers:
        sleeper.kill()
    for sleeper in sleepers:
        sleeper.wait()


def timed(action):
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


def measure(get_memory_usage, extra):
    """One step: the ratios of `options.rounds` rounds and the figure comparison."""
    sleepers = start_sleepers(extra)
    try:
        get_memory_usage()  # warm both sides up with the sleepers in place
        ps_listing()
        ratios, agent_times, ps_times = [], [], []
        for round_index in range(options.rounds):
            if round_index % 2 == 0:
                agent_seconds, answer = timed(get_memory_usage)
                ps_seconds, _ = timed(ps_listing)
            else:
                ps_seconds, _ = timed(ps_listing)
                agent_seconds, answer = timed(get_memory_usage)
            ratios.append(agent_seconds / ps_seconds)
            agent_times.append(agent_seconds)
            ps_times.append(ps_seconds)
        agent = agent_figures(get_memory_usage())
        listed = ps_figures(ps_listing())
        mismatched = [s.pid for s in sleepers if agent.get(s.pid) != listed.get(s.pid)]
        return {"processes": len(answer.processes), "ratios": ratios,
                "agent_ms": statistics.median(agent_times) * 1000,
                "ps_ms": statistics.median(ps_times) * 1000, "mismatched": mismatched}
    finally:
        stop_sleepers(sleepers)


twin_binary = os.path.join(build, "guest-agent", "NorvoVeskGuestAgentUnix")
folder = tempfile.mkdtemp(prefix="norvo-bench-")
socket_path = os.path.join(folder, "agent.sock")
twin = subprocess.Popen([twin_binary, socket_path], stderr=subprocess.DEVNULL)
steps = []
try:
    deadline = time.monotonic() + 10
    while not os.path.exists(socket_path):
        if time.monotonic() > deadline or twin.poll() is not None:
            sys.exit("the twin did not start")
        time.sleep(0.01)
    channel = grpc.insecure_channel("unix:" + socket_path)
    call = channel.unary_unary("/VMAgent/GetMemoryUsage",
                               request_serializer=empty_pb2.Empty.SerializeToString,
                               response_deserializer=pb.GetMemoryUsageResponse.FromString)
    get_memory_usage = lambda: call(empty_pb2.Empty(), timeout=60)  # noqa: E731
    for extra in (int(count) for count in options.extra.split(",")):
        steps.append((extra, measure(get_memory_usage, extra)))
    channel.close()
finally:
    twin.terminate()
    twin.wait(timeout=20)
    shutil.rmtree(folder, ignore_errors=True)

print(f"GetMemoryUsage through the twin against ps -eo pid,comm,rss, {options.rounds} rounds each")
for extra, step in steps:
    ratios = step["ratios"]
    goal = f"  (goal: at most {GOAL})" if extra == GOAL_AT else ""
    same = (f"same figures for all {extra} sleepers" if not step["mismatched"]
            else f"DIFFERENT figures for {len(step['mismatched'])} of {extra} sleepers")
    print(f"{extra:5} extra, {step['processes']:5} processes: agent {step['agent_ms']:7.2f} ms, "
          f"ps {step['ps_ms']:7.2f} ms (medians); ratio min {min(ratios):.3f} median "
          f"{statistics.median(ratios):.3f}{goal}; {same}")
sys.exit(1 if any(step["mismatched"] for _, step in steps) else 0)
