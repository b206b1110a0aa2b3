"""norvo-matterd over Matter over IP, driven over its real socket by the independent Python peer:
a matter.js on/off light (peer/light.mjs) and the daemon run inside a network namespace the test
makes (loopback only, multicast on), the daemon with NORVO_MATTER_NETWORK=ip. The light's test PAA
is written into the trust-store folder the daemon is given.

Needs root (the namespace). Under CI=true a missing root fails the test instead of skipping it.

Environment: NORVO_MATTERD (the daemon), NORVO_MATTER_PEER_DIR (light.mjs, controller.mjs, test-paa.mjs),
NORVO_OTA_IMAGE_TOOL (ota-image-tool), the generated protobuf modules on PYTHONPATH. The daemon is given the light's test CD signer through
NORVO_MATTER_CD_TEST_SIGNER (trusted only with the CD test key).
"""

import base64
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import NorvoMatter_pb2 as pb
from norvo_rpc_peer import INDICATION, INDICATIONS, RESPONSE, RpcPeer, request_envelope
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD"]
PEER_DIR = os.environ["NORVO_MATTER_PEER_DIR"]
OTA_IMAGE_TOOL = os.environ["NORVO_OTA_IMAGE_TOOL"]
READY = "Waiting for connection on"
PEER_READY = "norvo-matter-peer ready"
# The light is ready in a few seconds on a quiet machine; loading its packages took 40 s on a
# loaded one.
PEER_READY_SECONDS = 120
PIN = 20202021
MANUAL_CODE = "34970112332"
CONTROLLER_NODE, FABRIC, VENDOR = 112233, 1, 0xFFF1
# Indications: a pairing's progress, the commissioning information, a read's end and its reports.
PAIRING_STATUS, COMMISSIONING_INFO, READ_DONE, READ_REPORT, ATTESTATION_RESULT = 4, 6, 9, 10, 19
SUBSCRIPTION_ESTABLISHED = 11
# OTA indications: a device's image query and the events of its update (kind 1: apply requested).
QUERY_IMAGE, OTA_EVENT = 20, 21
APPLY_UPDATE = 1
TIMEOUT = 0x32
NOT_ALLOWED = 501


def require_root(test):
    if os.geteuid() == 0:
        return
    if os.environ.get("CI") == "true":
        test.fail("the interop tests need root (network namespaces)")
    test.skipTest("needs root (network namespaces)")


