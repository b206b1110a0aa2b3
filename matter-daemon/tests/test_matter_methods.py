"""The seventeen methods of norvo-matterd's service 2, driven over the real socket by the
independent Python peer. The daemon runs over a scripted stand-in for the unified layer
(ScriptedAdapter.h), which logs each record it receives as one "[info - Scripted]" line and
answers by the request's node id, so every answer path of the daemon can be reached:

    NEVER               never answered;
    status << 32 | n    the unified layer fails with that status;
    NO_RESULT           success without its result;
    other ids           success with a result (some ids pick a result of another form).

Environment: NORVO_MATTERD_SCRIPTED (the daemon over the stand-in); the generated protobuf modules
on PYTHONPATH.
"""

import os
import select
import shutil
import signal
import tempfile
import time
import unittest

import NorvoMatter_pb2 as pb
from norvo_rpc_peer import RESPONSE, RpcPeer, encode_varint, request_envelope
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD_SCRIPTED"]
READY = "Waiting for connection on"
JOURNAL = "[info - Scripted] "

# The script's node ids (ScriptedAdapter.h).
NEVER = 0xDEAD
NO_RESULT = 0xA0
TWO_RESPONSES = 2
COMMAND_FAILS = 3
WRITES_FAIL = 3
FLAGGED = 4
READ_ENDS_EARLY = 5
ATTESTATION = 13
STALE_ATTESTATION = 14
ICD_REGISTRATION = 15
UNUSUAL_PROGRESS = 17
REPORT_KINDS = 18
EARLY_EVENTS = 19
UNUSUAL_REPORT = 6
OK_NODE = 7

INCORRECT_STATE = 3
INTERNAL = 0xAC


def failing(status):
    """The node id for which the unified layer fails with `status`."""
    return status << 32 | OK_NODE


def path(endpoint=1, cluster=6, id=0):
    return pb.Path(endpoint=endpoint, cluster=cluster, id=id)


def raw(*fields):
    """A payload built field by field: (tag, wire type 0, value) varints or (tag, bytes)."""
    out = b""
    for field in fields:
        if isinstance(field[1], bytes):
            out += encode_varint(field[0] << 3 | 2) + encode_varint(len(field[1])) + field[1]
        else:
            out += encode_varint(field[0] << 3) + encode_varint(field[1])
    return out


