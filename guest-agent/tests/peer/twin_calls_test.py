"""Every VMAgent method of the twin, called by an independent gRPC peer."""

import os
import subprocess
import time
import unittest

import grpc

import vm_agent_pb2 as pb
from agent_peer import IN_CI, LoopbackHttpServer, Twin, refused_url


class TwinTestCase(unittest.TestCase):
    systemctl_body = "exit 0"

    def setUp(self):
        self.twin = Twin(self.systemctl_body)
        self.addCleanup(self.twin.close)
        # Whatever a test sent, the twin must still shut down cleanly afterwards.
        self.addCleanup(lambda: self.assertEqual(0, self.twin.stop(), self.twin.stderr()))


class MemoryUsageTest(TwinTestCase):
    def test_total_is_memtotal_times_1024_and_live_processes_are_listed(self):
        sleeper = subprocess.Popen(["sleep", "30"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        # Its resident size grows while the loader maps it: compare once it sleeps.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(f"/proc/{sleeper.pid}/stat", encoding="ascii") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "S":
                    break
            time.sleep(0.01)
        answer = self.twin.call("GetMemoryUsage")

        with open("/proc/meminfo", encoding="ascii") as meminfo:
            total_kb = int(meminfo.readline().split()[1])
        self.assertTrue(answer.HasField("system"))
        self.assertEqual(total_kb * 1024, answer.system.total_bytes)
        self.assertGreater(answer.system.available_bytes, 0)

        processes = {process.pid: process for process in answer.processes}
        self.assertEqual("sleep", processes[sleeper.pid].name)
        with open(f"/proc/{sleeper.pid}/statm", encoding="ascii") as statm:
            resident_pages = int(statm.read().split()[1])
        self.assertEqual(resident_pages * 4096, processes[sleeper.pid].rss_bytes)
        self.assertEqual("NorvoVeskGuestA", processes[self.twin.process.pid].name)
        self.assertIn(1, processes)
        for process in answer.processes:
            self.assertEqual(0, process.rss_bytes % 4096)


class ControlServiceTest(TwinTestCase):
    systemctl_body = 'case "$1" in stop) echo "Failed to stop $2: Access denied" >&2; exit 4;; esac'

    def control(self, name, action):
        return self.twin.call("ControlService", pb.ControlServiceRequest(service_name=name, action=action))

    def test_runs_systemctl_with_verb_and_name(self):
        for action, verb in ((pb.SERVICE_ACTION_START, "start"), (pb.SERVICE_ACTION_STOP, "stop"),
                             (pb.SERVICE_ACTION_RESTART, "restart")):
            with self.subTest(verb):
                self.twin.systemctl.reset()
                answer = self.control("norvo-vesk", action)
                self.assertEqual([[verb, "norvo-vesk"]], self.twin.systemctl.runs())
                if verb == "stop":
                    self.assertEqual((False, "Failed to stop norvo-vesk: Access denied", 4),
                                     (answer.success, answer.message, answer.exit_code))
                else:
                    self.assertEqual((True, "", 0), (answer.success, answer.message, answer.exit_code))

    def test_refuses_invalid_names_and_unknown_actions_without_running_anything(self):
        cases = [
            ("", pb.SERVICE_ACTION_START, "Invalid service name"),
            ("--help", pb.SERVICE_ACTION_START, "Invalid service name"),
            ("-H", pb.SERVICE_ACTION_RESTART, "Invalid service name"),
            ("norvo vesk", pb.SERVICE_ACTION_STOP, "Invalid service name"),
            ("../../bin/sh", pb.SERVICE_ACTION_START, "Invalid service name"),
            ("getty@tty1", pb.SERVICE_ACTION_START, "Invalid service name"),
            ("a;reboot", pb.SERVICE_ACTION_START, "Invalid service name"),
            ("bad name", 7, "Invalid service name"),
            ("norvo-vesk", pb.SERVICE_ACTION_UNSPECIFIED, "Unknown action"),
            ("norvo-vesk", 7, "Unknown action"),
            ("norvo-vesk", -5, "Unknown action"),
        ]
        for name, action, message in cases:
            with self.subTest(name=name, action=action):
                answer = self.control(name, action)
                self.assertEqual((False, message, -1), (answer.success, answer.message, answer.exit_code))
        self.assertEqual([], self.twin.systemctl.runs())

    def test_any_script_letters_are_a_valid_name(self):
        self.control("служба.service", pb.SERVICE_ACTION_RESTART)
        self.assertEqual([["restart", "служба.service"]], self.twin.systemctl.runs())


class ServiceStatusTest(TwinTestCase):
    systemctl_body = ('case "$1" in is-active) echo inactive; exit 3;; '
                      'show) echo dead;; esac')

    def test_runs_is_active_then_show(self):
        answer = self.twin.call("GetServiceStatus", pb.GetServiceStatusRequest(service_name="norvo-vesk"))
        self.assertEqual((False, "inactive", "dead"), (answer.is_active, answer.status, answer.sub_state))
        self.assertEqual([["is-active", "norvo-vesk"],
                          ["show", "norvo-vesk", "--property=SubState", "--value"]],
                         self.twin.systemctl.runs())

    def test_invalid_name_runs_nothing(self):
        answer = self.twin.call("GetServiceStatus", pb.GetServiceStatusRequest(service_name="a/b"))
        self.assertEqual((False, "invalid", "invalid service name"),
                         (answer.is_active, answer.status, answer.sub_state))
        self.assertEqual([], self.twin.systemctl.runs())


class RealSystemctlTest(unittest.TestCase):
    def test_status_of_an_unknown_unit_through_this_machines_systemctl(self):
        if not os.path.exists("/usr/bin/systemctl"):
            if IN_CI:
                self.fail("/usr/bin/systemctl is missing")
            self.skipTest("no /usr/bin/systemctl here")
        twin = Twin(real_systemctl=True)
        self.addCleanup(twin.close)
        answer = twin.call("GetServiceStatus", pb.GetServiceStatusRequest(service_name="norvo-no-such-unit"))
        self.assertFalse(answer.is_active)
        self.assertTrue(answer.status)
        self.assertNotEqual("active", answer.status)
        self.assertEqual([], twin.systemctl.runs(), "the fake was not used")


class CheckHealthTest(TwinTestCase):
    def probe(self, url, timeout=30):
        return self.twin.call("CheckHealth", pb.CheckHealthRequest(url=url), timeout=timeout)

    def test_statuses_and_failures(self):
        no_content = LoopbackHttpServer(status=204)
        self.addCleanup(no_content.close)
        server_error = LoopbackHttpServer(status=500)
        self.addCleanup(server_error.close)
        cases = [
            ("204", no_content.url("/health"), True, 204, False),
            ("500", server_error.url(), False, 500, False),
            ("refused port", refused_url(), False, 0, True),
            ("empty URL", "", False, 0, True),
            ("malformed URL", "::not a url::", False, 0, True),
            ("not http", "ftp://127.0.0.1/", False, 0, True),
            ("header injection", no_content.url("/\r\nX-Evil: 1"), False, 0, True),
        ]
        for what, url, healthy, status, has_error in cases:
            with self.subTest(what):
                answer = self.probe(url)
                self.assertEqual((healthy, status), (answer.healthy, answer.status_code))
                self.assertEqual(has_error, bool(answer.error), answer.error)

    def test_silent_port_fails_after_ten_seconds_while_other_calls_are_answered(self):
        silent = LoopbackHttpServer(silent=True)
        self.addCleanup(silent.close)
        started = time.monotonic()
        pending = self.twin.call_async("CheckHealth", pb.CheckHealthRequest(url=silent.url()))
        self.assertTrue(self.twin.call("GetIPAddress").ip_address)
        self.assertFalse(pending.done(), "the IP address was answered while the probe waited")
        answer = pending.result(timeout=30)
        elapsed = time.monotonic() - started
        self.assertEqual((False, 0), (answer.healthy, answer.status_code))
        self.assertTrue(answer.error)
        self.assertGreater(elapsed, 9.0)
        self.assertLess(elapsed, 20.0)

    def test_two_probes_wait_for_their_responses_at_the_same_time(self):
        # The server answers only once both requests are open at once.
        gated = LoopbackHttpServer(status=200, gate=2)
        self.addCleanup(gated.close)
        first = self.twin.call_async("CheckHealth", pb.CheckHealthRequest(url=gated.url("/a")))
        second = self.twin.call_async("CheckHealth", pb.CheckHealthRequest(url=gated.url("/b")))
        for answer in (first.result(timeout=30), second.result(timeout=30)):
            self.assertEqual((True, 200, ""), (answer.healthy, answer.status_code, answer.error))


class RouterAnswersTest(TwinTestCase):
    def assert_status(self, call, code, details):
        with self.assertRaises(grpc.RpcError) as raised:
            call()
        self.assertEqual(code, raised.exception.code())
        self.assertEqual(details, raised.exception.details())

    def test_calls_the_service_does_not_take(self):
        for path in ("/VMAgent/Reboot", "/Other/GetIPAddress", "/VMAgent", "/"):
            with self.subTest(path):
                self.assert_status(lambda: self.twin.raw_call(path, b""), grpc.StatusCode.UNIMPLEMENTED,
                                   "Requested RPC isn't implemented by this server.")
        self.assert_status(lambda: self.twin.stream_call("/VMAgent/GetIPAddress", []),
                           grpc.StatusCode.INTERNAL, "Empty stream.")
        self.assert_status(lambda: self.twin.stream_call("/VMAgent/ControlService", [b"", b""]),
                           grpc.StatusCode.INTERNAL, "Too many messages.")
        self.assertEqual([], self.twin.systemctl.runs())

    def test_bad_bodies_get_a_clean_error_and_the_agent_keeps_serving(self):
        undecodable = [
            ("invalid UTF-8 name", b"\x0a\x02\xc3\x28\x10\x01"),
            ("length past the end", b"\x0a\x7f"),
            ("truncated varint", b"\x10\xff"),
            ("invalid wire type", b"\x0f"),
            ("group end without start", b"\x0c"),
        ]
        for what, body in undecodable:
            with self.subTest(what):
                with self.assertRaises(grpc.RpcError) as raised:
                    self.twin.raw_call("/VMAgent/ControlService", body)
                self.assertEqual(grpc.StatusCode.INTERNAL, raised.exception.code())
        self.assertEqual([], self.twin.systemctl.runs())
        self.assertTrue(self.twin.call("GetIPAddress").ip_address)

    def test_unknown_fields_and_wrong_wire_types_are_ignored(self):
        # Field 99 (unknown) and then the name under its number with a varint wire type: the
        # request reads as an empty name.
        body = b"\x98\x06\x01" + b"\x08\x05" + pb.ControlServiceRequest(action=1).SerializeToString()
        answer = pb.ControlServiceResponse.FromString(self.twin.raw_call("/VMAgent/ControlService", body))
        self.assertEqual((False, "Invalid service name", -1), (answer.success, answer.message, answer.exit_code))
        body = pb.GetServiceStatusRequest(service_name="norvo-vesk").SerializeToString() + b"\xa2\x06\x02hi"
        pb.GetServiceStatusResponse.FromString(self.twin.raw_call("/VMAgent/GetServiceStatus", body))
        self.assertEqual([["is-active", "norvo-vesk"],
                          ["show", "norvo-vesk", "--property=SubState", "--value"]],
                         self.twin.systemctl.runs())
        empty_with_extra = b"\x08\x01\x12\x01x"
        pb.GetIPAddressResponse.FromString(self.twin.raw_call("/VMAgent/GetIPAddress", empty_with_extra))

    def test_huge_and_hostile_inputs(self):
        # Past systemd's 255 bytes a unit name is refused, and past 8000 bytes a URL, before
        # anything runs.
        long_name = "a" * 256
        answer = self.twin.call("ControlService", pb.ControlServiceRequest(
            service_name=long_name, action=pb.SERVICE_ACTION_START))
        self.assertEqual((False, "Invalid service name", -1), (answer.success, answer.message, answer.exit_code))
        answer = self.twin.call("GetServiceStatus", pb.GetServiceStatusRequest(service_name=long_name))
        self.assertEqual((False, "invalid", "invalid service name"),
                         (answer.is_active, answer.status, answer.sub_state))
        answer = self.twin.call("CheckHealth", pb.CheckHealthRequest(url="http://127.0.0.1/" + "a" * 8000))
        self.assertEqual((False, 0, "The URL is longer than 8000 bytes."),
                         (answer.healthy, answer.status_code, answer.error))

        # A request message past 16 KiB is refused as it arrives, whatever length it claims.
        oversized = [
            ("/VMAgent/ControlService", pb.ControlServiceRequest(
                service_name="a" * (1 << 20), action=pb.SERVICE_ACTION_START).SerializeToString()),
            ("/VMAgent/CheckHealth", pb.CheckHealthRequest(url="http://127.0.0.1/" + "a" * (3 << 20)).SerializeToString()),
            ("/VMAgent/CheckHealth", b"\x0a\x80\x80\x80\x03" + b"a" * (6 << 20)),
            ("/VMAgent/GetIPAddress", b"\x0a\x80\x80\x01" + b"a" * (16 << 10)),
        ]
        for path, body in oversized:
            with self.subTest(path=path, size=len(body)):
                with self.assertRaises(grpc.RpcError) as raised:
                    self.twin.raw_call(path, body)
                self.assertEqual(grpc.StatusCode.RESOURCE_EXHAUSTED, raised.exception.code())
        self.assertEqual([], self.twin.systemctl.runs())
        self.assertTrue(self.twin.call("GetIPAddress").ip_address)
        self.assertIsNone(self.twin.process.poll())


if __name__ == "__main__":
    unittest.main()