class Namespace:
    """A network namespace of its own name with loopback up and multicast on; removed by close."""

    def __init__(self):
        self.name = "nvmd%d" % os.getpid()
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        try:
            self.ip("link", "set", "lo", "up", "multicast", "on")
        except subprocess.CalledProcessError:
            self.close()
            raise

    def ip(self, *arguments):
        subprocess.run(["ip", "-n", self.name] + list(arguments), check=True)

    def exec(self, *argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def close(self):
        subprocess.run(["ip", "netns", "delete", self.name], check=False)


def stop_process(process):
    """TERM, then KILL after a few seconds; a stopped process is let go on first."""
    if process.process.poll() is None:
        process.process.send_signal(signal.SIGCONT)
    if process.stop(signal.SIGTERM, timeout=5) is None:
        process.stop(signal.SIGKILL)


class InteropTestCase(unittest.TestCase):
    """A fresh namespace per test; start() runs one light and one daemon in it, the controller
    initialised with the light's PAA in its trust store."""

    def setUp(self):
        require_root(self)
        self.folder = tempfile.mkdtemp(prefix="norvo-interop-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.namespace = Namespace()
        self.addCleanup(self.namespace.close)
        self.next_id = 0

    def start(self, allow_development=True, enable_cd_test_key=False, light_options=(), light_env=None):
        """Starts the light (with further `light_options` of light.mjs and `light_env`) and the
        daemon (stopped again when the test ends); returns the light's QR payload. The daemon
        trusts the light's test CD signer when `enable_cd_test_key`."""
        peer_folder = tempfile.mkdtemp(prefix="peer-", dir=self.folder)
        self.daemon_folder = peer_folder
        self.light = ProcessUnderTest(
            self.namespace.exec("node", os.path.join(PEER_DIR, "light.mjs"), "--passcode", str(PIN),
                                "--discriminator", "3840", "--port", "5540", *light_options),
            ready_text=PEER_READY, ready_timeout=PEER_READY_SECONDS,
            env=dict(PATH="/usr/bin:/bin", HOME=peer_folder, MATTER_STORAGE_PATH=peer_folder,
                     MATTER_MDNS_NETWORKINTERFACE="lo", MATTER_LOG_LEVEL="warn", **(light_env or {})))
        self.addCleanup(stop_process, self.light)

        trust_store = os.path.join(peer_folder, "paa")
        os.mkdir(trust_store)
        cd_signer = os.path.join(peer_folder, "cd-signer.der")
        subprocess.run(["node", os.path.join(PEER_DIR, "test-paa.mjs"),
                        os.path.join(trust_store, "test-paa.der"), cd_signer], check=True)

        sock = os.path.join(peer_folder, "d.sock")
        self.daemon = ProcessUnderTest(
            self.namespace.exec(DAEMON, sock), ready_text=READY,
            env=dict(os.environ, TMPDIR=peer_folder, NORVO_MATTER_NETWORK="ip",
                     NORVO_MATTER_INTERFACES="lo", NORVO_MATTER_CD_TEST_SIGNER=cd_signer))
        self.addCleanup(stop_process, self.daemon)
        self.peer = RpcPeer(sock)
        self.addCleanup(self.peer.close)

        init = self.call(1, pb.InitDeviceControllerRequest(
            node_id=CONTROLLER_NODE, fabric_id=FABRIC, vendor_id=VENDOR,
            trust_store_path=trust_store, allow_development_product=allow_development,
            enable_cd_test_key=enable_cd_test_key))[0]
        self.assertFalse(init.HasField("error"), self.daemon.log())
        loaded = self.call(10, pb.TrustStoreActionRequest(action=1))[0]
        self.assertEqual(pb.TrustStoreActionResponse.FromString(loaded.payload).paa_count, 1)
        return self.light.log().split("qr=", 1)[1].split()[0]

    def next_envelope(self, deadline, waiting_for):
        """The next envelope from the daemon; fails the test, naming `waiting_for`, when none came
        by `deadline` (monotonic time)."""
        try:
            return self.peer.read_envelope(max(deadline - time.monotonic(), 0.001))
        except TimeoutError:
            self.fail("no %s in time; the daemon logged:\n%s\nthe light:\n%s"
                      % (waiting_for, self.daemon.log(), self.light.log()))

    def call(self, method, message, timeout=60.0):
        """Sends one request and returns (answer, the indications that came before it)."""
        self.next_id += 1
        self.peer.send(request_envelope(self.next_id, 2, method, message.SerializeToString()))
        indications = []
        deadline = time.monotonic() + timeout
        while True:
            envelope = self.next_envelope(deadline, "answer to method %d" % method)
            if envelope.type == RESPONSE and envelope.message_id == self.next_id:
                return envelope, indications
            indications.append(envelope)

    def pair(self, node_id, **fields):
        """Pairs (uncertified devices allowed unless said otherwise); returns the answer's error
        code (0 for success) and the indications (method id, message) that came before it."""
        fields.setdefault("allow_uncertified", True)
        answer, envelopes = self.call(2, pb.PairRequest(node_id=node_id, **fields))
        seen = [(e.method_id, getattr(pb, INDICATIONS[e.method_id]).FromString(e.payload))
                for e in envelopes if e.type == INDICATION]
        return (answer.error.code if answer.HasField("error") else 0), seen

    def light_report(self, what):
        """The JSON of the light's last "norvo-matter-peer <what>" line, waiting a little for it;
        None when it printed none."""
        marker = "norvo-matter-peer %s " % what
        self.light.wait_for_log(marker, timeout=10)
        lines = [l for l in self.light.log().splitlines() if l.startswith(marker)]
        return json.loads(lines[-1][len(marker):]) if lines else None

    def fabrics(self):
        """The fabrics the light last reported, as dicts."""
        return self.light_report("fabrics") or []

    def stored(self):
        """The daemon's storage file, as a dict of key to value bytes."""
        path = os.path.join(self.daemon_folder, "chip_tool_config.ini")
        with open(path) as f:
            return {key: base64.b64decode(value) for key, _, value in
                    (line.strip().partition("=") for line in f) if value}

    def assert_paired(self, node_id, **fields):
        """Pairs; the pairing must report its progress, succeed and leave our fabric on the light.
        Returns the indications (method id, message) of the pairing."""
        code, seen = self.pair(node_id, **fields)
        self.assertEqual(code, 0, self.daemon.log())
        kinds = [k for k, _ in seen]
        self.assertEqual(kinds[:2], [PAIRING_STATUS, COMMISSIONING_INFO], seen)
        info = seen[1][1]
        self.assertEqual((info.basic_info.vendor_id, info.basic_info.product_id), (0xFFF1, 0x8000))
        stages = [m for k, m in seen[2:] if k == PAIRING_STATUS]
        self.assertGreater(len(stages), 3, seen)
        self.assertTrue(all(m.pairing_id == node_id and m.status == 0 for _, m in seen
                            if hasattr(m, "status")), seen)
        self.assertEqual(self.fabrics(), [dict(fabricId=str(FABRIC), nodeId=str(node_id),
                                               rootNodeId=str(CONTROLLER_NODE),
                                               rootVendorId=VENDOR)], self.light.log())
        return seen

    def command(self, node_id, command):
        """Invokes an OnOff command on endpoint 1; the answer's error code, 0 for success."""
        answer, _ = self.call(4, pb.SendCommandRequest(
            node_id=node_id, path=pb.Path(endpoint=1, cluster=6, id=command), fields=b"\x15\x18"))
        return answer.error.code if answer.HasField("error") else 0

    def read(self, node_id, attribute):
        """Reads one OnOff-cluster attribute of endpoint 1 through a read client; its TLV."""
        self.read_clients = getattr(self, "read_clients", 0) + 1
        answer, early = self.call(17, pb.CreateReadClientRequest(
            read_client_id=self.read_clients, node_id=node_id, paths=[pb.ReadClientPath(
                kind=1, path=pb.Path(endpoint=1, cluster=6, id=attribute))]))
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        envelopes = list(early)
        while not any(e.method_id == READ_DONE for e in envelopes):
            envelopes.append(self.peer.read_envelope(timeout=30))
        data = [entry.data for e in envelopes if e.method_id == READ_REPORT
                for entry in pb.ReadClientReportIndication.FromString(e.payload).entries]
        self.assertEqual(len(data), 1, envelopes)
        return data[0]


class PairingTest(InteropTestCase):
    def test_pairing_by_manual_code_by_qr_payload_and_by_pin_and_address(self):
        rows = [
            # (why, request fields; None: the light's own QR payload)
            ("manual code", dict(setup_code=MANUAL_CODE)),
            ("QR payload", None),
            ("PIN and IPv6 address", dict(setup_pin=PIN, ip_address="::1", port=5540)),
            ("PIN and IPv4 address", dict(setup_pin=PIN, ip_address="127.0.0.1", port=5540)),
        ]
        for why, fields in rows:
            with self.subTest(why):
                qr = self.start()
                self.assert_paired(0x2001, **(fields or dict(setup_code=qr)))
                stop_process(self.daemon)
                stop_process(self.light)

    def test_a_wrong_pin_fails_without_a_crash_and_the_right_one_then_pairs(self):
        self.start()
        self.assertNotEqual(self.pair(0x2002, setup_pin=PIN + 1, ip_address="::1", port=5540)[0], 0)
        self.assertIsNone(self.daemon.process.poll(), self.daemon.log())
        self.assert_paired(0x2003, setup_pin=PIN, ip_address="::1", port=5540)

    def test_with_the_test_cd_key_a_development_light_passes_attestation_only_when_allowed(self):
        # Allowed: attestation passes on its own, with no verdict asked for.
        self.start(allow_development=True, enable_cd_test_key=True)
        seen = self.assert_paired(0x2005, setup_code=MANUAL_CODE, allow_uncertified=False)
        self.assertNotIn(ATTESTATION_RESULT, [k for k, _ in seen])
        stop_process(self.daemon)
        stop_process(self.light)

        # Not allowed: attestation reports 501 and waits for a verdict; a refusal ends the pairing.
        self.start(allow_development=False, enable_cd_test_key=True)
        self.next_id += 1
        pair_id = self.next_id
        self.peer.send(request_envelope(pair_id, 2, 2, pb.PairRequest(
            node_id=0x2006, setup_code=MANUAL_CODE).SerializeToString()))
        while True:
            envelope = self.peer.read_envelope(timeout=60)
            self.assertNotEqual(envelope.type, RESPONSE, self.daemon.log())
            if envelope.method_id == ATTESTATION_RESULT:
                break
        result = pb.AttestationResultIndication.FromString(envelope.payload)
        self.assertEqual((result.pairing_id, result.attestation_result), (0x2006, NOT_ALLOWED))
        self.assertTrue(self.daemon.wait_for_log("Device is not certified yet. (0)", timeout=10), self.daemon.log())
        self.next_id += 1
        self.peer.send(request_envelope(self.next_id, 2, 19, pb.AttestationVerdictRequest(
            pairing_id=0x2006, accept=False).SerializeToString()))
        answers = {}
        while pair_id not in answers:
            envelope = self.peer.read_envelope(timeout=60)
            if envelope.type == RESPONSE:
                answers[envelope.message_id] = envelope
        self.assertTrue(answers[pair_id].HasField("error"), self.daemon.log())
        self.assertNotIn("norvo-matter-peer fabrics", self.light.log(), "the refused light holds a fabric")


class ControlTest(InteropTestCase):
    def test_the_paired_light_is_controlled_written_resolved_and_answers_again_after_a_stop(self):
        self.start()
        node = 0x2004
        self.assert_paired(node, setup_code=MANUAL_CODE)
        for command, on in ((1, True), (2, False), (2, True), (0, False)):  # On, Toggle, Off
            with self.subTest(command=command):
                self.assertEqual(self.command(node, command), 0, self.daemon.log())
                self.assertEqual(self.read(node, 0), b"\x09" if on else b"\x08", "OnOff")
        write, _ = self.call(13, pb.WriteAttributesRequest(node_id=node, writes=[pb.AttributeWrite(
            path=pb.Path(endpoint=1, cluster=6, id=0x4001), value=b"\x04\x09")]))
        self.assertFalse(write.HasField("error"), self.daemon.log())
        self.assertEqual(self.read(node, 0x4001), b"\x04\x09", "OnTime reads back")

        resolved, _ = self.call(15, pb.ResolveNodeAddressRequest(node_id=node))
        self.assertFalse(resolved.HasField("error"), self.daemon.log())
        addresses = pb.ResolveNodeAddressResponse.FromString(resolved.payload).addresses
        self.assertTrue(addresses and all("::1" in a or "127.0.0.1" in a for a in addresses),
                        addresses)
        connected, _ = self.call(16, pb.GetNodeConnectedAddressRequest(node_id=node))
        self.assertFalse(connected.HasField("error"), self.daemon.log())
        address = pb.GetNodeConnectedAddressResponse.FromString(connected.payload).address
        self.assertTrue("::1" in address or "127.0.0.1" in address, address)

        # A stopped light: the next command fails once MRP gives up; after it goes on, a new
        # command works (over a new session).
        self.light.process.send_signal(signal.SIGSTOP)
        try:
            self.assertEqual(self.command(node, 1), TIMEOUT)
        finally:
            self.light.process.send_signal(signal.SIGCONT)
        self.assertEqual(self.command(node, 1), 0, self.daemon.log())
        self.assertEqual(self.read(node, 0), b"\x09")


class SubscriptionTest(InteropTestCase):
    def test_a_subscription_over_the_socket_reports_the_change_an_on_command_makes(self):
        self.start()
        node = 0x2007
        self.assert_paired(node, setup_code=MANUAL_CODE)
        answer, early = self.call(17, pb.CreateReadClientRequest(
            read_client_id=31, node_id=node, subscribe=True, max_interval_ceiling=30,
            paths=[pb.ReadClientPath(kind=1, path=pb.Path(endpoint=1, cluster=6, id=0))]))
        self.assertFalse(answer.HasField("error"), self.daemon.log())
        envelopes = list(early)

        def indications(method, message):
            return [message.FromString(e.payload) for e in envelopes
                    if e.type == INDICATION and e.method_id == method]

        def reports():
            return [[entry.data for entry in r.entries]
                    for r in indications(READ_REPORT, pb.ReadClientReportIndication)]

        while not reports():
            envelopes.append(self.peer.read_envelope(timeout=30))
        established = indications(SUBSCRIPTION_ESTABLISHED, pb.SubscriptionEstablishedIndication)
        self.assertEqual([(s.read_client_id, s.previous_subscription_id) for s in established],
                         [(31, 0)], envelopes)
        self.assertEqual(reports(), [[b"\x08"]], "the priming report: off")

        # The command's answer and the report may come in either order; the report must come.
        commanded = time.monotonic()
        self.next_id += 1
        command_id = self.next_id
        self.peer.send(request_envelope(command_id, 2, 4, pb.SendCommandRequest(
            node_id=node, path=pb.Path(endpoint=1, cluster=6, id=1),
            fields=b"\x15\x18").SerializeToString()))
        while [b"\x09"] not in reports():
            remaining = commanded + 5.0 - time.monotonic()
            try:
                envelopes.append(self.peer.read_envelope(timeout=max(remaining, 0.001)))
            except TimeoutError:
                self.fail("no report of the On within 5 s: %s; the daemon logged:\n%s"
                          % (reports(), self.daemon.log()))
        print("report of the On after %.0f ms" % ((time.monotonic() - commanded) * 1000))
        while not any(e.type == RESPONSE and e.message_id == command_id for e in envelopes):
            envelopes.append(self.peer.read_envelope(timeout=30))
        answered = [e for e in envelopes if e.type == RESPONSE and e.message_id == command_id]
        self.assertFalse(answered[0].HasField("error"), self.daemon.log())


class IcdTest(InteropTestCase):
    def test_pairing_the_icd_light_registers_the_controller_as_its_check_in_client(self):
        self.start(light_options=["--icd"])
        node = 0x2007
        self.assert_paired(node, setup_code=MANUAL_CODE, icd_registration=True)
        registered = self.light_report("icd-clients")
        self.assertIsNotNone(registered, self.light.log())
        self.assertEqual(len(registered["clients"]), 1, registered)
        client = registered["clients"][0]
        self.assertEqual((client["checkInNodeId"], client["monitoredSubject"]),
                         (str(CONTROLLER_NODE), str(CONTROLLER_NODE)), "the controller checks in for itself")

        # The daemon kept the registration of the device: the key the device was given and, as
        # the counter to start from, the counter the device answered.
        records = {k: v for k, v in self.stored().items() if k.startswith("f/") and "/icdc/" in k}
        self.assertEqual(list(records), ["f/1/icdc/%016x" % node], records)
        record = records["f/1/icdc/%016x" % node]
        version, check_in_node, start_counter, offset, client_type, subject = struct.unpack_from(
            "<BQIIBQ", record)
        self.assertEqual((check_in_node, subject, offset), (CONTROLLER_NODE, CONTROLLER_NODE, 0))
        self.assertEqual(record[26:42].hex(), client["key"])
        self.assertEqual(client_type, client["clientType"])
        self.assertEqual(start_counter, registered["counter"])
        self.assertIn("ICD registration complete. Fabric Index: 1, ICD Counter: %d" % start_counter,
                      self.daemon.log())


P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def open_commissioning_window_fields(timeout_s, passcode, discriminator, iterations, salt):
    """The TLV fields of OpenCommissioningWindow: commissioning timeout (0), the PAKE passcode
    verifier (1: w0 and the point L = w1 G, both from PBKDF2 of the passcode), discriminator (2),
    iterations (3) and salt (4)."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    ws = hashlib.pbkdf2_hmac("sha256", struct.pack("<I", passcode), salt, iterations, 80)
    w0 = int.from_bytes(ws[:40], "big") % P256_ORDER
    w1 = int.from_bytes(ws[40:], "big") % P256_ORDER
    point = ec.derive_private_key(w1, ec.SECP256R1()).public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    verifier = w0.to_bytes(32, "big") + point
    return (bytes([0x15, 0x25, 0]) + struct.pack("<H", timeout_s)
            + bytes([0x30, 1, len(verifier)]) + verifier
            + bytes([0x25, 2]) + struct.pack("<H", discriminator)
            + bytes([0x26, 3]) + struct.pack("<I", iterations)
            + bytes([0x30, 4, len(salt)]) + salt + bytes([0x18]))


class CommissioningWindowTest(InteropTestCase):
    NEEDS_TIMED_INTERACTION = 0x5C6
    PASSCODE, DISCRIMINATOR = 24681357, 0xABC

    def test_a_timed_window_lets_a_second_controller_commission_the_light_beside_our_fabric(self):
        self.start()
        node = 0x2009
        self.assert_paired(node, setup_code=MANUAL_CODE)
        fields = open_commissioning_window_fields(180, self.PASSCODE, self.DISCRIMINATOR, 1000,
                                                  os.urandom(32))

        def open_window(**timed):
            answer, _ = self.call(4, pb.SendCommandRequest(
                node_id=node, path=pb.Path(endpoint=0, cluster=0x3C, id=0), fields=fields, **timed))
            return answer.error.code if answer.HasField("error") else 0

        self.assertEqual(open_window(), self.NEEDS_TIMED_INTERACTION,
                         "without the timed field the device answers its own status")
        self.assertEqual(open_window(timed_invoke_timeout_ms=5000), 0, self.daemon.log())

        # matter.js's own controller finds the light through the window (its discovery needs a
        # multicast route) and commissions it onto a fabric of its own.
        self.namespace.ip("route", "add", "224.0.0.0/4", "dev", "lo")
        controller_folder = tempfile.mkdtemp(prefix="controller-", dir=self.folder)
        controller = ProcessUnderTest(
            self.namespace.exec("node", os.path.join(PEER_DIR, "controller.mjs"),
                                "--passcode", str(self.PASSCODE),
                                "--discriminator", str(self.DISCRIMINATOR)),
            env=dict(PATH="/usr/bin:/bin", HOME=controller_folder,
                     MATTER_STORAGE_PATH=controller_folder, MATTER_MDNS_NETWORKINTERFACE="lo",
                     MATTER_LOG_LEVEL="warn"))
        self.addCleanup(stop_process, controller)
        self.assertEqual(controller.wait(timeout=120), 0, controller.log())
        self.assertIn("norvo-matter-peer commissioned", controller.log())

        deadline = time.monotonic() + 30
        while len(self.fabrics()) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        fabrics = self.fabrics()
        self.assertEqual(len(fabrics), 2, self.light.log())
        self.assertIn(dict(fabricId=str(FABRIC), nodeId=str(node), rootNodeId=str(CONTROLLER_NODE),
                           rootVendorId=VENDOR), fabrics, "our fabric stays")
        self.assertEqual(self.command(node, 2), 0, "our controller still reaches the light")


def announce_ota_provider_fields(provider_node, vendor_id, reason, endpoint):
    """The TLV fields of AnnounceOTAProvider: provider node id (0), vendor id (1), reason (2),
    endpoint (4)."""
    return (bytes([0x15, 0x27, 0]) + struct.pack("<Q", provider_node)
            + bytes([0x25, 1]) + struct.pack("<H", vendor_id)
            + bytes([0x24, 2, reason, 0x24, 4, endpoint, 0x18]))


class OtaTest(InteropTestCase):
    UPDATE_AVAILABLE = 1  # the announcement reason that makes the requestor query soon

    def ota_image(self, version, payload):
        """An image of the light's vendor and product made by ota-image-tool; its path."""
        payload_path = os.path.join(self.folder, "payload.bin")
        with open(payload_path, "wb") as f:
            f.write(payload)
        image = os.path.join(self.folder, "light-%d.ota" % version)
        subprocess.run([OTA_IMAGE_TOOL, "create", "--vendor-id", "0xFFF1", "--product-id", "0x8000",
                        "--version", str(version), "--version-string", str(version),
                        payload_path, image], check=True, capture_output=True)
        return image

    def ota_indications(self, until_kind, timeout=60):
        """The OTA indications (20 and 21) that come, as (method id, message), up to and with an
        indication 21 of `until_kind`."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            envelope = self.next_envelope(deadline, "OTA event %d after %s" % (until_kind, seen))
            if envelope.type != INDICATION or envelope.method_id not in (QUERY_IMAGE, OTA_EVENT):
                continue
            message = getattr(pb, INDICATIONS[envelope.method_id]).FromString(envelope.payload)
            seen.append((envelope.method_id, message))
            if envelope.method_id == OTA_EVENT and message.kind == until_kind:
                return seen

    def test_an_offered_image_is_queried_downloaded_in_blocks_of_1024_bytes_and_applied(self):
        # The requestor's random wait after the announcement shortened to half a second.
        self.start(light_options=["--ota-requestor"],
                   light_env=dict(NORVO_PEER_OTA_QUERY_DELAY_MS="500"))
        node = 0x2008
        self.assert_paired(node, setup_code=MANUAL_CODE)
        payload = os.urandom(2500)
        image = self.ota_image(2, payload)
        offered, _ = self.call(20, pb.OfferOtaImageRequest(node_id=node, image_available=True,
                                                             image_path=image))
        self.assertFalse(offered.HasField("error"), self.daemon.log())
        announced, _ = self.call(4, pb.SendCommandRequest(
            node_id=node, path=pb.Path(endpoint=0, cluster=0x2A, id=0),
            fields=announce_ota_provider_fields(CONTROLLER_NODE, VENDOR, self.UPDATE_AVAILABLE, 0)))
        self.assertFalse(announced.HasField("error"), self.daemon.log())
        self.assertTrue(self.light.wait_for_log("norvo-matter-peer ota-state Querying from=Idle", timeout=30),
                        self.light.log())

        # The peer hears of the query, then of the request to apply the image downloaded.
        seen = self.ota_indications(APPLY_UPDATE)
        self.assertEqual([m for m, _ in seen], [QUERY_IMAGE, OTA_EVENT], seen)
        query, apply = seen[0][1], seen[1][1]
        self.assertEqual((query.node_id, query.vendor_id, query.product_id, query.software_version),
                         (node, 0xFFF1, 0x8000, 0))
        self.assertEqual(apply.node_id, node)
        self.assertTrue(self.light.wait_for_log("norvo-matter-peer ota-apply version=2", timeout=10),
                        self.light.log())
        with open(image, "rb") as f:
            whole = f.read()
        self.assertIn("norvo-matter-peer ota-blocks 1024,1024,%d\n" % (len(whole) - 2048), self.light.log())
        received = dict(field.split("=", 1) for line in self.light.log().splitlines()
                        if line.startswith("norvo-matter-peer ota-image ") for field in line.split()[2:])
        self.assertEqual(received, {"version": "2", "size": str(len(whole)),
                                    "sha256": hashlib.sha256(whole).hexdigest(),
                                    "payload-sha256": hashlib.sha256(payload).hexdigest()})
