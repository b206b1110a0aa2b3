"""norvo-matterd as its own process, driven over its real socket by the independent Python peer:
start-up, the service table of service 2, the methods the daemon answers without the unified
layer's devices, the socket path's checks, and the clean-up on SIGINT and SIGTERM. Every answer
path of the seventeen methods is driven in test_matter_methods.py.

Environment: NORVO_MATTERD (the daemon) and NORVO_MATTERD_SMALL_TABLE (its twin whose method
table holds one method too few); the generated protobuf modules on PYTHONPATH.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import NorvoMatter_pb2
from norvo_rpc_peer import RpcPeer, encode_varint, request_envelope
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD"]
SMALL_TABLE_DAEMON = os.environ["NORVO_MATTERD_SMALL_TABLE"]
READY = "Waiting for connection on"

OPEN_FILE_FAILED = 0xAD
START_UP_FAILED = 1  # the exit status when no daemon could start

CLEAN_UP = [
    "[info - MatterDaemon] Cleaning up application",
    "[info - NorvoMatter] Tearing down Matter stack",
]


def stop_lines(sig_name):
    return (["[info - MatterDaemon] Got %s, exiting..." % sig_name] + CLEAN_UP
            + ["[info - MatterDaemon] Goodbye"])


def daemon_lines(log):
    """The daemon's own "[level - tag]" lines, without the stack's."""
    return [line for line in log.splitlines() if line.startswith("[")]


def in_order(expected, lines):
    """True when `expected` appear in `lines` in this order (other lines may come between)."""
    remaining = iter(lines)
    return all(any(line == wanted for line in remaining) for wanted in expected)


class DaemonTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvo-matterd-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.env = dict(os.environ, TMPDIR=self.folder)

    def start(self, *arguments, ready=READY, program=DAEMON, cwd=None):
        daemon = ProcessUnderTest([program, *arguments], ready_text=ready, env=self.env, cwd=cwd)
        self.addCleanup(daemon.stop, signal.SIGKILL)
        return daemon

    def finish(self, daemon):
        """Waits for a daemon that ends by itself; returns its status and its own lines."""
        status = daemon.wait()
        return status, daemon_lines(daemon.log())

    def assert_in_order(self, expected, daemon):
        lines = daemon_lines(daemon.log())
        self.assertTrue(in_order(expected, lines), "\n".join(lines))

    def socket_path(self, length=None):
        """A path in the test's folder, padded to `length` characters when given."""
        path = os.path.join(self.folder, "m.sock")
        if length is not None:
            path = os.path.join(self.folder, "m" * (length - len(self.folder) - 6) + ".sock")
            self.assertEqual(len(path), length)
        return path