class MethodsTestCase(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="norvo-methods-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.folder = folder
        sock = os.path.join(folder, "m.sock")
        self.daemon = ProcessUnderTest([DAEMON, sock], ready_text=READY,
                                       env=dict(os.environ, TMPDIR=folder))
        self.addCleanup(self.daemon.stop, signal.SIGKILL)
        self.peer = RpcPeer(sock)
        self.addCleanup(self.peer.close)
        self.next_id = 1000
        self.taken = {}  # entry point -> how many of its records the test has looked at

    def call(self, method, message=None, payload=None):
        """Sends one request (a message, or raw payload bytes) and returns (answer, the
        indications that came before it). The answer must carry the request's message id."""
        self.next_id += 1
        if payload is None:
            payload = message.SerializeToString() if message is not None else b""
        self.peer.send(request_envelope(self.next_id, 2, method, payload))
        indications = []
        while True:
            envelope = self.peer.read_envelope()
            if envelope.type == RESPONSE:
                self.assertEqual(envelope.message_id, self.next_id,
                                 "an answer to another request came first")
                return envelope, indications
            indications.append(envelope)

    def assert_error(self, answer, origin, code):
        self.assertTrue(answer.HasField("error"), answer)
        self.assertEqual((answer.error.origin, answer.error.code), (origin, code))
        self.assertEqual(answer.payload, b"")

    def assert_success(self, answer, answer_class=pb.Empty):
        self.assertFalse(answer.HasField("error"), answer)
        return answer_class.FromString(answer.payload)

    def journal(self):
        """The records the stand-in received, each as (entry point, {field: value})."""
        entries = []
        for line in self.daemon.log().splitlines():
            if line.startswith(JOURNAL):
                words = line[len(JOURNAL):].split(" ")
                entries.append((words[0], dict(w.split("=", 1) for w in words[1:] if "=" in w)))
        return entries

    def next_record(self, entry):
        """The next record of `entry` the test has not looked at yet, waiting for its line (the
        log is read apart from the socket, so the line may come after the answer)."""
        index = self.taken.get(entry, 0)
        self.taken[entry] = index + 1
        deadline = time.monotonic() + 5
        while True:
            records = [fields for name, fields in self.journal() if name == entry]
            if len(records) > index:
                return records[index]
            self.assertLess(time.monotonic(), deadline,
                            "no new %s record in\n%s" % (entry, self.daemon.log()))
            time.sleep(0.01)

    def assert_logged(self, line):
        self.assertTrue(self.daemon.wait_for_log(line + "\n"), self.daemon.log())


class RefusalTest(MethodsTestCase):
    def test_undecodable_and_invalid_requests_are_refused_before_the_unified_layer(self):
        bad_varint = b"\x08"  # a field key with its value cut off
        rows = [
            # (why, method, payload)
            ("init without trust store path", 1, pb.InitDeviceControllerRequest(node_id=1)),
            ("init with an explicitly empty path", 1, raw((6, b""))),
            ("init vendor id over 16 bits", 1, raw((3, 70000), (6, b"/tmp"))),
            ("pair ssid without credentials", 2, pb.PairRequest(node_id=1, wifi_ssid="net")),
            ("pair credentials without ssid", 2, pb.PairRequest(node_id=1, wifi_credentials="pw")),
            ("pair explicitly empty setup code", 2, raw((1, 1), (2, b""))),
            ("pair pin without port", 2, pb.PairRequest(setup_pin=1, ip_address="::1")),
            ("pair pin without address", 2, pb.PairRequest(setup_pin=1, port=5540)),
            ("pair pin with empty address", 2, raw((3, 1), (4, b""), (5, 5540))),
            ("pair port over 16 bits", 2, raw((1, 1), (5, 70000))),
            ("unpair undecodable", 3, bad_varint),
            ("command without path", 4, pb.SendCommandRequest(node_id=OK_NODE)),
            ("command endpoint over 16 bits", 4, raw((1, 7), (2, raw((1, 70000))))),
            ("command timed invoke over 16 bits", 4, raw((2, raw((1, 1))), (4, 70000))),
            ("trust store undecodable", 10, bad_varint),
            ("wifi undecodable", 11, b"\x0a\x05ab"),
            ("stop pairing undecodable", 12, bad_varint),
            ("write without writes", 13, pb.WriteAttributesRequest(node_id=OK_NODE)),
            ("write time-out over 16 bits", 13, raw((2, raw((2, b"\x15\x18"))), (4, 70000))),
            ("resolve undecodable", 15, bad_varint),
            ("address undecodable", 16, bad_varint),
            ("read path of kind 3", 17, pb.CreateReadClientRequest(
                node_id=OK_NODE, paths=[pb.ReadClientPath(kind=1), pb.ReadClientPath(kind=3)])),
            ("read path undecodable", 17, raw((3, b"\x08"))),
            ("read floor over 16 bits", 17, raw((4, 70000))),
            ("destroy undecodable", 18, bad_varint),
            ("verdict undecodable", 19, bad_varint),
            ("offer undecodable", 20, bad_varint),
            ("revocation sets of the wrong wire type", 21, b"\x08\x01"),
            ("node config undecodable", 23, bad_varint),
        ]
        for why, method, request in rows:
            with self.subTest(why):
                payload = request if isinstance(request, bytes) else request.SerializeToString()
                answer, _ = self.call(method, payload=payload)
                self.assert_error(answer, 0, 4)
        # The one record after them all is that of an accepted request.
        self.assert_success(self.call(12, pb.StopPairingRequest(node_id=OK_NODE))[0])
        self.next_record("stopPairing")
        self.assertEqual([name for name, _ in self.journal()], ["stopPairing"],
                         "a refused request reached the unified layer")
        self.assert_logged("[warn - ReadClient] Unknown ReadClientPath type: 3")
        self.assertTrue(self.daemon.wait_for_log("[warn - ReadClient] Failed to decode ReadClientPath: ", timeout=10), self.daemon.log())


class AnswerTest(MethodsTestCase):
    def test_each_method_success_and_failure_answers(self):
        failed = failing(0x32)
        rows = [
            # (why, method, request, expected: (origin, code) or (answer class, check))
            ("init", 1, pb.InitDeviceControllerRequest(
                node_id=5, fabric_id=9, trust_store_path=self.folder),
             (pb.InitDeviceControllerResponse, lambda a: self.assertEqual(a.identifier, 14))),
            ("init fails", 1, pb.InitDeviceControllerRequest(
                node_id=failing(0x2F), trust_store_path=self.folder), (2, 0x2F)),
            ("pair", 2, pb.PairRequest(node_id=OK_NODE, setup_code="MT:Y.K9042C00KA0648G00"),
             (pb.Empty, None)),
            ("pair fails", 2, pb.PairRequest(node_id=failed), (2, 0x32)),
            ("unpair", 3, pb.UnpairDeviceRequest(node_id=OK_NODE), (pb.Empty, None)),
            ("unpair fails", 3, pb.UnpairDeviceRequest(node_id=failing(0xD8)), (2, 0xD8)),
            ("command", 4, pb.SendCommandRequest(node_id=OK_NODE, path=path(id=2),
                                                 fields=b"\x15\x18"),
             (pb.SendCommandResponse, lambda a: self.assertEqual(a.response, b"\x15\x18"))),
            ("command fails", 4, pb.SendCommandRequest(node_id=failed, path=path()), (2, 0x32)),
            ("command without result", 4, pb.SendCommandRequest(node_id=NO_RESULT, path=path()),
             (2, INTERNAL)),
            ("command with two responses", 4,
             pb.SendCommandRequest(node_id=TWO_RESPONSES, path=path()), (2, INTERNAL)),
            ("command refused by the device", 4,
             pb.SendCommandRequest(node_id=COMMAND_FAILS, path=path()), (2, 0x81)),
            ("trust store load", 10, pb.TrustStoreActionRequest(action=1),
             (pb.TrustStoreActionResponse, lambda a: self.assertEqual(a.paa_count, 0))),
            ("trust store action 7", 10, pb.TrustStoreActionRequest(action=7),
             (2, INCORRECT_STATE)),
            ("wifi", 11, pb.SetWiFiCredentialsRequest(ssid="net", credentials="pw"),
             (pb.Empty, None)),
            ("stop pairing", 12, pb.StopPairingRequest(node_id=OK_NODE), (pb.Empty, None)),
            ("stop pairing fails", 12, pb.StopPairingRequest(node_id=failing(3)), (2, 3)),
            ("write", 13, pb.WriteAttributesRequest(node_id=OK_NODE, writes=[
                pb.AttributeWrite(path=path(id=16384), value=b"\x24\x01")]), (pb.Empty, None)),
            ("write fails", 13, pb.WriteAttributesRequest(node_id=failed, writes=[
                pb.AttributeWrite(value=b"\x24\x01")]), (2, 0x32)),
            ("write without result", 13, pb.WriteAttributesRequest(node_id=NO_RESULT, writes=[
                pb.AttributeWrite(value=b"\x24\x01")]), (2, INTERNAL)),
            ("writes of which the second fails", 13, pb.WriteAttributesRequest(
                node_id=WRITES_FAIL, writes=[pb.AttributeWrite(value=b"\x24\x01")] * 3),
             (2, 0x88)),
            ("resolve", 15, pb.ResolveNodeAddressRequest(node_id=OK_NODE),
             (pb.ResolveNodeAddressResponse, self.check_resolved)),
            ("resolve fails", 15, pb.ResolveNodeAddressRequest(node_id=failed), (2, 0x32)),
            ("resolve without result", 15, pb.ResolveNodeAddressRequest(node_id=NO_RESULT),
             (2, INTERNAL)),
            ("address", 16, pb.GetNodeConnectedAddressRequest(node_id=OK_NODE),
             (pb.GetNodeConnectedAddressResponse,
              lambda a: self.assertEqual(a.address, ("fe80::1%" + "e" * 90)[:75]))),
            ("address fails", 16, pb.GetNodeConnectedAddressRequest(node_id=failed), (2, 0x32)),
            ("address without result", 16,
             pb.GetNodeConnectedAddressRequest(node_id=NO_RESULT), (2, INTERNAL)),
            ("address with its flag set", 16,
             pb.GetNodeConnectedAddressRequest(node_id=FLAGGED), (2, INTERNAL)),
            ("read", 17, pb.CreateReadClientRequest(node_id=OK_NODE, read_client_id=4),
             (pb.Empty, None)),
            ("read ends before it is sent", 17,
             pb.CreateReadClientRequest(node_id=READ_ENDS_EARLY), (2, 0x32)),
            ("destroy reads", 18, pb.DestroyReadClientRequest(node_id=OK_NODE), (pb.Empty, None)),
            ("destroy reads fails", 18, pb.DestroyReadClientRequest(node_id=failed), (2, 0x32)),
            ("verdict without attestation", 19, pb.AttestationVerdictRequest(pairing_id=1),
             (2, INCORRECT_STATE)),
            ("offer", 20, pb.OfferOtaImageRequest(node_id=OK_NODE), (pb.Empty, None)),
            ("offer fails", 20, pb.OfferOtaImageRequest(node_id=failed), (2, 0x32)),
            ("revocation sets", 21, pb.SetRevocationSetsRequest(), (pb.Empty, None)),
            # The stand-in answers its four node-configuration requests in turn.
            ("node config", 22, None, (pb.GetNodeConfigResponse,
                                       lambda a: self.assertEqual(a.value, "C" * 300))),
            ("node config of another kind", 22, None, (2, INTERNAL)),
            ("node config fails", 22, None, (2, 0x2F)),
            ("node config without result", 22, None, (2, INTERNAL)),
            ("set node config", 23, pb.SetNodeConfigRequest(root_ca="QUJD"), (pb.Empty, None)),
        ]
        for why, method, request, expected in rows:
            with self.subTest(why):
                answer, _ = self.call(method, request)
                if isinstance(expected[0], int):
                    self.assert_error(answer, *expected)
                else:
                    message = self.assert_success(answer, expected[0])
                    if expected[1] is not None:
                        expected[1](message)
        self.assert_logged("[warn - NorvoMatter] SendCommand: Expected exactly one command in "
                           "response, got 2")
        self.assert_logged("[warn - NorvoMatter] Could not determine trust store action: 7")
        self.assert_logged("[warn - NorvoMatter] No attestation device pointer stored for "
                           "verdict response!")
        self.assert_logged("[error - NorvoMatter] Unexpected GetSDKConfigResponse enum: 2")

    def check_resolved(self, answer):
        self.assertEqual(list(answer.addresses),
                         [("fd00::%d%%" % i + "x" * 80)[:75] for i in range(5)])
        self.assertEqual((answer.idle_retrans_interval_ms, answer.active_retrans_interval_ms,
                          answer.active_threshold_ms, answer.supports_tcp_server),
                         (300, 100, 4000, True))

    def test_a_request_never_completed_stays_unanswered_while_later_ones_are_answered(self):
        never_ids = []
        for method, request in [
                (3, pb.UnpairDeviceRequest(node_id=NEVER)),
                (4, pb.SendCommandRequest(node_id=NEVER, path=path())),
                (17, pb.CreateReadClientRequest(node_id=NEVER)),
                (1, pb.InitDeviceControllerRequest(node_id=NEVER, trust_store_path="/")),
        ]:
            self.next_id += 1
            never_ids.append(self.next_id)
            self.peer.send(request_envelope(self.next_id, 2, method, request.SerializeToString()))
        answer, seen = self.call(12, pb.StopPairingRequest(node_id=OK_NODE))
        self.assert_success(answer)
        self.assertEqual(seen, [])
        readable, _, _ = select.select([self.peer.sock], [], [], 0.3)
        self.assertEqual(readable, [], "an answer came for a request never completed")
        self.next_record("stopPairing")
        self.assertEqual([name for name, _ in self.journal()],
                         ["unpairDevice", "sendCommand", "createReadClient",
                          "initDeviceController", "stopPairing"])


class RecordTest(MethodsTestCase):
    """What each handler hands the unified layer: request fields, defaults and fixed values."""

    def test_pair_records(self):
        rows = [
            # (why, request, expected record fields)
            ("defaults", pb.PairRequest(node_id=OK_NODE),
             dict(nodeId="7", setupCode="", setupPin="0", discriminator="0", ipAddress="",
                  wifiSsid="", wifiCredentials="0", threadDataset="", scanBle="0",
                  attemptWifiScan="0", attemptThreadScan="0", port="0", notifyUncertified="1",
                  allowUncertified="0", icdRegistration="0", allowUserActionFlows="1",
                  tcVersion="0", tcAcceptance="0", useDiscriminator="0")),
            ("by address and port without a pin", pb.PairRequest(
                node_id=OK_NODE, ip_address="fe80::1%lo", port=5541),
             dict(ipAddress="fe80::1%lo", port="5541", setupPin="0")),
            ("every field", pb.PairRequest(
                node_id=OK_NODE, setup_code="34970112332", setup_pin=20202021,
                ip_address="::1", port=5540, allow_uncertified=True, thread_dataset=b"\x0e\x08",
                scan_ble=True, attempt_wifi_scan=True, wifi_ssid="net", wifi_credentials="secret",
                reserved_short=9, icd_registration=True, icd_stay_active_ms=5),
             dict(setupCode="34970112332", setupPin="20202021", ipAddress="::1", port="5540",
                  allowUncertified="1", threadDataset="0E08", scanBle="1", attemptWifiScan="1",
                  wifiSsid="net", wifiCredentials="6", icdRegistration="1", attemptThreadScan="0",
                  discriminator="0", useDiscriminator="0")),
        ]
        for why, request, expected in rows:
            with self.subTest(why):
                self.assert_success(self.call(2, request)[0])
                record = self.next_record("pair")
                self.assertEqual({k: record[k] for k in expected}, expected)

    def test_records_of_the_other_methods(self):
        rows = [
            # (why, method, request, entry point, expected record fields)
            ("init", 1, pb.InitDeviceControllerRequest(
                node_id=5, fabric_id=9, vendor_id=0xFFF1, port=5541, reserved_flag=True,
                trust_store_path=self.folder, enable_cd_test_key=True),
             "initDeviceController", dict(vendorId="65521", nodeId="5", fabricId="9", cats="0",
                                          enableCdTestKey="1", allowDevelopmentProduct="0",
                                          port="5541")),
            ("command, timed", 4, pb.SendCommandRequest(
                node_id=OK_NODE, path=path(1, 6, 2), fields=b"\x15\x18",
                timed_invoke_timeout_ms=500), "sendCommand",
             dict(commands="1", endpoint="1", cluster="6", id="2", data="1518", value="500",
                  timedRequest="1", responseTimeoutMs="0")),
            ("command, not timed", 4, pb.SendCommandRequest(node_id=OK_NODE, path=path(2, 8, 1)),
             "sendCommand", dict(data="", value="0", timedRequest="0")),
            ("wifi without ssid", 11, pb.SetWiFiCredentialsRequest(), "setCommissioningConfig",
             dict(id="0", type="1", wifiSsid="", wifiCredentials="0")),
            ("wifi", 11, pb.SetWiFiCredentialsRequest(ssid="net", credentials="pw"),
             "setCommissioningConfig", dict(type="1", wifiSsid="net", wifiCredentials="2")),
            ("stop pairing of an empty payload", 12, None, "stopPairing", dict(nodeId="0")),
            ("resolve defaults", 15, pb.ResolveNodeAddressRequest(node_id=OK_NODE),
             "resolveNodeAddress", dict(compressedFabricId="0", minLookupTimeMs="0",
                                        maxLookupTimeMs="0")),
            ("resolve", 15, pb.ResolveNodeAddressRequest(
                node_id=OK_NODE, compressed_fabric_id=0xABC, min_lookup_time_ms=10,
                max_lookup_time_ms=2000), "resolveNodeAddress",
             dict(compressedFabricId=str(0xABC), minLookupTimeMs="10", maxLookupTimeMs="2000")),
            ("address", 16, pb.GetNodeConnectedAddressRequest(node_id=OK_NODE),
             "getNodeConnectedAddress", dict(nodeId="7", connectFirst="0")),
            ("destroy defaults", 18, pb.DestroyReadClientRequest(), "destroyReadClient",
             dict(nodeId="0", readClientId="0")),
            ("offer an image", 20, pb.OfferOtaImageRequest(
                node_id=OK_NODE, image_available=True, image_path="/ota/a.bin",
                query_delay_seconds=30, reserved_value=5, apply_delay_seconds=60, clear=True),
             "offerOtaImage", dict(kind="1", imagePath="/ota/a.bin", queryDelay="30",
                                   applyAction="0", applyDelay="60", clear="1")),
            ("offer none", 20, pb.OfferOtaImageRequest(node_id=OK_NODE), "offerOtaImage",
             dict(kind="3", imagePath="", queryDelay="0", applyDelay="0", clear="0")),
            ("node config with a payload", 22, pb.UnpairDeviceRequest(node_id=99),
             "getNodeConfig", dict(issuerIndex="0", kind="0", nodeId="0", csr="0")),
            ("set node config", 23, pb.SetNodeConfigRequest(
                root_ca="Uk9PVA==", ica="SUNB", noc="Tk9D", ipk=b"\x01" * 16), "setNodeConfig",
             dict(kind="0", rootCa="Uk9PVA==", ica="SUNB", noc="Tk9D", ipk="16")),
        ]
        for why, method, request, entry, expected in rows:
            with self.subTest(why):
                self.call(method, request)
                record = self.next_record(entry)
                self.assertEqual({k: record[k] for k in expected}, expected)
        self.assert_logged("[info - NorvoMatter] enableCdTestKey: 1, allowDevelopmentProduct: 0")

    def test_write_and_read_lists(self):
        write = pb.WriteAttributesRequest(node_id=OK_NODE, timeout_ms=300, writes=[
            pb.AttributeWrite(path=path(1, 6, 16384), value=b"\x24\x01"),
            pb.AttributeWrite(value=b"\x28"),  # no path: endpoint, cluster and id 0
            pb.AttributeWrite(path=path(2, 8, 0), value=bytes(range(200))),
        ])
        self.assert_success(self.call(13, write)[0])
        self.assert_logged(
            JOURNAL + "writeAttributes nodeId=7 timedWriteTimeoutMs=300 responseTimeoutMs=0 "
            "1/6/16384=2401 0/0/0=28 2/8/0=" + bytes(range(200)).hex().upper())

        read = pb.CreateReadClientRequest(
            read_client_id=77, node_id=OK_NODE, min_interval_floor=1, max_interval_ceiling=60,
            timeout_ms=900, subscribe=True, fabric_filtered=True, min_event_number=12,
            reserved_short=3, paths=[
                pb.ReadClientPath(kind=1, path=path(1, 6, 0)),
                pb.ReadClientPath(kind=2, path=path(0, 0x28, 0), urgent=True),
                pb.ReadClientPath(kind=2, path=path(1, 0x3B, 1)),
                pb.ReadClientPath(kind=1),
            ])
        self.assert_success(self.call(17, read)[0])
        self.assert_logged(
            JOURNAL + "createReadClient nodeId=7 readClientId=77 subscribe=1 minEventNumber=12 responseTimeoutMs=900 "
            "minIntervalFloor=1 maxIntervalCeiling=60 keepSubscriptions=1 isFabricFiltered=1 "
            "isPeerLIT=0 reservedFlag=0 attribute 1/6/0 attribute 0/0/0 event 0/40/0 urgent=1 "
            "event 1/59/1 urgent=0")


class AttestationVerdictTest(MethodsTestCase):
    def verdict(self, pairing_id, accept=True):
        return self.call(19, pb.AttestationVerdictRequest(pairing_id=pairing_id, accept=accept))

    def start_pairing(self, pairing_id):
        """Sends a pair request that the stand-in answers with an attestation; returns its
        message id once the attestation's indication has arrived."""
        self.next_id += 1
        self.peer.send(request_envelope(self.next_id, 2, 2, pb.PairRequest(
            node_id=pairing_id).SerializeToString()))
        indication = self.peer.read_envelope()
        self.assertEqual((indication.type, indication.service_id, indication.method_id),
                         (3, 3, 19))
        self.assertEqual(pb.AttestationResultIndication.FromString(indication.payload),
                         pb.AttestationResultIndication(pairing_id=pairing_id,
                                                        attestation_result=0x10))
        return self.next_id

    def test_a_verdict_reaches_only_the_pairing_that_awaits_it(self):
        self.assert_error(self.verdict(ATTESTATION)[0], 2, INCORRECT_STATE)
        pair_id = self.start_pairing(ATTESTATION)
        self.assert_logged("[warn - NorvoMatter] [Pairing: 0xd] Device attestation completed "
                           "with attestation error: 0x10")
        # Another pairing's id is refused and leaves the attestation waiting.
        self.assert_error(self.verdict(99)[0], 2, INCORRECT_STATE)
        self.assert_success(self.verdict(ATTESTATION, accept=False)[0])
        record = self.next_record("setCommissioningConfig")
        self.assertEqual((record["id"], record["type"], record["attestationDevice"],
                          record["attestationResult"]), ("13", "4", "1", "100"))
        # The pairing then finishes and is answered with its own message id.
        finished = self.peer.read_envelope()
        self.assertEqual((finished.message_id, finished.HasField("error")), (pair_id, False))
        # A second verdict finds nothing waiting.
        self.assert_error(self.verdict(ATTESTATION)[0], 2, INCORRECT_STATE)

    def test_an_ended_or_replaced_pairing_takes_no_verdict(self):
        # The pairing fails right after its attestation: the device is gone with it.
        pair_id = self.start_pairing(STALE_ATTESTATION)
        finished = self.peer.read_envelope()
        self.assertEqual(finished.message_id, pair_id)
        self.assert_error(finished, 2, 0x32)
        self.assert_error(self.verdict(STALE_ATTESTATION)[0], 2, INCORRECT_STATE)

        # A new pair request drops the attestation still waiting.
        self.start_pairing(ATTESTATION)
        self.assert_success(self.call(2, pb.PairRequest(node_id=OK_NODE))[0])
        self.assertTrue(self.daemon.wait_for_log(JOURNAL + "pair nodeId=7 "))
        self.assert_logged("[warn - NorvoMatter] [Pairing: 0x7] Overwriting existing "
                           "attestation device pointer!")
        self.assert_error(self.verdict(ATTESTATION)[0], 2, INCORRECT_STATE)
        self.assertEqual([f["type"] for n, f in self.journal() if n == "setCommissioningConfig"],
                         [], "a verdict reached the unified layer")

    def test_icd_registration_uses_the_requests_stay_active_time(self):
        for request, expected in [
                (pb.PairRequest(node_id=ICD_REGISTRATION), "60000"),
                (pb.PairRequest(node_id=ICD_REGISTRATION, icd_stay_active_ms=1234), "1234")]:
            with self.subTest(expected=expected):
                self.assert_success(self.call(2, request)[0])
                record = self.next_record("setCommissioningConfig")
                self.assertEqual((record["id"], record["type"], record["stayActiveDurationMs"],
                                  record["checkInNodeId"], record["monitoredSubject"],
                                  record["symmetricKey"], record["clientType"]),
                                 ("0", "3", expected, "0", "0", "0", "0"))
        self.assert_logged("[info - NorvoMatter] [Pairing: 0xf] ICD registration info required.")


class IndicationFormsTest(MethodsTestCase):
    """The forms of indications that the simulated devices do not produce."""

    def test_unusual_pairing_reports(self):
        answer, indications = self.call(2, pb.PairRequest(node_id=UNUSUAL_PROGRESS))
        self.assert_success(answer)
        self.assertEqual([i.method_id for i in indications], [19, 19, 5])
        self.assert_logged("[warn - NorvoMatter] [Pairing: 0x11] Unknown pairing status update: 0x11")
        self.assert_logged("[warn - NorvoMatter] [Pairing: 0x11] Overwriting existing attestation device pointer!")
        scan = pb.WiFiScanResultIndication.FromString(indications[2].payload)
        self.assertEqual(scan.pairing_id, UNUSUAL_PROGRESS)
        self.assertEqual([(n.security, n.ssid, n.bssid, n.channel, n.band, n.rssi) for n in scan.networks],
                         [(4, "s" * 32, b"\xb5" * 6, 6, 1, -40)], "a 32-byte SSID is carried whole")

    def test_each_pairing_report_kind_gives_its_indication_or_log_line(self):
        answer, indications = self.call(2, pb.PairRequest(node_id=REPORT_KINDS))
        self.assert_success(answer)
        prefix = "[Pairing: 0x12] "
        # Each row: the kind, the indication it gives (method id and message, or None) and the
        # line it logs (or None). The reports come in this order.
        rows = [
            (8, (8, pb.FabricCheckIndication(pairing_id=REPORT_KINDS, existing_node_id=0x99)), None),
            (10, None, "[warn - NorvoMatter] " + prefix + "Unknown pairing status update: 0x0a"),
            (11, (5, pb.WiFiScanResultIndication(pairing_id=REPORT_KINDS)),
             "[info - NorvoMatter] " + prefix + "Scan WiFi failure."),
            (16, None, "[info - NorvoMatter] " + prefix
             + "ICD stay active complete. Promised Active Duration: 5000 msec"),
            (18, None, "[warn - NorvoMatter] " + prefix + "Unknown pairing status update: 0x12"),
            (19, None, "[error - NorvoMatter] " + prefix + "Pairing needs user action intent."),
            # Reports without their record, or with one of another form, are dropped with a warning.
            (8, None, "[warn - NorvoMatter] " + prefix + "Pairing status update 0x08 without its data, dropped"),
            (1, None, "[warn - NorvoMatter] " + prefix + "Pairing status update 0x01 without its data, dropped"),
            (16, None, "[warn - NorvoMatter] " + prefix + "Pairing status update 0x10 without its data, dropped"),
        ]
        expected = [indication for _, indication, _ in rows if indication is not None]
        self.assertEqual([i.method_id for i in indications], [method for method, _ in expected])
        for indication, (_, message) in zip(indications, expected):
            self.assertEqual(type(message).FromString(indication.payload), message)
        for kind, _, line in rows:
            if line is not None:
                with self.subTest(kind=kind, line=line):
                    self.assert_logged(line)

    def test_events_before_a_subscription_is_established_are_dropped(self):
        answer, _ = self.call(17, pb.CreateReadClientRequest(node_id=EARLY_EVENTS, read_client_id=4,
                                                             subscribe=True))
        self.assert_success(answer)
        seen = [self.peer.read_envelope() for _ in range(4)]
        self.assertEqual([e.method_id for e in seen], [11, 10, 10, 9], seen)
        established = pb.SubscriptionEstablishedIndication.FromString(seen[0].payload)
        self.assertEqual((established.read_client_id, established.subscription_id), (4, 77))
        # The priming report goes out once established: its attribute, without the early event.
        priming = pb.ReadClientReportIndication.FromString(seen[1].payload).entries
        self.assertEqual([(e.kind, e.data) for e in priming], [(1, b"\x08")])
        after = pb.ReadClientReportIndication.FromString(seen[2].payload).entries
        self.assertEqual([(e.kind, e.event_number) for e in after], [(2, 2)], "the later event, alone")

    def test_a_report_drops_failed_attributes_and_caps_the_event_priority(self):
        answer, _ = self.call(17, pb.CreateReadClientRequest(node_id=UNUSUAL_REPORT, read_client_id=3))
        self.assert_success(answer)
        report = self.peer.read_envelope()
        done = self.peer.read_envelope()
        self.assertEqual((report.method_id, done.method_id), (10, 9))
        entries = pb.ReadClientReportIndication.FromString(report.payload).entries
        self.assertEqual(len(entries), 1, "the attribute with an error status is dropped")
        event = entries[0]
        self.assertEqual((event.kind, event.path.id, event.data, event.event_number, event.priority,
                          event.event_info.timestamp_type, event.event_info.timestamp),
                         (2, 2, b"\x15\x18", 9, 3, 1, 1700000000000))
        self.assert_logged("[warn - Util] Unknown event priority level: 5")
        self.assertEqual(pb.ReadClientDoneIndication.FromString(done.payload),
                         pb.ReadClientDoneIndication(read_client_id=3, status=0))


if __name__ == "__main__":
    unittest.main()
