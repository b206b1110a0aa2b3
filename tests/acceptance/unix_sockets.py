"""Waiting for a server started by a test to answer on its unix socket."""

import socket
import time


def wait_for_socket(path, process, timeout=15.0):
    """Returns once a connect to `path` succeeds; fails when `process` ends first or in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError("%s ended with %s" % (process.args[0], process.returncode))
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(path)
            return
        except OSError:
            time.sleep(0.02)
        finally:
            probe.close()
    raise AssertionError("nothing answers on " + path)