class StartUpAndServiceTest(DaemonTestCase):
    def test_starts_serves_the_peer_and_stops_on_sigint(self):
        path = self.socket_path()
        daemon = self.start(path)
        self.assert_in_order([
            "[info - NorvoMatter] Constructing service",
            "[info - MatterDaemon] Using socket: %s" % path,
            "[info - NorvoMatter] Initializing service",
            "[info - Manager] Initialized service 2",
            "[info - UnixTransport] %s %s" % (READY, path),
        ], daemon)
        self.assertIn("Stack setup: Success", daemon.log())
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

        with RpcPeer(path) as peer:
            # Answered by the daemon itself: a verdict with no attestation waiting, a write
            # request without writes.
            answer, _ = peer.call(19, message_id=1)
            self.assertEqual((answer.error.origin, answer.error.code), (2, 3))
            answer, _ = peer.call(13, message_id=2)
            self.assertEqual((answer.error.origin, answer.error.code), (0, 4))
            # Ids between and beyond the table's, and another service.
            for method in (5, 14, 24):
                answer, _ = peer.call(method, message_id=100 + method)
                self.assertEqual((answer.error.origin, answer.error.code), (0, 3))
            self.assertTrue(daemon.wait_for_log("[warn - Service] Method 5 not found on 2"))
            peer.send(request_envelope(200, 7, 1))
            self.assertEqual(peer.read_envelope().error.code, 2)

        status = daemon.stop(signal.SIGINT)
        self.assertEqual(status, 0, daemon.log())
        self.assert_in_order(stop_lines("SIGINT"), daemon)
        self.assertFalse(os.path.exists(path), "the socket file was left behind")

    def test_stop_signals_with_a_peer_in_any_state(self):
        # Each row: signal, what the peer does before it (None: no peer), and the line after
        # which the signal is sent ("Using socket": while the stack is still being set up).
        half_frame = encode_varint(10) + b"\x08\x01\x10"
        rows = [
            (signal.SIGINT, None, READY),
            (signal.SIGTERM, None, READY),
            (signal.SIGINT, None, "Using socket"),
            (signal.SIGINT, b"", READY),          # connected, idle
            (signal.SIGINT, half_frame, READY),   # connected, mid-frame
            (signal.SIGTERM, half_frame, READY),
        ]
        for sig, sent, ready in rows:
            with self.subTest(signal=sig.name, sent=sent, ready=ready):
                path = self.socket_path()
                daemon = self.start(path, ready=ready)
                peer = None
                if sent is not None:
                    peer = RpcPeer(path)
                    self.addCleanup(peer.close)
                    self.assertTrue(daemon.wait_for_log("Connected"))
                    peer.send_raw(sent)
                self.assertEqual(daemon.stop(sig), 0, daemon.log())
                self.assert_in_order(stop_lines(sig.name), daemon)
                self.assertFalse(os.path.exists(path))

    def test_without_an_argument_the_default_path_is_used(self):
        # In a mount namespace of its own with a private /tmp, so no other run's socket is touched.
        if os.environ.get("CI") != "true" and (os.geteuid() != 0 or not shutil.which("unshare")):
            self.skipTest("needs root and unshare")
        # The daemon is opened before the mount, so a build folder under /tmp stays reachable.
        script = 'exec 3<"$0" && mount -t tmpfs tmpfs /tmp && exec /proc/self/fd/3'
        daemon = self.start("--mount", "--propagation", "private", "sh", "-c", script, DAEMON,
                            program="unshare")
        self.assert_in_order([
            "[info - MatterDaemon] Using socket: /tmp/norvo-matter.sock",
            "[info - UnixTransport] %s /tmp/norvo-matter.sock" % READY,
        ], daemon)
        self.assertEqual(daemon.stop(signal.SIGINT), 0, daemon.log())
        self.assert_in_order(stop_lines("SIGINT"), daemon)


