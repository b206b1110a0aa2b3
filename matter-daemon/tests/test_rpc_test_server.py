"""The RPC library over its real socket, driven by the independent Python peer: the test server
(transport, manager and echo service) runs as its own process on a temporary socket path.

Environment: NORVO_RPC_TEST_SERVER (the server binary) and NORVO_GOLDEN_ENVELOPES (the golden
frames); the generated protobuf modules on PYTHONPATH.
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import NorvoMatter_pb2
import RpcEnvelope_pb2
import norvo_rpc_peer as peer_module
from norvo_rpc_peer import RpcPeer, frame, request_envelope
from process_under_test import ProcessUnderTest

SERVER = os.environ["NORVO_RPC_TEST_SERVER"]
GOLDEN_PATH = os.environ["NORVO_GOLDEN_ENVELOPES"]


def load_golden():
    golden = {}
    with open(GOLDEN_PATH) as lines:
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                name, hex_bytes = line.split()
                golden[name] = bytes.fromhex(hex_bytes)
    return golden


GOLDEN = load_golden()


def error_envelope(message_id, code, origin=0):
    envelope = RpcEnvelope_pb2.RpcEnvelope(type=2, message_id=message_id)
    envelope.error.origin = origin
    envelope.error.code = code
    return envelope


class GoldenFramesTest(unittest.TestCase):
    """Python's protobuf encoding of the protocol's envelopes gives the golden bytes."""

    def test_python_encoding_matches_the_golden_frames(self):
        pairing = NorvoMatter_pb2.PairingStatusIndication(pairing_id=0x1234, stage=3, status=0)
        indication = RpcEnvelope_pb2.RpcEnvelope(
            type=3, message_id=0, service_id=3, method_id=4, payload=pairing.SerializeToString())
        wrong_type = request_envelope(7, 2, 1)
        wrong_type.type = 5
        empty_answer = RpcEnvelope_pb2.RpcEnvelope(type=2, message_id=5)
        empty_answer.payload = NorvoMatter_pb2.Empty().SerializeToString()
        cases = {
            "request_echo": request_envelope(7, 2, 1, b"\x01\x02\x03"),
            "answer_echo":
                RpcEnvelope_pb2.RpcEnvelope(type=2, message_id=7, payload=b"\x01\x02\x03"),
            "error_service_not_found": error_envelope(7, 2),
            "error_method_not_found": error_envelope(7, 3),
            "error_invalid_request": error_envelope(7, 4),
            "error_invalid_message_type": error_envelope(7, 9),
            "request_type_5": wrong_type,
            "request_service_7": request_envelope(7, 7, 1),
            "request_method_5": request_envelope(7, 2, 5),
            "peer_response": RpcEnvelope_pb2.RpcEnvelope(type=2, message_id=9),
            "indication_pairing_status": indication,
        }
        for name, envelope in cases.items():
            with self.subTest(name):
                self.assertEqual(frame(envelope).hex(), GOLDEN[name].hex())
        # An empty payload is not written by proto3 encoders; the daemon writes it (length 0).
        self.assertEqual(frame(empty_answer).hex(), "0408021005")
        self.assertEqual(GOLDEN["answer_empty"].hex(), "06080210053200")


class ServerProcess(ProcessUnderTest):
    """The test server on a fresh socket path."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-rpc-")
        self.path = os.path.join(self.folder, "rpc.sock")
        super().__init__([SERVER, self.path], ready_text="Waiting for connection")

    def remove_folder(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class ServerTestCase(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess()
        self.addCleanup(self.server.remove_folder)
        self.addCleanup(self.server.stop)

    def assert_logged(self, text):
        self.assertTrue(self.server.wait_for_log(text), self.server.log())

    def peer(self):
        connected = RpcPeer(self.server.path)
        self.addCleanup(connected.close)
        return connected


class RpcLayerTest(ServerTestCase):
    def test_echo_answers_with_the_golden_frame(self):
        peer = self.peer()
        peer.send_raw(GOLDEN["request_echo"])
        self.assertEqual(peer.read_frame().hex(), GOLDEN["answer_echo"].hex())

    def test_refused_requests_get_origin_0_codes_with_the_request_id(self):
        cases = [
            ("request_service_7", "error_service_not_found", "Service not found: 7"),
            ("request_method_5", "error_method_not_found", "Method 5 not found on 2"),
            ("request_type_5", "error_invalid_message_type", "Invalid message type for 7, got: 5"),
        ]
        peer = self.peer()
        for request, answer, line in cases:
            with self.subTest(request):
                peer.send_raw(GOLDEN[request])
                self.assertEqual(peer.read_frame().hex(), GOLDEN[answer].hex())
                self.assert_logged(line)

    def test_an_answer_from_the_peer_is_not_answered(self):
        peer = self.peer()
        peer.send_raw(GOLDEN["peer_response"] + GOLDEN["request_echo"])
        # The first frame back is the echo's answer: nothing answered the response.
        self.assertEqual(peer.read_frame().hex(), GOLDEN["answer_echo"].hex())
        self.assert_logged("No handler found for messageId 9")

    def test_undecodable_envelope_is_dropped_and_the_next_answered(self):
        peer = self.peer()
        peer.send_raw(bytes([3, 0xFF, 0xFF, 0xFF]) + GOLDEN["request_echo"])
        self.assertEqual(peer.read_frame().hex(), GOLDEN["answer_echo"].hex())
        self.assert_logged("[error - Manager] Could not decode message\n")

    def test_five_continuation_bytes_then_a_valid_frame(self):
        peer = self.peer()
        peer.send_raw(b"\x80" * 5 + GOLDEN["request_echo"])
        self.assertEqual(peer.read_frame().hex(), GOLDEN["answer_echo"].hex())
        self.assert_logged("[error - UnixTransport] Could not decode message length")

    def test_protocol_messages_survive_the_round_trip(self):
        request = NorvoMatter_pb2.PairRequest(
            node_id=0x1122334455, setup_code="MT:Y.K9042C00KA0648G00", setup_pin=20202021,
            ip_address="fe80::1%eth0", port=5540, thread_dataset=b"\x0e\x08" * 40,
            wifi_ssid="home", wifi_credentials="secret", icd_stay_active_ms=30000)
        answer, indications = self.peer().call(1, request, message_id=42)
        self.assertEqual(indications, [])
        self.assertFalse(answer.HasField("error"))
        self.assertEqual(NorvoMatter_pb2.PairRequest.FromString(answer.payload), request)


class TransportProcessTest(ServerTestCase):
    def test_peer_that_stops_reading_is_dropped_and_the_next_is_served(self):
        # The peer writes requests and reads nothing. The server keeps reading them while their
        # answers wait for the peer, until they would pass 16 MiB: then it drops the peer, whose
        # writes fail.
        request = frame(request_envelope(1, 2, 1, b"x" * 65536))
        written = 0
        deadline = time.monotonic() + 30
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as flooding:
            flooding.connect(self.server.path)
            flooding.setblocking(False)
            while time.monotonic() < deadline:
                try:
                    written += flooding.send(request[written % len(request):])
                except BlockingIOError:
                    select.select([], [flooding], [], 0.1)
                except OSError:
                    break
        self.assertGreater(written, 16 * 1024 * 1024, "the server stopped reading")
        self.assert_logged("the limit is 16777216 bytes")
        self.assertIsNone(self.server.process.poll(), "the server died")
        peer = self.peer()
        peer.send_raw(GOLDEN["request_echo"])
        self.assertEqual(peer.read_frame().hex(), GOLDEN["answer_echo"].hex())

    def test_half_a_frame_then_leaving_is_followed_by_the_next_peer(self):
        with RpcPeer(self.server.path) as leaving:
            leaving.send_raw(GOLDEN["request_echo"][:6])
            self.assertTrue(self.server.wait_for_log("Connected"))
        self.assert_logged("Closing remote")
        peer = self.peer()
        peer.send_raw(GOLDEN["request_echo"])
        self.assertEqual(peer.read_frame().hex(), GOLDEN["answer_echo"].hex())

    def test_stop_signals_end_the_server_cleanly(self):
        # SIGINT while a peer is served, SIGTERM while the server waits for one.
        for sig, with_peer in ((signal.SIGINT, True), (signal.SIGTERM, False)):
            with self.subTest(sig.name):
                server = ServerProcess()
                self.addCleanup(server.remove_folder)
                path = server.path
                peer = RpcPeer(path) if with_peer else None
                if peer:
                    self.assertTrue(server.wait_for_log("Connected"))
                self.assertEqual(server.stop(sig), 0, server.log())
                self.assertTrue(os.path.isdir(server.folder))
                self.assertFalse(os.path.exists(path), "the socket file was left behind")
                if peer:
                    peer.close()


class PeerProgramTest(ServerTestCase):
    def run_peer(self, *arguments):
        return subprocess.run(
            [sys.executable, peer_module.__file__, "--socket", self.server.path, *arguments],
            capture_output=True, text=True, timeout=30)

    def test_prints_the_answer_decoded(self):
        # Method 1 of the test server echoes its payload, here an encoded answer of method 1.
        result = self.run_peer("--method", "1", "--message-id", "7", "--payload-hex", "0805")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         'response id=7 InitDeviceControllerResponse {"identifier": "5"}\n')

    def test_prints_an_error_answer_and_exits_1(self):
        result = self.run_peer("--method", "12", "--json", '{"nodeId": "5"}')
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "response id=1 error={origin: 0, code: 0x3 MethodNotFound}\n")


if __name__ == "__main__":
    unittest.main()
