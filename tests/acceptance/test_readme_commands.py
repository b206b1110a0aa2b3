"""Runs the README's commands as written, so a new user following it meets no surprise.

Every indented command block of README.md runs in bash from a folder laid out like a checkout
(the source folders, and a build folder whose entries lead to the real build), with HOME and the
XDG folders in a temporary place. Fenced blocks whose info string names a file (```js
rrd-example.mjs) are saved under that name first; a saved .mjs file is run with node. Blocks
that show a command's form rather than a command, and the long-running scripts, are listed in
SYNOPSES. A server a block only talks to (the agent twin, the daemon, the RPC test server) is
started for it when the block does not start it itself."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from unix_sockets import wait_for_socket

SOURCE = os.environ["NORVO_SOURCE_DIR"]
BUILD = os.environ["NORVO_BUILD_DIR"]

# First lines of blocks that are not commands to run as they stand.
SYNOPSES = {
    "scripts/demo",                     # runs until the user quits
    "scripts/test",                     # is the whole suite
    "build/guest-agent/NorvoVeskGuestAgentUnix /tmp/agent.sock [--systemctl /path/to/fake-systemctl]",
    "build/host-app/vmhost-cli run --bundle DIR [--once]",
    "build/host-app/norvo-defaults read   DOMAIN KEY",
}

# Socket path -> the command that serves it, relative to the checkout.
SERVERS = {
    "/tmp/agent.sock": ["build/guest-agent/NorvoVeskGuestAgentUnix", "/tmp/agent.sock", "--systemctl", "/bin/true"],
    "/tmp/m.sock": ["build/matter-daemon/norvo-matterd", "/tmp/m.sock"],
    "/tmp/rpc.sock": ["build/matter-daemon/rpc/rpc-test-server", "/tmp/rpc.sock"],
}


def readme_blocks(text):
    """(kind, name, body) for each block: ("shell", None, commands) or ("file", name, text)."""
    blocks, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            words = line[3:].split()
            end = lines.index("```", i + 1)
            if len(words) > 1:
                blocks.append(("file", words[1], "\n".join(lines[i + 1:end]) + "\n"))
            i = end + 1
            continue
        if line.startswith("    ") and line.strip() and (i == 0 or not lines[i - 1].strip()):
            start = i
            while i < len(lines) and lines[i].startswith("    "):
                i += 1
            blocks.append(("shell", None, "\n".join(l[4:] for l in lines[start:i])))
            continue
        i += 1
    return blocks


def stop_group(process):
    """Ends the process group `process` leads (what a block left running included)."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class ReadmeCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as file:
            cls.blocks = readme_blocks(file.read())

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="norvo-readme-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.checkout = os.path.join(self.home, "checkout")
        os.makedirs(os.path.join(self.checkout, "build"))
        for entry in os.listdir(SOURCE):
            if entry not in ("build", ".git"):
                os.symlink(os.path.join(SOURCE, entry), os.path.join(self.checkout, entry))
        # New entries (build/demo) land here, not in the real build folder.
        for entry in os.listdir(BUILD):
            os.symlink(os.path.join(BUILD, entry), os.path.join(self.checkout, "build", entry))
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("XDG_", "NORVO_"))}
        self.env.update(HOME=os.path.join(self.home, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"))

    def serve(self, path):
        server = subprocess.Popen(SERVERS[path], cwd=self.checkout, env=self.env, start_new_session=True,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_group, server)
        wait_for_socket(path, server)
        return server

    def run_shell(self, commands):
        process = subprocess.Popen(["bash", "-euo", "pipefail", "-c", commands], cwd=self.checkout, env=self.env,
                                   start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, text=True)
        try:
            output, _ = process.communicate(timeout=120)
        finally:
            stop_group(process)
        self.assertEqual(0, process.returncode, "README block failed:\n%s\n--- output:\n%s" % (commands, output))

    def test_every_command_block_runs_as_written(self):
        for kind, name, body in self.blocks:
            if kind == "file":
                with open(os.path.join(self.checkout, name), "w", encoding="utf-8") as file:
                    file.write(body)
                continue
            if body.splitlines()[0] in SYNOPSES:
                continue
            with self.subTest(block=body):
                servers = [self.serve(path) for path, command in SERVERS.items()
                           if path in body and command[0] not in body]
                self.run_shell(body)
                for server in servers:
                    stop_group(server)

    def test_every_saved_script_runs_with_node(self):
        scripts = [name for kind, name, _ in self.blocks if kind == "file" and name.endswith(".mjs")]
        self.assertTrue(scripts)
        for kind, name, body in self.blocks:
            if kind == "file":
                with open(os.path.join(self.checkout, name), "w", encoding="utf-8") as file:
                    file.write(body)
        for name in scripts:
            with self.subTest(script=name):
                self.run_shell("node " + name)


if __name__ == "__main__":
    unittest.main()
