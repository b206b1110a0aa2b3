"""vmagent-call against an independent client: for the same guest agent twin, the command prints
what Python's grpcio and protobuf receive, and fails with the status they see."""

import json
import os
import subprocess
import unittest

from google.protobuf import empty_pb2
from google.protobuf.json_format import MessageToJson

import vm_agent_pb2 as pb
from agent_peer import LoopbackHttpServer, Twin, refused_url

VMAGENT_CALL = os.environ["NORVO_VMAGENT_CALL"]

# A systemctl that answers like a running unit, fails a stop and names every other verb.
SYSTEMCTL = """case "$1" in
  is-active) echo active ;;
  show) echo running ;;
  stop) echo "stopping $2 failed"; exit 5 ;;
  *) echo "$1 $2 done" ;;
esac"""


def control(name, action):
    return pb.ControlServiceRequest(service_name=name, action=action)


class VMAgentCallTest(unittest.TestCase):
    def setUp(self):
        self.twin = Twin(systemctl_body=SYSTEMCTL)
        self.addCleanup(self.twin.close)
        self.http = LoopbackHttpServer(status=200)
        self.addCleanup(self.http.close)

    def run_command(self, *arguments):
        return subprocess.run([VMAGENT_CALL, self.twin.socket_path, *arguments],
                              capture_output=True, timeout=60, check=False)

    def python_answer(self, method, request):
        response = self.twin.call(method, request)
        return json.loads(MessageToJson(response, including_default_value_fields=True))

    def test_every_method_answers_as_grpcio_sees_it(self):
        # (why, method, command arguments, the same request for grpcio)
        cases = [
            ("address", "GetIPAddress", [], empty_pb2.Empty()),
            ("restart runs", "ControlService", ["norvo-vesk", "restart"],
             control("norvo-vesk", pb.SERVICE_ACTION_RESTART)),
            ("a failing stop", "ControlService", ["norvo-vesk", "SERVICE_ACTION_STOP"],
             control("norvo-vesk", pb.SERVICE_ACTION_STOP)),
            ("unrecognised action number", "ControlService", ["norvo-vesk", "7"],
             control("norvo-vesk", 7)),
            ("invalid name", "ControlService", ["bad name", "start"],
             control("bad name", pb.SERVICE_ACTION_START)),
            ("running unit", "GetServiceStatus", ["norvo-vesk"],
             pb.GetServiceStatusRequest(service_name="norvo-vesk")),
            ("invalid unit name", "GetServiceStatus", ["a/b"],
             pb.GetServiceStatusRequest(service_name="a/b")),
            ("healthy server", "CheckHealth", [self.http.url()],
             pb.CheckHealthRequest(url=self.http.url())),
            ("nobody listening", "CheckHealth", [refused_url()],
             pb.CheckHealthRequest(url=refused_url())),
            ("not http", "CheckHealth", ["ftp://127.0.0.1/"], pb.CheckHealthRequest(url="ftp://127.0.0.1/")),
        ]
        for why, method, arguments, request in cases:
            with self.subTest(why):
                result = self.run_command(method, *arguments)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(self.python_answer(method, request), json.loads(result.stdout))

    def test_memory_report_has_the_same_shape_and_totals(self):
        result = self.run_command("GetMemoryUsage")
        self.assertEqual(0, result.returncode, result.stderr)
        ours = json.loads(result.stdout)
        theirs = self.python_answer("GetMemoryUsage", empty_pb2.Empty())
        # Free memory and the process list move between two calls; the totals do not.
        self.assertEqual(theirs["system"].keys(), ours["system"].keys())
        for figure in ("totalBytes", "swapTotalBytes"):
            self.assertEqual(theirs["system"][figure], ours["system"][figure])
        self.assertTrue(ours["processes"])
        self.assertEqual({"pid", "name", "rssBytes"}, set(ours["processes"][0]))

    def test_a_non_zero_status_is_reported_as_grpcio_receives_it(self):
        # A service name that is not UTF-8: the agent cannot decode the request.
        result = self.run_command("GetServiceStatus", os.fsdecode(b"\xff"))
        with self.assertRaises(Exception) as raised:
            self.twin.raw_call("/VMAgent/GetServiceStatus", b"\x0a\x01\xff")
        status = raised.exception
        self.assertEqual(1, result.returncode)
        self.assertEqual(f"vmagent-call: call failed with status {status.code().value[0]}: "
                         f"{status.details()}\n", result.stderr.decode().splitlines(True)[-1])

    def test_usage_and_connection_errors(self):
        cases = [
            ("unknown method", [self.twin.socket_path, "Reboot"], 2),
            ("missing argument", [self.twin.socket_path, "CheckHealth"], 2),
            ("unknown action", [self.twin.socket_path, "ControlService", "norvo-vesk", "pause"], 2),
            ("no agent there", [os.path.join(self.twin.folder, "absent.sock"), "GetIPAddress"], 3),
        ]
        for why, arguments, status in cases:
            with self.subTest(why):
                result = subprocess.run([VMAGENT_CALL, *arguments], capture_output=True, timeout=60,
                                        check=False)
                self.assertEqual(status, result.returncode)
                self.assertTrue(result.stderr.startswith(b"vmagent-call: "), result.stderr)


if __name__ == "__main__":
    unittest.main()
