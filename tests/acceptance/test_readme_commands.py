"""Runs the commands of the README and of every page in docs/ as written, so a new user following
them meets no surprise.

A page's ```sh blocks run in order in one bash (as a person runs them in one terminal), from a
folder laid out like a fresh checkout (the source folders, and a build folder whose entries lead
to the real build), with HOME, TMPDIR and the XDG folders in a temporary place. A page passes
when every block succeeds, nothing new is left in the checkout or the source tree, and its
temporary folders are gone at the end. ```text blocks show forms and output and are not run.
The Matter over IP walkthrough needs root and makes a network namespace of its own; it runs as
its own test (label interop) and fails without root under CI=true."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

SOURCE = os.environ["NORVO_SOURCE_DIR"]
BUILD = os.environ["NORVO_BUILD_DIR"]
IP_WALKTHROUGH = "docs/matter-over-ip.md"
# The IP walkthrough names its namespace after its temporary folder, "norvo-ip-XXXXXX".
WALKTHROUGH_NAMESPACE_PREFIX = "norvo-ip-"


def pages():
    """The README and the docs/ pages, as paths relative to the source folder."""
    docs = sorted("docs/" + name for name in os.listdir(os.path.join(SOURCE, "docs")) if name.endswith(".md"))
    return ["README.md"] + docs


def shell_blocks(text):
    """The bodies of the ```sh blocks of a page, in order."""
    return [m.group(1) for m in re.finditer(r"^```sh\n(.*?)^```$", text, re.S | re.M)]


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


def source_status():
    """What git sees changed in the source tree (None when it is not a git checkout)."""
    result = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=all"],
                            capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


class PageTestCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="norvo-readme-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.checkout = os.path.join(self.home, "checkout")
        os.makedirs(os.path.join(self.checkout, "build"))
        for entry in os.listdir(SOURCE):
            if entry not in ("build", ".git"):
                os.symlink(os.path.join(SOURCE, entry), os.path.join(self.checkout, entry))
        for entry in os.listdir(BUILD):
            os.symlink(os.path.join(BUILD, entry), os.path.join(self.checkout, "build", entry))
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("XDG_", "NORVO_"))}
        self.env.update(HOME=os.path.join(self.home, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"))

    def checkout_entries(self):
        return sorted(os.listdir(self.checkout)) + sorted(os.listdir(os.path.join(self.checkout, "build")))

    def run_page(self, page):
        with open(os.path.join(SOURCE, page), encoding="utf-8") as file:
            blocks = shell_blocks(file.read())
        for block in blocks:
            self.assertNotIn("/tmp/", block, "%s: a block names a shared path in /tmp" % page)
        if not blocks:
            return
        before, status = self.checkout_entries(), source_status()
        tmp = tempfile.mkdtemp(prefix="tmp-", dir=self.home)
        process = subprocess.Popen(["bash", "-euo", "pipefail", "-c", "\n".join(blocks)], cwd=self.checkout,
                                   env=dict(self.env, TMPDIR=tmp), start_new_session=True, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
        try:
            output, _ = process.communicate(timeout=600)
        finally:
            stop_group(process)
        self.assertEqual(0, process.returncode, "%s: a block failed\n--- output:\n%s" % (page, output))
        self.assertEqual(before, self.checkout_entries(), "%s wrote into the checkout" % page)
        self.assertEqual(status, source_status(), "%s changed the source tree" % page)
        self.assertEqual([], os.listdir(tmp), "%s left its temporary folder behind" % page)


class ReadmeCommandsTest(PageTestCase):
    def test_every_page_runs_as_written(self):
        for page in pages():
            if page == IP_WALKTHROUGH:
                continue
            with self.subTest(page=page):
                self.run_page(page)


class IpWalkthroughTest(PageTestCase):
    def test_the_matter_over_ip_walkthrough_runs_as_written(self):
        if os.geteuid() != 0:
            if os.environ.get("CI") == "true":
                self.fail("the Matter over IP walkthrough needs root (a network namespace)")
            self.skipTest("needs root (a network namespace)")
        before = self.namespaces()
        self.addCleanup(lambda: [subprocess.run(["ip", "netns", "delete", name], check=False)
                                 for name in self.namespaces() - before])
        self.run_page(IP_WALKTHROUGH)
        self.assertEqual(set(), self.namespaces() - before, "the walkthrough left its namespace behind")

    @staticmethod
    def namespaces():
        """The walkthrough's namespaces (named after its temporary folder); others' are not ours."""
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, check=True).stdout
        names = {line.split()[0] for line in listed.splitlines() if line.strip()}
        return {name for name in names if name.startswith(WALKTHROUGH_NAMESPACE_PREFIX)}


if __name__ == "__main__":
    unittest.main()
