"""The command lines of the tools for people and scripts, run as real processes: help, usage
errors, errors that name their path, time-outs, and servers that leave a live server's socket
alone. The programs are named by environment variables set by ctest."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from unix_sockets import wait_for_socket

TOOLS = {name: os.environ[variable] for name, variable in [
    ("vmagent-call", "NORVO_VMAGENT_CALL"),
    ("vmhost-cli", "NORVO_VMHOST_CLI"),
    ("norvo-defaults", "NORVO_DEFAULTS_TOOL"),
    ("rpc-test-server", "NORVO_RPC_TEST_SERVER"),
    ("NorvoVeskGuestAgentUnix", "NORVO_AGENT_TWIN"),
    ("norvo-matterd", "NORVO_MATTERD"),
    ("ota-image-tool", "NORVO_OTA_IMAGE_TOOL"),
    ("matter-sim-fixture", "NORVO_MATTER_SIM_FIXTURE"),
]}
TOOLS["norvo_rpc_peer.py"] = os.environ["NORVO_RPC_PEER"]


def command(tool, *args):
    program = TOOLS[tool]
    return ([sys.executable, program] if program.endswith(".py") else [program]) + list(args)


def run(tool, *args, env=None, timeout=30):
    return subprocess.run(command(tool, *args), capture_output=True, text=True, timeout=timeout,
                          env=env, stdin=subprocess.DEVNULL)


class ToolCommandLineTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="norvo-tools-")
        self.addCleanup(self.folder.cleanup)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.folder.name, "config"))

    def start(self, tool, *args):
        process = subprocess.Popen(command(tool, *args), stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)

        def stop():
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            process.stdout.close()
        self.addCleanup(stop)
        return process

    def test_help_prints_the_usage_and_what_the_tool_does_and_exits_0(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                result = run(tool, "--help")
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIn("usage:", result.stdout)
                described = [line for line in result.stdout.splitlines()
                             if not line.lstrip().startswith(("usage:", tool, "-")) and len(line.split()) >= 4]
                self.assertTrue(described, "no line says what %s does:\n%s" % (tool, result.stdout))

    def test_usage_errors_say_what_is_wrong_and_exit_2(self):
        cases = [
            ("vmagent-call", [], "missing the socket path"),
            ("vmagent-call", ["--timeout", "abc", "/x", "GetIPAddress"], "not 'abc'"),
            ("vmagent-call", ["--timeout"], "--timeout needs a number"),
            ("vmagent-call", ["/nonexistent.sock", "Frob"], "unknown method 'Frob'"),  # before connecting
            ("vmagent-call", ["/x", "GetServiceStatus"], "wrong number of arguments"),
            ("vmhost-cli", [], "missing the command"),
            ("vmhost-cli", ["run"], "run needs --bundle"),
            ("vmhost-cli", ["ifaces", "--watch", "abc"], "not 'abc'"),
            ("vmhost-cli", ["ifaces", "--watch", "0"], "not '0'"),
            ("norvo-defaults", ["write", "d", "k", "-bool", "maybe"], "not 'maybe'"),
            ("norvo-defaults", ["frob", "d", "k"], "unknown command frob"),
            ("norvo-defaults", ["--frob"], "unknown command --frob"),
            ("ota-image-tool", ["frob"], "unknown command frob"),
            ("ota-image-tool", ["create", "--colour", "red"], "unknown option --colour"),
            ("matter-sim-fixture", ["--frob", "out.json", "1"], "unknown option --frob"),
            ("matter-sim-fixture", ["out.json", "many"], "not many"),
            ("matter-sim-fixture", ["--trust-store"], "--trust-store needs a folder"),
            ("rpc-test-server", [], "missing the socket path"),
            ("rpc-test-server", ["a", "b"], "more than one argument"),
            ("NorvoVeskGuestAgentUnix", ["-x"], "unknown option '-x'"),
            ("NorvoVeskGuestAgentUnix", [], "missing the socket path"),
            ("norvo_rpc_peer.py", ["--socket", "/x"], "--method"),
            ("norvo_rpc_peer.py", ["--socket", "/x", "--method", "1", "--payload-hex", "zz"],
             "pairs of hexadecimal digits"),
            ("norvo_rpc_peer.py", ["--socket", "/x", "--method", "12", "--json", "{nodeId"],
             "--json is not a StopPairingRequest"),
        ]
        for tool, args, problem in cases:
            with self.subTest(tool=tool, args=args):
                result = run(tool, *args, env=self.env)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(problem, result.stderr)
                if tool == "norvo_rpc_peer.py":
                    self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)

    def test_failures_name_their_path_in_one_line(self):
        missing = os.path.join(self.folder.name, "missing")
        result = run("vmhost-cli", "run", "--bundle", missing, env=self.env)
        self.assertEqual(1, result.returncode)
        self.assertIn(missing, result.stderr)
        result = run("norvo_rpc_peer.py", "--socket", missing, "--method", "1")
        self.assertEqual(1, result.returncode)
        self.assertEqual(["norvo_rpc_peer.py: cannot connect to %s: No such file or directory" % missing],
                         result.stderr.splitlines())

    def test_norvo_defaults_takes_booleans_in_any_case_and_names_a_corrupt_file(self):
        for word, stored in [("YES", "true"), ("True", "true"), ("1", "true"), ("yes", "true"),
                             ("NO", "false"), ("FALSE", "false"), ("0", "false")]:
            with self.subTest(word=word):
                self.assertEqual(0, run("norvo-defaults", "write", "d", "k", "-bool", word, env=self.env).returncode)
                self.assertEqual(stored + "\n", run("norvo-defaults", "read", "d", "k", env=self.env).stdout)

        corrupt = os.path.join(self.folder.name, "config", "norvo-defaults", "d.json")
        with open(corrupt, "w") as file:
            file.write("{not json")
        read = run("norvo-defaults", "read", "d", "k", env=self.env)
        self.assertEqual(1, read.returncode)
        self.assertIn(corrupt + " is corrupt", read.stderr)
        self.assertNotIn("does not exist", read.stderr)
        write = run("norvo-defaults", "write", "d", "k", "-string", "v", env=self.env)
        self.assertEqual(0, write.returncode)
        self.assertIn("moving it aside to " + corrupt + ".corrupt", write.stderr)
        with open(corrupt + ".corrupt") as file:
            self.assertEqual("{not json", file.read())

    def test_vmagent_call_timeout_ends_a_call_nobody_answers(self):
        path = os.path.join(self.folder.name, "silent.sock")
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(silent.close)
        silent.bind(path)
        silent.listen(4)  # connections queue up and are never accepted
        started = time.monotonic()
        result = run("vmagent-call", "--timeout", "0.5", path, "GetIPAddress", timeout=20)
        self.assertEqual(1, result.returncode)
        self.assertIn("no answer within 0.5 s", result.stderr)
        self.assertLess(time.monotonic() - started, 15)

    def test_the_peer_exits_non_zero_on_an_rpc_error(self):
        path = os.path.join(self.folder.name, "rpc.sock")
        server = self.start("rpc-test-server", path)
        wait_for_socket(path, server)
        echoed = run("norvo_rpc_peer.py", "--socket", path, "--method", "1", "--payload-hex", "0a0b0c")
        self.assertEqual(0, echoed.returncode, echoed.stderr)
        self.assertIn("payload=0a0b0c", echoed.stdout)
        refused = run("norvo_rpc_peer.py", "--socket", path, "--method", "99")
        self.assertEqual(1, refused.returncode)
        self.assertIn("error={origin: 0, code: 0x3 MethodNotFound}", refused.stdout)

    def test_servers_leave_a_live_servers_socket_alone_and_replace_a_dead_one(self):
        servers = [
            ("rpc-test-server", []),
            ("NorvoVeskGuestAgentUnix", []),
            ("norvo-matterd", []),
        ]
        for tool, extra in servers:
            with self.subTest(tool=tool):
                path = os.path.join(self.folder.name, tool + ".sock")
                # A socket file whose server has gone is replaced.
                stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                stale.bind(path)
                stale.close()
                first = self.start(tool, path, *extra)
                wait_for_socket(path, first)
                inode = os.stat(path).st_ino

                second = subprocess.run(command(tool, path, *extra), capture_output=True, text=True,
                                        timeout=30, stdin=subprocess.DEVNULL)
                self.assertNotEqual(0, second.returncode)
                self.assertIn("listening on " + path, second.stdout + second.stderr)
                self.assertEqual(inode, os.stat(path).st_ino, "the socket file was replaced")
                wait_for_socket(path, first, timeout=2)


if __name__ == "__main__":
    unittest.main()
