"""GetIPAddress in network namespaces made by the test, each with its own interfaces.
Needs root (unshare -n); fails instead of skipping under CI=true."""

import os
import shutil
import subprocess
import tempfile
import unittest

from agent_peer import IN_CI, Twin


def can_make_namespaces():
    try:
        return subprocess.run(["unshare", "-n", "true"], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


VETH = "ip link add v0 type veth peer name v1 && "


class AddressChoiceTest(unittest.TestCase):
    def setUp(self):
        if not can_make_namespaces():
            if IN_CI:
                self.fail("network namespaces are needed (run as root with unshare)")
            self.skipTest("cannot make network namespaces here")
        self.folder = tempfile.mkdtemp(prefix="norvo-netns-")
        self.addCleanup(shutil.rmtree, self.folder, True)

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


if __name__ == "__main__":
    unittest.main()
