"""The twin under floods from an independent gRPC peer: thousands of slow systemctl calls under
the 1,024-descriptor limit a systemd unit gets by default, and dozens of large request bodies at
once. The first needs root (a network namespace with a known address); it fails instead of
skipping under CI=true."""

import os
import threading
import time
import unittest

import grpc

import vm_agent_pb2 as pb
from agent_peer import IN_CI, Twin, can_make_namespaces, wait_until

BUSY = ("Failed to execute systemctl: The agent is busy: too many calls are running or waiting "
        "for systemctl.")
MAX_RUNNING_CALLS = 8
MAX_WAITING_CALLS = 64


def status_field(pid, field):
    """A figure of /proc/<pid>/status in bytes (VmRSS, VmHWM, ...)."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {field} for {pid}")


def child_count(pid):
    """How many children the process's threads have now."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children", encoding="ascii") as children:
                total += len(children.read().split())
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return total


class SlowSystemctlFloodTest(unittest.TestCase):
    CALLS = 2000

    def setUp(self):
        if not can_make_namespaces():
            if IN_CI:
                self.fail("network namespaces are needed (run as root with unshare)")
            self.skipTest("cannot make network namespaces here")
        # A namespace of the test's own with one known address, and the descriptor limit of a
        # systemd unit that sets none.
        setup = ("set -e; ip link add v0 type veth peer name v1; ip addr add 10.9.8.7/24 dev v0; "
                 "ip link set v0 up; exec prlimit --nofile=1024:1024 \"$@\"")
        body = ('sleep 1; case "$1" in start) echo started;; is-active) echo active;; '
                'show) echo running;; esac')
        self.twin = Twin(body, command_prefix=("unshare", "-n", "--", "sh", "-c", setup, "sh"))
        self.addCleanup(self.twin.close)

    def test_every_call_gets_its_real_result_or_the_busy_text_and_the_address_stays_real(self):
        pid = self.twin.process.pid
        most_children = [0]
        watching = threading.Event()

        def watch_children():
            while not watching.is_set():
                most_children[0] = max(most_children[0], child_count(pid))
                time.sleep(0.02)

        watcher = threading.Thread(target=watch_children)
        watcher.start()
        self.addCleanup(watcher.join)
        self.addCleanup(watching.set)

        start = pb.ControlServiceRequest(service_name="norvo-vesk", action=pb.SERVICE_ACTION_START)
        status = pb.GetServiceStatusRequest(service_name="norvo-vesk")
        calls = [self.twin.call_async("ControlService", start, timeout=600) if i % 2 == 0 else
                 self.twin.call_async("GetServiceStatus", status, timeout=600)
                 for i in range(self.CALLS)]

        # While the slow calls are in progress, the interface list is read as ever.
        self.assertTrue(wait_until(lambda: self.twin.systemctl.runs(), seconds=60), "no systemctl ran")
        for _ in range(10):
            self.assertEqual("10.9.8.7", self.twin.call("GetIPAddress", timeout=30).ip_address)
        self.assertFalse(all(call.done() for call in calls), "the flood was over before the checks")

        outcomes = {"real": 0, "busy": 0}
        for call in calls:
            answer = call.result(timeout=600)
            if isinstance(answer, pb.ControlServiceResponse):
                fields = (answer.success, answer.message, answer.exit_code)
                kinds = {(True, "started", 0): "real", (False, BUSY, -1): "busy"}
            else:
                fields = (answer.is_active, answer.status, answer.sub_state)
                kinds = {(True, "active", "running"): "real", (False, BUSY, BUSY): "busy"}
            self.assertIn(fields, kinds, "neither its result nor the busy text")
            outcomes[kinds[fields]] += 1
        real, busy = outcomes["real"], outcomes["busy"]
        self.assertEqual(self.CALLS, real + busy)
        self.assertGreaterEqual(real, MAX_RUNNING_CALLS + MAX_WAITING_CALLS)
        self.assertGreater(busy, 0)
        self.assertLessEqual(most_children[0], MAX_RUNNING_CALLS)
        self.assertGreater(most_children[0], 0, "no child was ever seen")
        self.assertEqual("10.9.8.7", self.twin.call("GetIPAddress").ip_address)


class LargeBodiesTest(unittest.TestCase):
    BODIES = 60
    BODY_BYTES = 4 * 1024 * 1024 - 64  # just under gRPC's default limit, so only ours refuses it

    def test_concurrent_large_bodies_are_refused_and_their_memory_is_given_back(self):
        twin = Twin()
        self.addCleanup(twin.close)
        pid = twin.process.pid
        twin.call("GetIPAddress")
        idle = status_field(pid, "VmRSS")

        channel = grpc.insecure_channel("unix:" + twin.socket_path,
                                        options=[("grpc.max_send_message_length", 64 << 20)])
        self.addCleanup(channel.close)
        probe = channel.unary_unary("/VMAgent/CheckHealth",
                                    request_serializer=pb.CheckHealthRequest.SerializeToString,
                                    response_deserializer=pb.CheckHealthResponse.FromString)
        request = pb.CheckHealthRequest(url="http://127.0.0.1/" + "a" * (self.BODY_BYTES - 20))
        calls = [probe.future(request, timeout=120) for _ in range(self.BODIES)]
        for call in calls:
            with self.assertRaises(grpc.RpcError) as raised:
                call.result()
            self.assertEqual(grpc.StatusCode.RESOURCE_EXHAUSTED, raised.exception.code())

        self.assertLess(status_field(pid, "VmHWM"), 300 * 1000 * 1000, "the peak while the bodies came")
        back = wait_until(lambda: status_field(pid, "VmRSS") < idle + 50 * 1000 * 1000, seconds=30)
        self.assertTrue(back, f"idle {idle}, now {status_field(pid, 'VmRSS')}")
        self.assertTrue(twin.call("GetIPAddress").ip_address)
        self.assertEqual(0, twin.stop(), twin.stderr())


if __name__ == "__main__":
    unittest.main()
