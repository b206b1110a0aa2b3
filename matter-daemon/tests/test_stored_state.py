"""The controller storage of norvo-matterd survives a kill at any moment, and unpairing forgets a
node locally: the real daemon over the simulated device network, driven over its socket by the
independent Python peer, killed by the storage's own test hook (NORVO_MATTER_STORAGE_EXIT_AT_COMMIT
stops it with SIGKILL at the k-th write, with the temporary file complete and not yet renamed) and
by SIGKILL from outside at random instants.

The road every run takes, each step one write of "chip_tool_config.ini": initialise (the
controller's root), a pairing with ICD registration, an intermediate CSR (method 22), the host's
certificate set for it (method 23), a second CSR. A restart then initialises under the host's root.

Environment: NORVO_MATTERD, NORVO_MATTER_SIM_FIXTURE (the device fixture maker), NORVO_MATTER_HOST_CA
(the host's certificate authority); the generated protobuf modules on PYTHONPATH.
"""

import os
import random
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import NorvoMatter_pb2 as pb
from norvo_rpc_peer import RpcPeer
from process_under_test import ProcessUnderTest

DAEMON = os.environ["NORVO_MATTERD"]
FIXTURE_MAKER = os.environ["NORVO_MATTER_SIM_FIXTURE"]
HOST_CA = os.environ["NORVO_MATTER_HOST_CA"]
READY = "Waiting for connection on"
STORE = "chip_tool_config.ini"
FABRIC_ID = 0x1234
NODE = 10
HOST_IPK = b"\x5a" * 16
# More writes than the road makes: the loop over k ends well before.
MAX_COMMITS = 12


def stored(folder):
    """The storage file's entries (key -> Base64 text); {} when there is no file."""
    path = os.path.join(folder, STORE)
    if not os.path.exists(path):
        return {}
    with open(path) as text:
        lines = text.read().splitlines()
    return dict(line.split("=", 1) for line in lines[1:])


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(STORE + "."))


class DaemonRun:
    """norvo-matterd over `folder` (its TMPDIR, so the storage file lies there) and one peer."""

    def __init__(self, folder, setup_code, extra_env=None):
        self.folder = folder
        self.setup_code = setup_code
        env = dict(os.environ, TMPDIR=folder, NORVO_MATTER_SIM_DEVICES=os.path.join(folder, "devices.json"),
                   **(extra_env or {}))
        self.daemon = ProcessUnderTest([DAEMON, os.path.join(folder, "m.sock")], ready_text=READY, env=env)
        self.peer = RpcPeer(os.path.join(folder, "m.sock"))
        self.next_id = 100
        # The compressed fabric ids whose root may be in force: the controller's own once answered,
        # the host's from the moment its set is sent.
        self.identifiers = set()

    def stop(self, sig=signal.SIGKILL):
        self.peer.close()
        return self.daemon.stop(sig)

    def call(self, method_id, message=None, timeout=30.0):
        """The answer envelope of one request; ConnectionError when the daemon went away."""
        self.next_id += 1
        answer, _ = self.peer.call(method_id, message, message_id=self.next_id, timeout=timeout)
        return answer

    def ok(self, method_id, message=None, timeout=30.0):
        answer = self.call(method_id, message, timeout)
        if answer.HasField("error"):
            raise AssertionError("method %d answered %s: %s" % (method_id, answer.error, self.daemon.log()))
        return answer.payload

    def init(self):
        """Method 1; the compressed fabric id it answers."""
        trust_store = os.path.join(self.folder, "paa")
        os.makedirs(trust_store, exist_ok=True)
        payload = self.ok(1, pb.InitDeviceControllerRequest(node_id=1, fabric_id=FABRIC_ID, vendor_id=0xFFF1,
                                                            port=5540, trust_store_path=trust_store))
        identifier = pb.InitDeviceControllerResponse.FromString(payload).identifier
        self.identifiers.add(identifier)
        return identifier

    def intermediate_csr(self):
        return pb.GetNodeConfigResponse.FromString(self.ok(22)).value

    def install_host_set(self, csr):
        """Method 23 with the host's RCAC and an ICAC for `csr`; the compressed fabric id under it."""
        rcac, icac, compressed = subprocess.run([HOST_CA, self.folder, "%x" % FABRIC_ID, csr], check=True,
                                                capture_output=True, text=True).stdout.split()
        self.identifiers.add(int(compressed, 16))
        self.ok(23, pb.SetNodeConfigRequest(root_ca=rcac, ica=icac, ipk=HOST_IPK))
        return int(compressed, 16)

    def pair(self):
        """Pairs the device as NODE with ICD registration."""
        self.ok(2, pb.PairRequest(node_id=NODE, setup_code=self.setup_code, icd_registration=True,
                                  allow_uncertified=True))

    def road(self, after_step):
        """Runs the road, calling `after_step(name, compressed fabric id in force)` after each
        answered step; stops quietly when the daemon goes away (its socket closes)."""
        try:
            identifier = self.init()
            after_step("init", identifier)
            self.pair()
            after_step("pair", identifier)
            csr = self.intermediate_csr()
            after_step("csr", identifier)
            # The host's root is in force from the next controller set-up (the next start) on.
            identifier = self.install_host_set(csr)
            after_step("install", identifier)
            self.intermediate_csr()
            after_step("csr again", identifier)
        except (ConnectionError, BrokenPipeError, ConnectionResetError):
            pass


