"""The peer program's session mode against the real daemon over the simulated device network: one
connection carries several requests read from standard input, the peer answers the attestation
verdict the daemon asks for while the pairing waits, and it prints codes with their names and TLV
decoded. The device is matter-sim-fixture's light, so its commands change its OnOff attribute.

Environment: NORVO_MATTERD, NORVO_MATTER_SIM_FIXTURE; the generated protobuf modules on PYTHONPATH.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import norvo_rpc_peer
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD"]
FIXTURE_MAKER = os.environ["NORVO_MATTER_SIM_FIXTURE"]
READY = "Waiting for connection on"


def line(method, request):
    return json.dumps({"method": method, "request": request})


class PeerSessionTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-peer-session-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        fixture = os.path.join(self.folder, "devices.json")
        self.code = subprocess.run([FIXTURE_MAKER, fixture, "2"], check=True, capture_output=True,
                                   text=True).stdout.strip()
        self.socket = os.path.join(self.folder, "m.sock")
        env = dict(os.environ, TMPDIR=self.folder, NORVO_MATTER_SIM_DEVICES=fixture)
        self.daemon = ProcessUnderTest([DAEMON, self.socket], ready_text=READY, env=env)
        self.addCleanup(self.daemon.stop, signal.SIGKILL)
        # An empty trust store: the light's attestation fails (PAA not found) and waits for a verdict.
        self.trust_store = os.path.join(self.folder, "paa")
        os.mkdir(self.trust_store)

    def session(self, lines, *options):
        return subprocess.run([sys.executable, norvo_rpc_peer.__file__, "--socket", self.socket, "--session",
                               "--timeout", "30", *options],
                              input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=120)

    def init_line(self):
        return line(1, {"nodeId": "1", "fabricId": "4660", "vendorId": 65521, "port": 5540,
                        "trustStorePath": self.trust_store})

    def test_pairs_with_a_verdict_then_commands_the_light_in_one_connection(self):
        result = self.session([
            self.init_line(),
            line(2, {"nodeId": "10", "setupCode": self.code}),
            line(4, {"nodeId": "10", "path": {"endpoint": 1, "cluster": 6, "id": 1}, "fields": "1518"}),
            line(17, {"readClientId": 3, "nodeId": "10",
                      "paths": [{"kind": 1, "path": {"endpoint": 1, "cluster": 6, "id": 0}}]}),
            json.dumps({"waitFor": 9}),
        ], "--verdict", "accept")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr + self.daemon.log())
        out = result.stdout.splitlines()
        attestation = [l for l in out if "AttestationResultIndication" in l]
        self.assertEqual(len(attestation), 1, result.stdout)
        self.assertIn('"attestationResult": "101 PaaNotFound"', attestation[0])
        # The verdict (message id 3, sent by the peer itself) was answered while the pairing
        # (id 2) waited, and the pairing's answer came after it.
        verdict = out.index("response id=3 Empty {}")
        paired = out.index("response id=2 Empty {}")
        self.assertLess(out.index(attestation[0]), verdict)
        self.assertLess(verdict, paired)
        self.assertTrue(any(l.startswith("response id=4 SendCommandResponse") for l in out), result.stdout)
        self.assertTrue(any('"data": "09 = true"' in l for l in out), "On switched the light on:\n" + result.stdout)
        self.assertIn('"status": "0x0 Success"', result.stdout, "codes are in hex with their names")
        self.assertEqual(self.daemon.log().count("Connected"), 1, self.daemon.log())

    def test_an_error_answer_is_named_and_ends_with_status_1(self):
        result = self.session([
            self.init_line(),
            line(10, {"action": 2}),
            line(13, {"nodeId": "99", "writes": [{"path": {"endpoint": 1, "cluster": 6, "id": 0}, "value": "09"}]}),
        ])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn('TrustStoreActionResponse {"paaCount": 0}', result.stdout, "zero values are shown")
        self.assertIn("error={origin: 2, code: 0x", result.stdout)

    def test_the_daemon_logs_why_it_refuses_a_request(self):
        result = self.session([
            json.dumps({"method": 2, "payloadHex": "0aff"}),  # a setup code longer than the bytes left
            line(1, {"nodeId": "1"}),
            line(2, {"nodeId": "10", "wifiSsid": "home"}),
        ])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.count("error={origin: 0, code: 0x4 InvalidRequest}"), 3, result.stdout)
        log = self.daemon.log()
        for reason in ["Request refused: its message cannot be decoded (",
                       "Request refused: InitDeviceController needs a trust store path (trustStorePath)",
                       "Request refused: Pair takes wifiSsid and wifiCredentials together or not at all"]:
            self.assertIn(reason, log)

    def test_refuses_a_line_it_cannot_read_naming_it(self):
        for text, problem in [("{nope", "line 1: not JSON"),
                              ('{"method": 4, "request": {"fields": "zz"}}', "fields takes hex digits in pairs"),
                              ('{"request": {}}', 'needs "method"')]:
            with self.subTest(text):
                result = self.session([text])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(problem, result.stderr)


if __name__ == "__main__":
    unittest.main()
