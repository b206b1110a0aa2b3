"""norvo-matterd against peers that pause, stall or name files it must not wait on, driven over
its real socket by the independent Python peer: a peer idle between frames for 30 s is kept, one
that stops inside a frame is dropped after 10 s, and an OTA image path that is a FIFO or a
directory is refused at once, after which SIGTERM still ends the daemon promptly. (A subscribed
peer that stops reading is in test_indications.py, where devices report to it.)

Environment: NORVO_MATTERD (the daemon); the generated protobuf modules on PYTHONPATH.
"""

import os
import shutil
import signal
import tempfile
import time
import unittest

import NorvoMatter_pb2 as pb
from norvo_rpc_peer import RpcPeer, encode_varint
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD"]
READY = "Waiting for connection on"
STALL_LIMIT = 10
OPEN_FILE_FAILED = 0xAD


class StalledPeerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-stalls-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.path = os.path.join(self.folder, "m.sock")
        self.daemon = ProcessUnderTest([DAEMON, self.path], ready_text=READY,
                                       env=dict(os.environ, TMPDIR=self.folder))
        self.addCleanup(self.daemon.stop, signal.SIGKILL)

    def connect(self):
        peer = RpcPeer(self.path)
        self.addCleanup(peer.close)
        return peer

    def assert_logged(self, line, count=1):
        """The daemon's log holds `line` `count` times within 10 s: a line written before an answer
        or a close still reaches the test through a pipe of its own, after it."""
        deadline = time.monotonic() + 10
        while self.daemon.log().count(line) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.daemon.log().count(line), count, self.daemon.log())

    def assert_served(self, peer, message_id):
        """A request the Matter thread answers (a trust-store load) gets its answer."""
        answer, _ = peer.call(10, pb.TrustStoreActionRequest(action=1), message_id=message_id)
        self.assertFalse(answer.HasField("error"), self.daemon.log())

    def test_a_peer_idle_between_frames_for_30_s_stays_connected(self):
        peer = self.connect()
        self.assert_served(peer, 1)
        time.sleep(30)
        self.assert_served(peer, 2)
        self.assertNotIn("Disconnecting the peer", self.daemon.log())
        self.assertEqual(self.daemon.log().count("[info - UnixTransport] Connected"), 1)

    def test_a_peer_that_stops_inside_a_frame_is_dropped_after_10_s(self):
        rows = [
            ("inside the length prefix", b"\x8a"),
            ("inside the envelope", encode_varint(10) + b"\x08\x01\x10"),
        ]
        for number, (what, sent) in enumerate(rows, start=1):
            with self.subTest(what), RpcPeer(self.path) as peer:
                peer.send_raw(sent)
                stopped = time.monotonic()
                # The daemon closes the connection: the read ends without a frame.
                with self.assertRaises(ConnectionError):
                    peer.read_frame(timeout=STALL_LIMIT + 30)
                elapsed = time.monotonic() - stopped
                self.assertGreaterEqual(elapsed, STALL_LIMIT - 0.5)
                self.assertLess(elapsed, STALL_LIMIT + 30)
                self.assert_logged("Disconnecting the peer: it has sent nothing for 10 s inside a frame",
                                   number)
                with RpcPeer(self.path) as next_peer:  # gone before the next row's peer
                    self.assert_served(next_peer, number)

    def test_a_fifo_or_a_directory_as_image_path_is_refused_at_once_and_sigterm_still_ends_it(self):
        peer = self.connect()
        answer, _ = peer.call(1, pb.InitDeviceControllerRequest(
            node_id=1, fabric_id=0x1234, vendor_id=0xFFF1, trust_store_path=self.folder), message_id=1)
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        fifo = os.path.join(self.folder, "image.fifo")
        os.mkfifo(fifo)
        for message_id, image in ((2, fifo), (3, self.folder)):
            with self.subTest(image=image):
                offer = pb.OfferOtaImageRequest(node_id=5, image_available=True, image_path=image)
                answer, _ = peer.call(20, offer, message_id=message_id, timeout=10)
                self.assertEqual((answer.error.origin, answer.error.code), (2, OPEN_FILE_FAILED))
                self.assert_logged("[error - FileIO] FileOpen(file: %s): Failed to open, not a regular file"
                                   % image)
        self.assert_served(peer, 4)

        signalled = time.monotonic()
        status = self.daemon.stop(signal.SIGTERM, timeout=2 + 10)
        elapsed = time.monotonic() - signalled
        self.assertEqual(status, 0, self.daemon.log())
        self.assertLess(elapsed, 2 + 10)
        self.assert_logged("[info - MatterDaemon] Goodbye")


if __name__ == "__main__":
    unittest.main()