class DaemonTestCase(unittest.TestCase):
    """Each test's folders (a device fixture in each) and the daemons it starts there."""

    def new_folder(self):
        folder = tempfile.mkdtemp(prefix="norvo-stored-state-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.setup_code = subprocess.run([FIXTURE_MAKER, os.path.join(folder, "devices.json"), "1"], check=True,
                                         capture_output=True, text=True).stdout.strip()
        return folder

    def start(self, folder, extra_env=None):
        run = DaemonRun(folder, self.setup_code, extra_env)
        self.addCleanup(run.stop)
        return run


class StoredStateTest(DaemonTestCase):
    def assert_no_orphan_icd_record(self, folder):
        entries = stored(folder)
        records = {key for key in entries if key.startswith("f/1/icdc/")}
        self.assertEqual(records, {"f/1/icdc/%016x" % NODE} if "f/1/icdl" in entries else set(), entries.keys())

    def assert_restarts_usable(self, folder, known_identifiers, expected_entries=None):
        """A restarted daemon initialises under one of `known_identifiers` (any, when empty), with
        `expected_entries` in its storage (when given), has removed every temporary, keeps a
        consistent ICD state, pairs the device and keeps the file private."""
        run = self.start(folder)
        identifier = run.init()
        if known_identifiers:
            self.assertIn(identifier, known_identifiers, run.daemon.log())
        if expected_entries is not None:
            self.assertEqual(stored(folder), expected_entries, "the state before the killed write, whole")
        self.assertEqual(temporaries(folder), [])
        self.assert_no_orphan_icd_record(folder)
        run.pair()
        self.assert_no_orphan_icd_record(folder)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, STORE)).st_mode), 0o600)
        run.stop()

    def test_a_kill_at_the_kth_write_leaves_the_state_before_it_whole_for_every_k(self):
        for k in range(1, MAX_COMMITS + 1):
            with self.subTest(commit=k):
                folder = self.new_folder()
                run = self.start(folder, {"NORVO_MATTER_STORAGE_EXIT_AT_COMMIT": str(k)})
                # What the file holds after each answered step, and the root then in force.
                states = [({}, None)]
                run.road(lambda step, identifier: states.append((stored(folder), identifier)))
                status = run.stop(signal.SIGINT)
                if status == 0:
                    self.assertGreater(k, 5, "every step of the road writes once: %s" % run.daemon.log())
                    return
                self.assertEqual(status, -signal.SIGKILL, run.daemon.log())
                self.assertEqual(len(temporaries(folder)), 1, "the killed write left its temporary")
                before, identifier = states[-1]
                if identifier is None:  # killed in the first write: no root was kept
                    self.assertEqual(stored(folder), {})
                    self.assert_restarts_usable(folder, set())
                else:
                    self.assert_restarts_usable(folder, {identifier}, before)
        self.fail("the road never ended without a kill")

    def test_sigkills_at_random_instants_leave_a_usable_controller(self):
        # One road without a kill gives the time a road takes.
        folder = self.new_folder()
        run = self.start(folder)
        started = time.monotonic()
        steps = []
        run.road(lambda step, identifier: steps.append(step))
        duration = time.monotonic() - started
        self.assertEqual(len(steps), 5, run.daemon.log())
        run.stop()
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                folder = self.new_folder()
                run = self.start(folder)
                killer = threading.Timer(random.uniform(0, duration), run.daemon.process.kill)
                killer.start()
                run.road(lambda step, identifier: None)
                killer.cancel()
                killer.join()
                run.stop()
                self.assert_restarts_usable(folder, run.identifiers)

    def test_a_csr_after_the_hosts_set_changes_nothing_a_restart_uses(self):
        folder = self.new_folder()
        run = self.start(folder)
        run.init()
        host_identifier = run.install_host_set(run.intermediate_csr())
        in_force = stored(folder)
        run.intermediate_csr()
        changed = stored(folder)
        self.assertEqual(set(changed) - set(in_force), {"ExampleOpCredsPendingICAKey0"})
        self.assertEqual({key: changed[key] for key in in_force}, in_force)
        self.assertEqual(run.stop(signal.SIGINT), 0, run.daemon.log())
        self.assert_restarts_usable(folder, {host_identifier})

    def test_a_corrupt_storage_file_is_reported_and_left_as_it_is(self):
        folder = self.new_folder()
        path = os.path.join(folder, STORE)
        with open(path, "w") as text:
            text.write("[Default]\nExampleCARootCert0=***\n")
        os.chmod(path, 0o600)
        stale = os.path.join(folder, STORE + ".Ab12Cd")
        with open(stale, "w") as text:
            text.write("[Default]\n")
        run = self.start(folder)
        answer = run.call(1, pb.InitDeviceControllerRequest(node_id=1, fabric_id=FABRIC_ID, vendor_id=0xFFF1,
                                                            port=5540, trust_store_path=folder))
        self.assertTrue(answer.HasField("error"), run.daemon.log())
        self.assertTrue(run.daemon.wait_for_log("is corrupt at line 2; it is left unchanged"), run.daemon.log())
        with open(path) as text:
            self.assertEqual(text.read(), "[Default]\nExampleCARootCert0=***\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(temporaries(folder), [], "the stale temporary goes all the same")


class UnpairTest(DaemonTestCase):
    def test_unpair_of_an_unreachable_node_forgets_its_session_subscription_and_icd_registration(self):
        folder = self.new_folder()
        control = os.path.join(folder, "control")
        os.mkfifo(control)
        run = self.start(folder, {"NORVO_MATTER_SIM_CONTROL": control})
        run.init()
        # The daemon opened the FIFO when it set up its network (at controller initialisation).
        steering = os.open(control, os.O_WRONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, steering)
        run.pair()
        self.assertIn("f/1/icdc/%016x" % NODE, stored(folder))
        run.next_id += 1
        subscribe = pb.CreateReadClientRequest(read_client_id=7, node_id=NODE, subscribe=True, max_interval_ceiling=60,
                                               paths=[pb.ReadClientPath(kind=1, path=pb.Path(endpoint=1, cluster=6,
                                                                                             id=0))])
        answer, seen = run.peer.call(17, subscribe, message_id=run.next_id, timeout=30)
        self.assertFalse(answer.HasField("error"), run.daemon.log())
        while 10 not in [envelope.method_id for envelope in seen]:  # established, then the priming report
            seen.append(run.peer.read_envelope(timeout=30))
        self.assertFalse(run.call(16, pb.GetNodeConnectedAddressRequest(node_id=NODE)).HasField("error"))

        # The control lines are read in order: once the line it does not understand is logged, the
        # device is unreachable.
        os.write(steering, b"unreachable lamp\nmarker\n")
        self.assertTrue(run.daemon.wait_for_log("Control line not understood: marker"), run.daemon.log())
        run.next_id += 1
        answer, seen = run.peer.call(3, pb.UnpairDeviceRequest(node_id=NODE), message_id=run.next_id, timeout=30)
        self.assertFalse(answer.HasField("error"), "the removal was started: %s" % run.daemon.log())
        while not any(envelope.method_id == 9 for envelope in seen):
            seen.append(run.peer.read_envelope(timeout=30))
        done = pb.ReadClientDoneIndication.FromString(next(e for e in seen if e.method_id == 9).payload)
        self.assertEqual(done.read_client_id, 7, "the subscription ended")

        address = run.call(16, pb.GetNodeConnectedAddressRequest(node_id=NODE))
        self.assertEqual((address.error.origin, address.error.code), (2, 0x31), "no session is left")
        self.assertNotIn("f/1/icdc/%016x" % NODE, stored(folder), "the registration and its key are gone")
        self.assertNotIn("f/1/icdl", stored(folder))
        os.write(steering, b"reachable lamp\ncheckin lamp 105\n")
        self.assertTrue(run.daemon.wait_for_log("Check-in of node 0xa dropped"), run.daemon.log())
        # Answered after the check-in was handled: no indication came for it before.
        run.next_id += 1
        answer, seen = run.peer.call(16, pb.GetNodeConnectedAddressRequest(node_id=NODE), message_id=run.next_id,
                                     timeout=30)
        self.assertEqual(seen, [])


if __name__ == "__main__":
    unittest.main()
