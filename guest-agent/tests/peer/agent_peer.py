"""An independent peer for the guest agent: starts the unix-socket twin and calls it with
Python's grpcio and protobuf, knowing nothing of the agent's code but vm_agent.proto."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import grpc
from google.protobuf import empty_pb2

import vm_agent_pb2 as pb

TWIN = os.environ.get("NORVO_TWIN", "")
DAEMON = os.environ.get("NORVO_DAEMON", "")
IN_CI = os.environ.get("CI") == "true"

# Path, request type and response type of each method.
METHODS = {
    "GetIPAddress": (empty_pb2.Empty, pb.GetIPAddressResponse),
    "GetMemoryUsage": (empty_pb2.Empty, pb.GetMemoryUsageResponse),
    "ControlService": (pb.ControlServiceRequest, pb.ControlServiceResponse),
    "GetServiceStatus": (pb.GetServiceStatusRequest, pb.GetServiceStatusResponse),
    "CheckHealth": (pb.CheckHealthRequest, pb.CheckHealthResponse),
}

START_LINE_PATTERN = (r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} info NorvoVeskGuestAgent: "
                      r"\[NorvoVeskGuestAgent\] Starting gRPC server on ")


def wait_until(predicate, seconds=10.0, step=0.02):
    """Polls `predicate` until it is true or `seconds` have passed; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def can_make_namespaces():
    """True when this process may make network namespaces (root with unshare)."""
    try:
        return subprocess.run(["unshare", "-n", "true"], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def identity(data):
    return data


class FakeSystemctl:
    """A systemctl stand-in script that records each run's arguments and then runs `body`."""

    def __init__(self, folder, body="exit 0"):
        self.path = os.path.join(folder, "systemctl")
        self.record = os.path.join(folder, "argv")
        self.started = os.path.join(folder, "started")
        with open(self.path, "w", encoding="utf-8") as script:
            script.write("#!/bin/sh\n"
                         f"touch '{self.started}'\n"
                         f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> '{self.record}'; done\n"
                         f"echo -- >> '{self.record}'\n"
                         f"{body}\n")
        os.chmod(self.path, 0o755)

    def runs(self):
        """The argument lists of every run so far, in order."""
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as record:
            text = record.read()
        return [run.strip("\n").split("\n") if run.strip("\n") else []
                for run in text.split("--\n")[:-1]]

    def reset(self):
        for path in (self.record, self.started):
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)


class Twin:
    """NorvoVeskGuestAgentUnix on a private socket, with a fake systemctl unless told otherwise."""

    def __init__(self, systemctl_body="exit 0", command_prefix=(), real_systemctl=False):
        self.folder = tempfile.mkdtemp(prefix="norvo-twin-")
        self.socket_path = os.path.join(self.folder, "agent.sock")
        self.systemctl = FakeSystemctl(self.folder, systemctl_body)
        arguments = [*command_prefix, TWIN, self.socket_path]
        if not real_systemctl:
            arguments += ["--systemctl", self.systemctl.path]
        self.stderr_path = os.path.join(self.folder, "stderr")
        with open(self.stderr_path, "w", encoding="utf-8") as stderr:
            self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stderr=stderr)
        if not wait_until(lambda: os.path.exists(self.socket_path) or self.process.poll() is not None):
            raise AssertionError("the twin did not create its socket")
        if self.process.poll() is not None:
            raise AssertionError(f"the twin ended at start: {self.stderr()}")
        self.channel = grpc.insecure_channel("unix:" + self.socket_path)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as stderr:
            return stderr.read()

    def method(self, name):
        request_type, response_type = METHODS[name]
        return self.channel.unary_unary(f"/VMAgent/{name}",
                                        request_serializer=request_type.SerializeToString,
                                        response_deserializer=response_type.FromString)

    def call(self, name, request=None, timeout=30):
        request_type, _ = METHODS[name]
        return self.method(name)(request if request is not None else request_type(), timeout=timeout)

    def call_async(self, name, request=None, timeout=30):
        request_type, _ = METHODS[name]
        return self.method(name).future(request if request is not None else request_type(),
                                        timeout=timeout)

    def raw_call(self, path, payload, timeout=30):
        """Sends `payload` bytes as the one request message of `path`; returns the answer bytes."""
        return self.channel.unary_unary(path, request_serializer=identity,
                                        response_deserializer=identity)(payload, timeout=timeout)

    def stream_call(self, path, payloads, timeout=30):
        """Sends every payload of `payloads` as a request message of `path`."""
        return self.channel.stream_unary(path, request_serializer=identity,
                                         response_deserializer=identity)(iter(payloads), timeout=timeout)

    def stop(self, signum=signal.SIGTERM, seconds=20):
        """Sends `signum` and returns the exit status (raises if the twin does not end in time)."""
        self.channel.close()
        if self.process.poll() is None:
            self.process.send_signal(signum)
        return self.process.wait(timeout=seconds)

    def close(self):
        with contextlib.suppress(Exception):
            self.channel.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


class LoopbackHttpServer:
    """A tiny HTTP server on 127.0.0.1. `answer(request_count)` returns the status to send, or
    None to keep the connection silent. With `gate` set, no request is answered before `gate`
    requests are open at once."""

    def __init__(self, status=200, silent=False, gate=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.status, self.silent, self.gate = status, silent, gate
        self.open = []
        self.lock = threading.Condition()
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            connection.settimeout(15)
            with contextlib.suppress(OSError):
                connection.recv(65536)
                with self.lock:
                    self.open.append(connection)
                    self.lock.notify_all()
                    self.lock.wait_for(lambda: self.stopping or len(self.open) >= self.gate, timeout=15)
                if self.silent:
                    with self.lock:
                        self.lock.wait_for(lambda: self.stopping, timeout=15)
                    return
                connection.sendall(f"HTTP/1.1 {self.status} Status\r\nContent-Length: 2\r\n"
                                   "Connection: close\r\n\r\nok".encode())

    def close(self):
        with self.lock:
            self.stopping = True
            self.lock.notify_all()
        self.listener.close()


def refused_url():
    """A loopback URL whose port has no listener."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}/"
