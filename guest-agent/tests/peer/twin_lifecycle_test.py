"""Start-up, one-at-a-time service execution and graceful shutdown of the twin."""

import os
import re
import signal
import subprocess
import threading
import time
import unittest

import grpc

import vm_agent_pb2 as pb
from agent_peer import START_LINE_PATTERN, TWIN, Twin, wait_until


class StartAndStopTest(unittest.TestCase):
    def test_start_line_then_exit_0_on_each_shutdown_signal(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                twin = Twin()
                self.addCleanup(twin.close)
                self.assertTrue(twin.call("GetIPAddress").ip_address)
                self.assertEqual(0, twin.stop(signum))
                lines = twin.stderr().splitlines()
                self.assertRegex(lines[0], START_LINE_PATTERN + re.escape("unix socket " + twin.socket_path) + "$")
                self.assertFalse(os.path.exists(twin.socket_path), "the socket file is removed")

    def test_usage_error_and_listener_failure(self):
        usage = subprocess.run([TWIN], capture_output=True, text=True, timeout=10, check=False)
        self.assertEqual(2, usage.returncode)
        self.assertIn("usage:", usage.stderr)

        failed = subprocess.run([TWIN, "/nonexistent-folder/agent.sock"], capture_output=True, text=True,
                                timeout=10, check=False)
        self.assertNotEqual(0, failed.returncode)
        lines = failed.stderr.splitlines()
        self.assertRegex(lines[0], START_LINE_PATTERN)
        self.assertTrue(lines[-1].startswith("Error raised at top level: "), lines)


class SlowSystemctlTest(unittest.TestCase):
    def setUp(self):
        # systemctl takes a second: calls sent meanwhile must not wait for it.
        self.twin = Twin("sleep 1\necho done")
        self.addCleanup(self.twin.close)

    def test_an_ip_call_sent_during_systemctl_is_answered_before_it(self):
        control = self.twin.call_async("ControlService", pb.ControlServiceRequest(
            service_name="norvo-vesk", action=pb.SERVICE_ACTION_RESTART))
        self.assertTrue(wait_until(lambda: os.path.exists(self.twin.systemctl.started)))
        self.assertTrue(self.twin.call("GetIPAddress").ip_address)
        self.assertFalse(control.done(), "the IP call waited for systemctl")
        self.assertEqual("done", control.result(timeout=30).message)

    def test_sigterm_during_a_call_answers_it_before_exiting_0(self):
        control = self.twin.call_async("ControlService", pb.ControlServiceRequest(
            service_name="norvo-vesk", action=pb.SERVICE_ACTION_STOP))
        self.assertTrue(wait_until(lambda: os.path.exists(self.twin.systemctl.started)))
        self.twin.process.send_signal(signal.SIGTERM)
        answer = control.result(timeout=30)
        self.assertEqual((True, "done", 0), (answer.success, answer.message, answer.exit_code))
        self.assertEqual(0, self.twin.process.wait(timeout=20))


class StuckCallsAtShutdownTest(unittest.TestCase):
    """After its grace period, shutdown cuts off what would otherwise hold it for good."""

    def test_sigterm_ends_a_systemctl_that_does_not_end(self):
        twin = Twin("echo $$ > \"$(dirname \"$0\")/child\"\nexec sleep 60")
        self.addCleanup(twin.close)
        control = twin.call_async("ControlService", pb.ControlServiceRequest(
            service_name="norvo-vesk", action=pb.SERVICE_ACTION_RESTART), timeout=60)
        child_file = os.path.join(twin.folder, "child")
        self.assertTrue(wait_until(lambda: os.path.exists(child_file) and os.path.getsize(child_file)))
        with open(child_file, encoding="utf-8") as text:
            child = int(text.read())
        twin.process.send_signal(signal.SIGTERM)
        with self.assertRaises(grpc.RpcError) as cut_off:
            control.result(timeout=30)
        self.assertEqual(grpc.StatusCode.UNAVAILABLE, cut_off.exception.code())
        self.assertEqual(0, twin.process.wait(timeout=20))
        with self.assertRaises(ProcessLookupError, msg="systemctl outlived the agent"):
            os.kill(child, 0)

    def test_sigterm_ends_a_call_whose_client_holds_its_stream_open(self):
        twin = Twin()
        self.addCleanup(twin.close)
        release = threading.Event()
        self.addCleanup(release.set)

        def one_message_then_hold():
            yield b""
            release.wait(60)

        held = twin.channel.stream_unary("/VMAgent/GetIPAddress", request_serializer=lambda data: data,
                                         response_deserializer=lambda data: data).future(
            one_message_then_hold(), timeout=60)
        time.sleep(0.5)  # the one message has reached the agent, which waits for the half-close
        self.assertFalse(held.done())
        twin.process.send_signal(signal.SIGTERM)
        self.assertEqual(0, twin.process.wait(timeout=20))


if __name__ == "__main__":
    unittest.main()
