#!/usr/bin/python3
"""norvo-matterd's idle CPU and the round trip of a request the Matter thread answers (method 10,
a trust-store load), at 1, 1,000 and 5,000 subscriptions to a simulated device that grants a 1 s
maximum interval (so every subscription gets a keep-alive each second). The three daemons run
side by side for the whole run; each round measures their idle CPU over the same window, then
their round trips one daemon after another in an order rotated every round. Prints the medians
and the ratios against the baselines beside them: CPU at 5,000 against 1,000 (goal: at most 6,
growth no worse than linear) and the round trip at 5,000 against 1 (goal: at most 3). Exits 1
when a median ratio misses its goal.

Usage: bench/matter-daemon/subscription_load.py [rounds]   (after a build: scripts/build)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DAEMON = os.path.join(ROOT, "build", "matter-daemon", "norvo-matterd")
FIXTURE_MAKER = os.path.join(ROOT, "build", "platform", "matter", "matter-sim-fixture")
sys.path.insert(0, os.path.join(ROOT, "matter-daemon", "tests"))

from norvo_rpc_peer import INDICATION, SERVICE_ID, RpcPeer, frame, request_envelope  # noqa: E402
import NorvoMatter_pb2 as pb  # noqa: E402  (on the path norvo_rpc_peer adds)
import simulated_lamp  # noqa: E402
from process_under_test import ProcessUnderTest  # noqa: E402

COUNTS = (1, 1000, 5000)
NODE = 10
CPU_WINDOW_SECONDS = 5.0
ROUND_TRIPS_PER_ROUND = 20
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")
SUBSCRIBED = 11


class Daemon:
    """One daemon with `count` subscriptions, its peer connected."""

    def __init__(self, count, folder):
        self.count = count
        # The lamp grants a 1 s maximum interval.
        fixture = os.path.join(folder, "devices.json")
        code = subprocess.run([FIXTURE_MAKER, fixture, "1"], check=True, capture_output=True,
                              text=True).stdout.strip()
        path = os.path.join(folder, "m.sock")
        env = dict(os.environ, TMPDIR=folder, NORVO_MATTER_SIM_DEVICES=fixture)
        self.process = ProcessUnderTest([DAEMON, path], ready_text="Waiting for connection on", env=env)
        self.peer = RpcPeer(path)
        self.next_id = 1
        answer = self.call(1, pb.InitDeviceControllerRequest(
            node_id=1, fabric_id=0x1234, vendor_id=0xFFF1, trust_store_path=folder))
        if answer.HasField("error"):
            raise RuntimeError("controller initialisation failed: %s" % self.process.log()[-2000:])
        _, answer = simulated_lamp.pair(self.peer, NODE, code, self.new_id)
        if answer.HasField("error"):
            raise RuntimeError("pairing failed: %s" % self.process.log()[-2000:])
        self.subscribe()

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def call(self, method, message, timeout=60.0):
        return self.peer.call(method, message, message_id=self.new_id(), timeout=timeout)[0]

    def subscribe(self):
        """Sends every subscription at once and waits until each is established."""
        path = pb.ReadClientPath(kind=1, path=pb.Path(endpoint=1, cluster=6, id=0))
        requests = []
        for read_client_id in range(1, self.count + 1):
            request = pb.CreateReadClientRequest(read_client_id=read_client_id, node_id=NODE,
                                                 subscribe=True, max_interval_ceiling=1, paths=[path])
            requests.append(frame(request_envelope(self.new_id(), SERVICE_ID, 17, request.SerializeToString())))
        self.peer.send_raw(b"".join(requests))
        established = 0
        deadline = time.monotonic() + 120
        while established < self.count:
            envelope = self.peer.read_envelope(max(deadline - time.monotonic(), 0.001))
            if envelope.HasField("error"):
                raise RuntimeError("a subscription failed: %s%s" % (envelope, self.process.log()[-3000:]))
            established += envelope.type == INDICATION and envelope.method_id == SUBSCRIBED

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND

    def round_trip_ms(self):
        """The median round trip of a trust-store load, in milliseconds."""
        samples = []
        for _ in range(ROUND_TRIPS_PER_ROUND):
            start = time.monotonic()
            answer = self.call(10, pb.TrustStoreActionRequest(action=1))
            samples.append((time.monotonic() - start) * 1000)
            if answer.HasField("error"):
                raise RuntimeError("method 10 failed: %s" % answer)
            time.sleep(0.01)
        return statistics.median(samples)

    def stop(self):
        self.peer.close()
        self.process.stop()


def main(argv):
    rounds = int(argv[0]) if argv else 5
    folders = [tempfile.mkdtemp(prefix="norvo-subscription-bench-") for _ in COUNTS]
    daemons = []
    try:
        for count, folder in zip(COUNTS, folders):
            daemons.append(Daemon(count, folder))
        time.sleep(2)  # past the burst of the priming reports
        cpu = {d.count: [] for d in daemons}
        trips = {d.count: [] for d in daemons}
        for number in range(rounds):
            before = [d.cpu_seconds() for d in daemons]
            time.sleep(CPU_WINDOW_SECONDS)
            for d, used in zip(daemons, before):
                cpu[d.count].append((d.cpu_seconds() - used) / CPU_WINDOW_SECONDS * 100)
            shift = number % len(daemons)
            for d in daemons[shift:] + daemons[:shift]:
                trips[d.count].append(d.round_trip_ms())
            print("round %d: " % (number + 1) + ", ".join(
                "%d subscriptions %.1f%% CPU %.2f ms" % (d.count, cpu[d.count][-1], trips[d.count][-1])
                for d in daemons), flush=True)
    finally:
        for d in daemons:
            d.stop()
        for folder in folders:
            shutil.rmtree(folder, True)

    cpu_median = {count: statistics.median(values) for count, values in cpu.items()}
    trip_median = {count: statistics.median(values) for count, values in trips.items()}
    for count in COUNTS:
        print("%5d subscriptions: idle CPU median %.1f%%, method 10 round trip median %.2f ms"
              % (count, cpu_median[count], trip_median[count]))
    cpu_ratio = cpu_median[5000] / max(cpu_median[1000], 100 / TICKS_PER_SECOND / CPU_WINDOW_SECONDS)
    trip_ratio = trip_median[5000] / trip_median[1]
    print("ratio CPU 5000/1000: %.2f (goal: at most 6)" % cpu_ratio)
    print("ratio round trip 5000/1: %.2f (goal: at most 3)" % trip_ratio)
    return 0 if cpu_ratio <= 6 and trip_ratio <= 3 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
