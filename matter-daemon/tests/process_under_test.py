"""A program under test run as its own process, with its output lines collected as they come.

Standard output and standard error are read together, so the lines of both keep their order.
"""

import signal
import subprocess
import threading
import time


class ProcessUnderTest:
    """Starts `argv`; when `ready_text` is given, waits until a line holding it was printed.

    The time-outs only bound a failing wait, so they are generous: a loaded machine must not fail
    a passing test."""

    def __init__(self, argv, ready_text=None, env=None, ready_timeout=30.0, cwd=None):
        self.process = subprocess.Popen(
            argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd=cwd)
        self.lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        if ready_text is not None and not self.wait_for_log(ready_text, ready_timeout):
            status = self.stop()
            raise RuntimeError("%s did not start (status %s): %s" % (argv[0], status, self.log()))

    def _collect(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line)

    def log(self):
        with self._lock:
            return "".join(self.lines)

    def wait_for_log(self, text, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            time.sleep(0.01)
        return False

    def wait(self, timeout=30.0):
        """The exit status, or None (after killing it) when it has not ended within `timeout`."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self._reader.join(timeout=5)
            self.process.stdout.close()

    def stop(self, sig=signal.SIGINT, timeout=30.0):
        """Sends `sig` (unless it has ended) and returns the exit status, as wait does."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.wait(timeout)
