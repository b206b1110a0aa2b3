"""GetIPAddress in network namespaces made by the test, each with its own interfaces.
Needs root (unshare -n); fails instead of skipping under CI=true."""

import os
import shutil
import tempfile
import time
import unittest

import vm_agent_pb2 as pb
from agent_peer import IN_CI, Twin, can_make_namespaces


VETH = "ip link add v0 type veth peer name v1 && "


class NamespaceTestCase(unittest.TestCase):
    def setUp(self):
        if not can_make_namespaces():
            if IN_CI:
                self.fail("network namespaces are needed (run as root with unshare)")
            self.skipTest("cannot make network namespaces here")
        self.folder = tempfile.mkdtemp(prefix="norvo-netns-")
        self.addCleanup(shutil.rmtree, self.folder, True)


class AddressChoiceTest(NamespaceTestCase):
    def address_in_namespace(self, setup):
        listing = os.path.join(self.folder, "addresses")
        script = f"set -e; {setup}; ip -o -4 addr show > '{listing}'; exec \"$@\""
        twin = Twin(command_prefix=("unshare", "-n", "--", "sh", "-c", script, "sh"))
        try:
            address = twin.call("GetIPAddress").ip_address
        finally:
            twin.close()
        with open(listing, encoding="ascii") as addresses:
            return address, addresses.read()

    def test_cases(self):
        cases = [
            ("only loopback", "ip link set lo up", "0.0.0.0"),
            ("only other interface is down", VETH + "ip addr add 10.9.8.7/24 dev v0", "0.0.0.0"),
            ("up without a carrier still qualifies",
             VETH + "ip addr add 10.9.8.7/24 dev v0 && ip link set v0 up", "10.9.8.7"),
            ("first of two qualifying, as listed",
             VETH + "ip addr add 10.9.8.8/24 dev v1 && ip addr add 10.9.7.7/24 dev v0 && "
             "ip link set v1 up && ip link set v0 up && ip link set lo up", None),
        ]
        for what, setup, expected in cases:
            with self.subTest(what):
                address, listing = self.address_in_namespace(setup)
                if expected is None:
                    listed = [line.split()[3].split("/")[0] for line in listing.splitlines()
                              if line.split()[1] != "lo"]
                    self.assertEqual(2, len(listed), listing)
                    expected = listed[0]
                self.assertEqual(expected, address, listing)


# A name server on the namespace's loopback that reads every question and answers none.
SILENT_NAME_SERVER = ("import socket, sys, time\n"
                      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                      "s.bind(('127.0.0.1', 53))\n"
                      "open(sys.argv[1], 'w').close()\n"
                      "while True: s.recv(4096)\n")


class SilentResolverTest(NamespaceTestCase):
    def test_probe_of_a_name_the_resolver_never_answers_ends_at_its_bound(self):
        # Private mount, network and process namespaces: the resolver configuration is the
        # test's own, and everything in them ends with the agent.
        resolv_conf = os.path.join(self.folder, "resolv.conf")
        with open(resolv_conf, "w", encoding="ascii") as conf:
            conf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")
        server = os.path.join(self.folder, "server.py")
        with open(server, "w", encoding="ascii") as script:
            script.write(SILENT_NAME_SERVER)
        ready = os.path.join(self.folder, "ready")
        setup = (f"set -e; ip link set lo up; mount --bind '{resolv_conf}' /etc/resolv.conf; "
                 f"/usr/bin/python3 '{server}' '{ready}' & "
                 f"while [ ! -e '{ready}' ]; do sleep 0.05; done; exec \"$@\"")
        twin = Twin(command_prefix=("unshare", "-mnp", "--kill-child", "--", "sh", "-c", setup, "sh"))
        self.addCleanup(twin.close)
        started = time.monotonic()
        answer = twin.call("CheckHealth", pb.CheckHealthRequest(url="http://norvo-silent.test:8080/"),
                           timeout=90)
        elapsed = time.monotonic() - started
        self.assertEqual((False, 0, "The request timed out."),
                         (answer.healthy, answer.status_code, answer.error))
        self.assertLess(elapsed, 20.0, "the lookup held the probe past its 10 s bound")
        self.assertTrue(twin.call("GetIPAddress").ip_address, "the agent still serves")


if __name__ == "__main__":
    unittest.main()
