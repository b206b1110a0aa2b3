"""Indications of norvo-matterd, end to end: the real daemon over the simulated device network,
driven over its socket by the independent Python peer. The device fixture is written by
matter-sim-fixture; the test steers the device (drop, return, value changes, check-ins) through
the simulated network's control FIFO.

Environment: NORVO_MATTERD (the daemon), NORVO_MATTER_SIM_FIXTURE (the fixture maker); the
generated protobuf modules on PYTHONPATH.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import NorvoMatter_pb2 as pb
import simulated_lamp
from norvo_rpc_peer import INDICATION, SERVICE_ID, RpcPeer, frame, request_envelope
from process_under_test import ProcessUnderTest
from simulated_lamp import indication

DAEMON = os.environ["NORVO_MATTERD"]
FIXTURE_MAKER = os.environ["NORVO_MATTER_SIM_FIXTURE"]
READY = "Waiting for connection on"
NODE = 10
TIMEOUT = 0x32


class IndicationsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-indications-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        fixture = os.path.join(self.folder, "devices.json")
        self.code = subprocess.run([FIXTURE_MAKER, fixture, "120"], check=True, capture_output=True,
                                   text=True).stdout.strip()
        control = os.path.join(self.folder, "control")
        os.mkfifo(control)
        sock = os.path.join(self.folder, "m.sock")
        env = dict(os.environ, TMPDIR=self.folder, NORVO_MATTER_SIM_DEVICES=fixture,
                   NORVO_MATTER_SIM_CONTROL=control)
        self.daemon = ProcessUnderTest([DAEMON, sock], ready_text=READY, env=env)
        self.addCleanup(self.daemon.stop, signal.SIGKILL)
        self.peer = RpcPeer(sock)
        self.addCleanup(self.peer.close)
        self.next_id = 100
        # An empty trust store: the device's attestation fails and waits for the peer's verdict.
        trust_store = os.path.join(self.folder, "paa")
        os.mkdir(trust_store)
        answer, _ = self.call(1, pb.InitDeviceControllerRequest(node_id=1, fabric_id=0x1234, vendor_id=0xFFF1,
                                                                port=5540, trust_store_path=trust_store))
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        # The daemon opened the FIFO when it set up its network (at controller initialisation).
        self.control = os.open(control, os.O_WRONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, self.control)

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def call(self, method_id, message=None, timeout=10.0):
        return self.peer.call(method_id, message, message_id=self.new_id(), timeout=timeout)

    def steer(self, line):
        os.write(self.control, (line + "\n").encode())

    def indications_until(self, done, timeout=15.0):
        """Indications (method id, message) read until `done(method id, message)` is true."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            envelope = self.peer.read_envelope(max(deadline - time.monotonic(), 0.001))
            self.assertEqual(envelope.type, INDICATION, envelope)
            seen.append(indication(envelope))
            if done(*seen[-1]):
                return seen

    def pair(self):
        """Pairs the device as NODE with ICD registration; the indications and the final answer."""
        return simulated_lamp.pair(self.peer, NODE, self.code, self.new_id)

    def pair_and_subscribe(self):
        """Pairs the device and subscribes to its attribute 1/6/0 as read client 7, up to the
        priming report."""
        _, answer = self.pair()
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        request = pb.CreateReadClientRequest(read_client_id=7, node_id=NODE, subscribe=True, paths=[
            pb.ReadClientPath(kind=1, path=pb.Path(endpoint=1, cluster=6, id=0))])
        answer, _ = self.call(17, request)
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        self.indications_until(lambda k, m: k == 10)

    def test_pairing_sends_its_progress_then_the_answer_and_a_check_in_sends_indication_22(self):
        seen, answer = self.pair()
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        kinds = [method_id for method_id, _ in seen]
        self.assertEqual(kinds[0], 4, "pairing complete first")
        self.assertTrue(seen[0][1].HasField("transport_type"))
        self.assertEqual(kinds[1], 6, "then the commissioning information")
        info = seen[1][1]
        self.assertEqual((info.basic_info.vendor_id, info.basic_info.product_id), (0xFFF1, 0x8001))
        self.assertEqual(info.network_clusters.wifi.endpoint, 0xFFFF, "absent clusters are 0xFFFF")
        stages = [m for k, m in seen[2:] if k == 4]
        self.assertGreater(len(stages), 3)
        self.assertTrue(all(s.pairing_id == NODE and s.status == 0 and not s.HasField("transport_type")
                            for s in stages))
        self.assertEqual(set(kinds), {4, 6, 19}, "the attestation waited for the verdict")
        # The line comes before the answer, but reaches the test through a pipe of its own.
        self.assertTrue(self.daemon.wait_for_log("ICD registration complete.", timeout=10), self.daemon.log())

        self.steer("checkin lamp 105")
        (method_id, check_in), = self.indications_until(lambda k, m: True)
        self.assertEqual(method_id, 22)
        self.assertEqual((check_in.peer_node_id, check_in.check_in_node_id, check_in.start_counter,
                          check_in.offset, check_in.monitored_subject), (NODE, 1, 100, 5, 1))
        self.assertEqual(check_in.client_type, pb.ICD_CLIENT_TYPE_PERMANENT, "as the daemon registered")

    def test_a_read_of_120_attributes_sends_reports_of_50_50_and_20_then_done(self):
        _, answer = self.pair()
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        request = pb.CreateReadClientRequest(read_client_id=5, node_id=NODE, paths=[
            pb.ReadClientPath(kind=1, path=pb.Path(endpoint=1, cluster=6, id=0xFFFFFFFF))])
        answer, early = self.call(17, request)
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        seen = [indication(e) for e in early] + self.indications_until(lambda k, m: k == 9)
        self.assertEqual([(k, len(m.entries)) for k, m in seen[:-1]], [(10, 50), (10, 50), (10, 20)])
        entries = [e for _, m in seen[:-1] for e in m.entries]
        self.assertEqual([(e.kind, e.path.id, e.data) for e in entries],
                         [(1, 0, bytes([0x08]))] + [(1, i, bytes([0x04, i])) for i in range(1, 120)])
        self.assertEqual((seen[-1][1].read_client_id, seen[-1][1].status), (5, 0))

        # A read that ends before its request went out is only the create request's answer.
        request.node_id = 99
        answer, early = self.call(17, request)
        self.assertEqual((answer.error.origin, answer.error.code, early), (2, 0x110, []))
        with self.assertRaises(TimeoutError):
            self.peer.read_envelope(timeout=0.5)

    def test_an_indication_for_a_peer_that_left_is_dropped_and_the_next_peer_is_served(self):
        self.pair_and_subscribe()
        self.peer.close()
        self.steer("set lamp 1/6/0 0405")
        self.assertTrue(self.daemon.wait_for_log("failed, transmit failed"), self.daemon.log())
        self.peer = RpcPeer(os.path.join(self.folder, "m.sock"))
        self.addCleanup(self.peer.close)
        # One answered request first: the daemon serves the new peer before the device reports.
        answer, _ = self.call(16, pb.GetNodeConnectedAddressRequest(node_id=NODE))
        self.assertEqual(pb.GetNodeConnectedAddressResponse.FromString(answer.payload).address,
                         "UDP:[fd00::10%lo]:5540")
        self.steer("set lamp 1/6/0 0406")
        (kind, report), = self.indications_until(lambda k, m: True)
        self.assertEqual((kind, [e.data for e in report.entries]), (10, [bytes([4, 6])]))

    def test_a_subscription_reports_each_change_alone_and_resubscribes_after_the_device_drops(self):
        _, answer = self.pair()
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        request = pb.CreateReadClientRequest(read_client_id=7, node_id=NODE, subscribe=True,
                                             max_interval_ceiling=60, paths=[
            pb.ReadClientPath(kind=1, path=pb.Path(endpoint=1, cluster=6, id=0))])
        answer, early = self.call(17, request)
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        # The priming report waits for the establishment and follows it.
        seen = [indication(e) for e in early] + self.indications_until(lambda k, m: k == 10)
        (established_kind, established), (priming_kind, priming) = seen
        self.assertEqual((established_kind, established.read_client_id, established.previous_subscription_id),
                         (11, 7, 0))
        self.assertEqual((priming_kind, [e.data for e in priming.entries]), (10, [bytes([0x08])]))
        first_id = established.subscription_id

        for value in (0x2A, 0x2B):
            self.steer("set lamp 1/6/0 04%02x" % value)
            (kind, report), = self.indications_until(lambda k, m: True)
            self.assertEqual((kind, [(e.path.id, e.data) for e in report.entries]), (10, [(0, bytes([4, value]))]))

        self.steer("unreachable lamp")
        (kind, resubscription), = self.indications_until(lambda k, m: True, timeout=20)
        self.assertEqual((kind, resubscription.read_client_id, resubscription.subscription_id, resubscription.cause),
                         (12, 7, first_id, TIMEOUT))
        self.steer("reachable lamp")
        seen = self.indications_until(lambda k, m: k == 11, timeout=60)
        again = seen[-1][1]
        self.assertEqual(again.previous_subscription_id, first_id)
        self.assertNotEqual(again.subscription_id, first_id)
        self.assertEqual({k for k, _ in seen[:-1]} - {12}, set(), "only further attempts before it")
        (kind, priming), = self.indications_until(lambda k, m: True)
        self.assertEqual((kind, [e.data for e in priming.entries]), (10, [bytes([4, 0x2B])]),
                         "the new subscription's priming report has the last value")

    def test_a_subscribed_peer_that_stops_reading_is_dropped_while_the_matter_thread_goes_on(self):
        self.pair_and_subscribe()

        # The peer reads no more and asks for far more answers than the sockets hold (the Matter
        # thread answers method 16): the daemon's writes would block.
        self.peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        address = pb.GetNodeConnectedAddressRequest(node_id=NODE).SerializeToString()
        flood = b"".join(frame(request_envelope(1000 + i, SERVICE_ID, 16, address)) for i in range(30000))
        stopped_reading = time.monotonic()
        self.peer.send_raw(flood)
        # Meanwhile the Matter thread takes a check-in and loses the device.
        self.steer("checkin lamp 105")
        self.assertTrue(self.daemon.wait_for_log("Check In Message processing complete"), self.daemon.log())
        self.steer("unreachable lamp")
        dropped = "[error - UnixTransport] Disconnecting the peer: it has taken nothing for 10 s while"
        self.assertTrue(self.daemon.wait_for_log(dropped, timeout=40), self.daemon.log()[-3000:])
        elapsed = time.monotonic() - stopped_reading
        self.assertGreaterEqual(elapsed, 10)
        self.assertLess(elapsed, 10 + 25, "dropped far beyond its 10 s")
        self.assertNotIn("Disconnecting the peer: it has sent nothing", self.daemon.log())

        # The next peer is served, and the resubscription that went on meanwhile reaches it.
        self.peer.close()
        self.peer = RpcPeer(os.path.join(self.folder, "m.sock"))
        self.addCleanup(self.peer.close)
        answer, early = self.call(10, pb.TrustStoreActionRequest(action=1))
        self.assertFalse(answer.HasField("error"), self.daemon.log()[-3000:])
        self.steer("reachable lamp")
        seen = [indication(e) for e in early] + self.indications_until(lambda k, m: k == 11, timeout=60)
        self.assertEqual((seen[-1][1].read_client_id, {k for k, _ in seen[:-1]} - {12}), (7, set()))


if __name__ == "__main__":
    unittest.main()