class TrustStoreAndRevocationMethodsTest(DaemonTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.socket_path()
        self.daemon = self.start(self.path)
        self.peer = RpcPeer(self.path)
        self.addCleanup(self.peer.close)

    def assert_logged(self, line):
        self.assertTrue(self.daemon.wait_for_log(line + "\n"), self.daemon.log())

    def test_trust_store_actions_are_answered_from_the_matter_thread(self):
        # No directory has been named yet: each recognised action counts 0 certificates.
        for message_id, action in enumerate((1, 2, 0), start=1):
            with self.subTest(action=action):
                request = NorvoMatter_pb2.TrustStoreActionRequest(action=action)
                answer, _ = self.peer.call(10, request, message_id=message_id)
                self.assertFalse(answer.HasField("error"))
                count = NorvoMatter_pb2.TrustStoreActionResponse.FromString(answer.payload)
                self.assertEqual(count.paa_count, 0)
        self.assert_logged("[warn - TrustStore] Trust store path is empty, cannot load certificates")
        self.assert_logged("[info - TrustStore] Unloading trust store certificates")

        answer, _ = self.peer.call(10, NorvoMatter_pb2.TrustStoreActionRequest(action=7),
                                   message_id=9)
        self.assertEqual((answer.error.origin, answer.error.code), (2, 3))
        self.assert_logged("[warn - NorvoMatter] Could not determine trust store action: 7")
        answer, _ = self.peer.call(10, message_id=10)  # no payload: action 0, a reload
        self.assertFalse(answer.HasField("error"))

    def test_controller_initialisation_names_the_trust_store_directory(self):
        def init(path, message_id):
            request = NorvoMatter_pb2.InitDeviceControllerRequest(
                node_id=5, fabric_id=9, vendor_id=0xFFF1, trust_store_path=path)
            return self.peer.call(1, request, message_id=message_id)[0]

        def load(message_id):
            request = NorvoMatter_pb2.TrustStoreActionRequest(action=1)
            return self.peer.call(10, request, message_id=message_id)[0]

        # Whatever the unified layer answers, it answers this request, as the service.
        answer = init(os.path.join(self.folder, "missing"), 1)
        if answer.HasField("error"):
            self.assertEqual(answer.error.origin, 2)
        else:
            NorvoMatter_pb2.InitDeviceControllerResponse.FromString(answer.payload)
        def error(answer):
            return answer.error.origin, answer.error.code

        self.assertEqual(error(load(2)), (2, OPEN_FILE_FAILED))
        # An empty path is refused and leaves the directory as it was.
        self.assertEqual(error(init("", 4)), (0, 4))
        self.assertEqual(error(load(5)), (2, OPEN_FILE_FAILED))
        init(self.folder, 7)
        answer = load(8)
        self.assertFalse(answer.HasField("error"))
        self.assertEqual(NorvoMatter_pb2.TrustStoreActionResponse.FromString(answer.payload)
                         .paa_count, 0)

    def test_revocation_sets_are_logged_counted_and_replaced(self):
        sets = NorvoMatter_pb2.SetRevocationSetsRequest(sets=[
            NorvoMatter_pb2.RevocationSet(
                issuer_subject_key_id="AB01", issuer_name="MBIxEDAOBgNVBAMMB1Rlc3QgUEFJ",
                revoked_serial_numbers=["1234", "ABCD"], crl_signer_cert="QUJD"),
            NorvoMatter_pb2.RevocationSet(issuer_name="eA==", crl_signer_delegator="REVG"),
        ])
        answer, _ = self.peer.call(21, sets, message_id=1)
        self.assertFalse(answer.HasField("error"))
        self.assertEqual(answer.payload, b"")
        # (4 + 28 + 4 + 3) + (4 + 1) + (4 + 1) for the first set, (0 + 4 + 0 + 3) + (4 + 1) next.
        for line in ("issuerSubjectKeyId: AB01", "revokedSerialNumbers[0]: 1234",
                     "revokedSerialNumbers[1]: ABCD", "crlSignerCert: QUJD",
                     "crlSignerDelegator: ", "issuerSubjectKeyId: ", "crlSignerDelegator: REVG",
                     "Total revocation set memory size: 61 bytes"):
            self.assert_logged("[info - NorvoMatter] " + line)
        self.assert_logged("[info - RevocationDelegate] Set 2 revocation sets")

        answer, _ = self.peer.call(21, NorvoMatter_pb2.SetRevocationSetsRequest(), message_id=2)
        self.assertFalse(answer.HasField("error"))
        self.assert_logged("[info - NorvoMatter] Total revocation set memory size: 0 bytes")
        self.assert_logged("[info - RevocationDelegate] Set 0 revocation sets")

        # Not a SetRevocationSetsRequest: the field's wire type is wrong.
        self.peer.send(request_envelope(3, 2, 21, b"\x08\x01"))
        answer = self.peer.read_envelope()
        self.assertEqual((answer.error.origin, answer.error.code), (0, 4))


class SocketPathTest(DaemonTestCase):
    def test_a_path_of_92_characters_is_served(self):
        path = self.socket_path(92)
        daemon = self.start(path)
        with RpcPeer(path) as peer:
            answer, _ = peer.call(5)
            self.assertEqual(answer.error.code, 3)
        self.assertEqual(daemon.stop(), 0)

    def test_a_path_of_93_characters_is_refused_and_the_stack_shut_down(self):
        path = self.socket_path(93)
        status, lines = self.finish(self.start(path, ready=None))
        self.assertEqual(status, START_UP_FAILED, lines)
        self.assertTrue(in_order(
            ["[info - Manager] Initialized service 2",
             "[error - UnixTransport] Unix socket path cannot be longer than 92 characters"]
            + CLEAN_UP, lines), "\n".join(lines))
        self.assertFalse(any("Goodbye" in line for line in lines))
        self.assertFalse(os.path.exists(path))

    def test_a_stale_socket_file_is_replaced(self):
        path = self.socket_path()
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(path)
        stale.close()
        daemon = self.start(path)
        with RpcPeer(path, connect_timeout=10) as peer:
            self.assertEqual(peer.call(5)[0].error.code, 3)
        self.assertEqual(daemon.stop(), 0)

    def test_a_regular_file_at_the_path_is_left_alone_and_reported(self):
        path = self.socket_path()
        with open(path, "w") as existing:
            existing.write("keep me")
        status, lines = self.finish(self.start(path, ready=None))
        self.assertEqual(status, START_UP_FAILED, lines)
        self.assertTrue(in_order(
            ["[warn - UnixTransport] Not removing %s: it is not a socket" % path]
            + CLEAN_UP, lines), "\n".join(lines))
        self.assertTrue(any("Could not bind socket" in line for line in lines), lines)
        with open(path) as existing:
            self.assertEqual(existing.read(), "keep me")


class ArgumentsAndExitStatusTest(DaemonTestCase):
    def test_the_first_argument_is_the_path_and_a_busy_path_exits_1(self):
        busy = os.path.join(self.folder, "busy.sock")
        self.start(busy)  # a live daemon keeps this path
        # Each row: the arguments, the socket served (None: the daemon ends by itself), its exit
        # status and a line it prints. A 93-character path and a regular file at the path are
        # SocketPathTest's; a stack that cannot be set up is DaemonEntryTest's.
        rows = [
            ("a further argument is ignored", [self.socket_path(), "--verbose"],
             self.socket_path(), 0, "Using socket: " + self.socket_path()),
            ("a first argument starting with '-' is a socket path", ["-m.sock", "x"],
             os.path.join(self.folder, "-m.sock"), 0, "Using socket: -m.sock"),
            ("--help prints the usage, whatever follows", ["--help", "x"], None, 0,
             "usage: norvo-matterd [socket-path]"),
            ("-h prints the usage", ["-h"], None, 0, "usage: norvo-matterd [socket-path]"),
            ("a path a live daemon serves", [busy], None, START_UP_FAILED,
             "[error - UnixTransport] Another server is listening on " + busy),
        ]
        for what, arguments, served, status, line in rows:
            with self.subTest(what):
                daemon = self.start(*arguments, cwd=self.folder, ready=READY if served else None)
                if served:
                    with RpcPeer(served) as peer:
                        self.assertEqual(peer.call(5)[0].error.code, 3)
                    self.assertEqual(daemon.stop(), status, daemon.log())
                else:
                    self.assertEqual(daemon.wait(), status, daemon.log())
                self.assertIn(line, daemon.log())
        self.assertTrue(os.path.exists(busy), "the live daemon's socket was left alone")


class CapacityTest(DaemonTestCase):
    def test_a_method_table_too_small_ends_the_process_with_status_5(self):
        result = subprocess.run([SMALL_TABLE_DAEMON, self.socket_path()], capture_output=True,
                                text=True, timeout=30, env=self.env)
        self.assertEqual(result.returncode, 5, result.stdout + result.stderr)
        self.assertIn('[error - Service] Method "23" could not be registered. '
                      "Increase NumberOfHandlers", result.stdout)
        self.assertNotIn("Using socket", result.stdout)


if __name__ == "__main__":
    unittest.main()
