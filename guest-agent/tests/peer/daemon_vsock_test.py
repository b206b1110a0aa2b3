"""The production daemon on AF_VSOCK port 50051: static binary, start-up line, the port taken
while it runs, exit 0 on SIGTERM and SIGINT, and the top-level error when the port is taken.
Holds the vsock port for its whole run (ctest RESOURCE_LOCK vsock-50051). Needs /dev/vsock;
fails instead of skipping under CI=true."""

import errno
import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest

from agent_peer import DAEMON, IN_CI, START_LINE_PATTERN, wait_until

PORT = 50051
START_LINE = START_LINE_PATTERN + "VSOCK port 50051$"


def bind_vsock_port():
    listener = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
    try:
        listener.bind((socket.VMADDR_CID_ANY, PORT))
    except OSError:
        listener.close()
        raise
    return listener


class DaemonTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists("/dev/vsock"):
            if IN_CI:
                self.fail("/dev/vsock is needed")
            self.skipTest("no vsock support here")

    def start(self):
        stderr = tempfile.NamedTemporaryFile(mode="w+", prefix="norvo-daemon-", delete=False)
        self.addCleanup(os.remove, stderr.name)
        process = subprocess.Popen([DAEMON], stdin=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))

        def read():
            with open(stderr.name, encoding="utf-8") as text:
                return text.read()
        return process, read

    def test_statically_linked(self):
        description = subprocess.run(["file", "-L", DAEMON], capture_output=True, text=True,
                                     check=True).stdout
        self.assertIn("statically linked", description)

    def test_serves_on_50051_until_each_shutdown_signal(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                process, stderr = self.start()
                self.assertTrue(wait_until(lambda: "Starting gRPC server" in stderr()), stderr())

                def port_is_taken():
                    try:
                        bind_vsock_port().close()
                        return False
                    except OSError as error:
                        return error.errno == errno.EADDRINUSE
                self.assertTrue(wait_until(port_is_taken), "the daemon does not hold port 50051")
                self.assertIsNone(process.poll())
                process.send_signal(signum)
                self.assertEqual(0, process.wait(timeout=20))
                lines = stderr().splitlines()
                self.assertRegex(lines[0], START_LINE)
                self.assertFalse(any(line.startswith("Error raised") for line in lines), lines)

    def test_port_taken_ends_with_the_top_level_error(self):
        with bind_vsock_port():
            result = subprocess.run([DAEMON], capture_output=True, text=True, timeout=20, check=False)
        self.assertNotEqual(0, result.returncode)
        lines = result.stderr.splitlines()
        self.assertRegex(lines[0], START_LINE)
        self.assertEqual(2, len(lines), lines)
        self.assertTrue(re.match(r"Error raised at top level: .*Address already in use", lines[1]), lines)


if __name__ == "__main__":
    unittest.main()
