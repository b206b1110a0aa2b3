"""An OTA update end to end: norvo-matterd over the simulated device network, driven over its real
socket by the independent Python peer. The peer offers an image file written by ota-image-tool;
a simulated device on the controller's fabric queries, downloads it over BDX, applies it and says
so; the peer sees the query and the two update events as indications.

Environment: NORVO_MATTERD, NORVO_OTA_IMAGE_TOOL; the generated protobuf modules on PYTHONPATH.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import NorvoMatter_pb2
from norvo_rpc_peer import INDICATION, RpcPeer
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD"]
IMAGE_TOOL = os.environ["NORVO_OTA_IMAGE_TOOL"]
READY = "Waiting for connection on"
LAMP = 0x55
QUERY_IMAGE, OTA_EVENT = 20, 21
APPLY_UPDATE, UPDATE_APPLIED = 1, 2


def tool(*arguments):
    return subprocess.run([IMAGE_TOOL, *arguments], capture_output=True, text=True, check=False)


class ImageToolTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-ota-tool-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.payload = os.path.join(self.folder, "payload.bin")
        with open(self.payload, "wb") as f:
            f.write(bytes(range(256)) * 4)

    def test_writes_an_image_it_can_show_and_refuses_bad_use(self):
        image = os.path.join(self.folder, "image.ota")
        made = tool("create", "--vendor-id", "0xFFF1", "--product-id", "32769", "--version", "7",
                    "--version-string", "7.0-beta", self.payload, image)
        self.assertEqual(made.returncode, 0, made.stderr)
        shown = tool("show", image)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("vendorId: 0xFFF1\nproductId: 0x8001\nsoftwareVersion: 7\n"
                      "softwareVersionString: 7.0-beta\npayloadSize: 1024\ndigest: valid\n", shown.stdout)
        with open(image, "rb") as f:
            raw = bytearray(f.read())
        self.assertEqual(raw[:4], bytes.fromhex("1ef1ee1b"), "the file identifier, little-endian")
        self.assertEqual(raw[-1024:], bytes(range(256)) * 4)
        raw[-1] ^= 0xFF
        with open(image, "wb") as f:
            f.write(raw)
        self.assertIn("digest: INVALID", tool("show", image).stdout)

        rows = [
            ("no version string", ["create", "--vendor-id", "1", "--product-id", "1", "--version", "1",
                                   self.payload, image], 2),
            ("vendor id beyond 16 bits", ["create", "--vendor-id", "70000", "--product-id", "1",
                                          "--version", "1", "--version-string", "1", self.payload, image], 2),
            ("a version string of 65 characters", ["create", "--vendor-id", "1", "--product-id", "1",
                                                   "--version", "1", "--version-string", "v" * 65,
                                                   self.payload, image], 2),
            ("a payload that is not there", ["create", "--vendor-id", "1", "--product-id", "1", "--version",
                                             "1", "--version-string", "1", self.payload + ".x", image], 1),
            ("a file that is no image", ["show", self.payload], 1),
        ]
        for what, arguments, status in rows:
            with self.subTest(what):
                result = tool(*arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()) >= 1, True)


class OtaUpdateTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-ota-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.image = self.make_image(2500)
        self.downloaded = os.path.join(self.folder, "downloaded.ota")
        fixture = os.path.join(self.folder, "devices.json")
        with open(fixture, "w") as f:
            json.dump({"devices": [{
                "name": "lamp", "setupPin": 20202021, "discriminator": 100, "vendorId": 0xFFF1,
                "productId": 0x8001, "transport": "on-network",
                "otaRequestor": {"softwareVersion": 1, "queryAfterMs": 200, "downloadPath": self.downloaded},
                "operational": {"nodeId": LAMP}}]}, f)
        env = dict(os.environ, TMPDIR=self.folder, NORVO_MATTER_SIM_DEVICES=fixture)
        self.path = os.path.join(self.folder, "m.sock")
        self.daemon = ProcessUnderTest([DAEMON, self.path], ready_text=READY, env=env)
        self.addCleanup(self.daemon.stop, signal.SIGKILL)
        self.peer = RpcPeer(self.path)
        self.addCleanup(self.peer.close)

    def make_image(self, total):
        """An image file of exactly `total` bytes for version 2 ("2.0")."""
        payload = os.path.join(self.folder, "payload.bin")
        image = os.path.join(self.folder, "image.ota")

        def write(size):
            with open(payload, "wb") as f:
                f.write(bytes((i * 7 + 3) % 256 for i in range(size)))
            made = tool("create", "--vendor-id", "0xFFF1", "--product-id", "0x8001", "--version", "2",
                        "--version-string", "2.0", payload, image)
            self.assertEqual(made.returncode, 0, made.stderr)
            return os.path.getsize(image)

        overhead = write(1000) - 1000
        self.assertEqual(write(total - overhead), total)
        return image

    def indications_until(self, done, timeout=30.0):
        """The indications (method, decoded message) read until `done(list)` holds."""
        seen = []
        deadline = time.monotonic() + timeout
        while not done(seen):
            envelope = self.peer.read_envelope(max(deadline - time.monotonic(), 0.001))
            self.assertEqual(envelope.type, INDICATION)
            kind = (NorvoMatter_pb2.QueryImageIndication if envelope.method_id == QUERY_IMAGE
                    else NorvoMatter_pb2.OtaEventIndication)
            seen.append((envelope.method_id, kind.FromString(envelope.payload)))
        return seen

    def test_an_offered_image_reaches_the_device_in_blocks_and_the_peer_hears_each_step(self):
        init = NorvoMatter_pb2.InitDeviceControllerRequest(
            node_id=1, fabric_id=0x1234, vendor_id=0xFFF1, trust_store_path=self.folder)
        answer, early = self.peer.call(1, init, message_id=1, timeout=20)
        self.assertFalse(answer.HasField("error"), answer)
        offer = NorvoMatter_pb2.OfferOtaImageRequest(node_id=LAMP, image_available=True, image_path=self.image)
        answer, more = self.peer.call(20, offer, message_id=2, timeout=20)
        self.assertFalse(answer.HasField("error"), answer)

        def applied(seen):
            return any(m == OTA_EVENT and i.kind == UPDATE_APPLIED for m, i in seen)

        seen = [(e.method_id, (NorvoMatter_pb2.QueryImageIndication if e.method_id == QUERY_IMAGE
                               else NorvoMatter_pb2.OtaEventIndication).FromString(e.payload))
                for e in early + more]
        seen += self.indications_until(applied) if not applied(seen) else []
        # Queries answered Busy before the offer came may precede the one that was answered.
        order = [m if m == QUERY_IMAGE else (m, i.kind) for m, i in seen]
        while order[:2] == [QUERY_IMAGE, QUERY_IMAGE]:
            order.pop(0)
        self.assertEqual(order, [QUERY_IMAGE, (OTA_EVENT, APPLY_UPDATE), (OTA_EVENT, UPDATE_APPLIED)])
        query = seen[-3][1]
        self.assertEqual((query.node_id, query.vendor_id, query.product_id, query.software_version),
                         (LAMP, 0xFFF1, 0x8001, 1))
        self.assertEqual(list(query.protocols_supported), [0])
        self.assertEqual({i.node_id for _, i in seen}, {LAMP})

        self.assertTrue(self.daemon.wait_for_log("lamp OTA: NotifyUpdateApplied status 0"), self.daemon.log())
        blocks = [line.split("lamp OTA: ")[1] for line in self.daemon.log().splitlines()
                  if "lamp OTA: Block" in line]
        self.assertEqual(blocks, ["Block 1024", "Block 1024", "BlockEOF 452"])
        with open(self.image, "rb") as offered, open(self.downloaded, "rb") as received:
            self.assertEqual(received.read(), offered.read())
        self.assertIn("[info - OTA] [N: 0x55] NotifyApplyUpdate(newVersion: 0x00000002, updateToken: ",
                      self.daemon.log())
        self.assertEqual(self.daemon.stop(signal.SIGINT), 0, self.daemon.log())


if __name__ == "__main__":
    unittest.main()
