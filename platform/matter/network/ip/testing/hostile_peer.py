#!/usr/bin/python3
"""The attacker of the hostile-peer interop tests: unsecured Matter datagrams sent to a controller
from sockets of its own, never acknowledging anything it gets back.

  hostile_peer.py TARGET-IP TARGET-PORT STOP-FILE flood SOCKETS RATE
      from each of SOCKETS sockets, RATE requests a second, each opening an exchange of its own:
      in turn a read request, a Sigma1 of random bytes and a PBKDF parameter request
  hostile_peer.py TARGET-IP TARGET-PORT STOP-FILE junk-sigma1 PEERS RATE
      RATE Sigma1s of random bytes a second in all, from PEERS sockets, each with a fresh
      ephemeral node id
  hostile_peer.py TARGET-IP TARGET-PORT STOP-FILE replay HEX COPIES EVERY [ROUNDS]
      the datagram HEX (a Sigma1 seen on the network) sent from COPIES sockets at once, every
      EVERY seconds, ROUNDS times (until stopped when not given)

It runs until the file STOP-FILE exists (or its last round and a second for the answers) and then
prints one line:
"hostile-peer sent=N received=M bytes=B sigma2=S", S counting the distinct Sigma2 messages received
(a retransmission repeats its counter, so it counts once).
"""

import os
import random
import selectors
import socket
import struct
import sys
import time

SECURE_CHANNEL, INTERACTION_MODEL = 0x0000, 0x0001
READ_REQUEST, PBKDF_PARAM_REQUEST, SIGMA1, SIGMA2 = 0x02, 0x20, 0x30, 0x31
INITIATOR, RELIABLE = 0x01, 0x04


def unsecured(source_node, counter, opcode, exchange, protocol, payload):
    """An unsecured message that names its sender: packet header, payload header, payload."""
    packet = struct.pack("<BHBIQ", 0x04, 0, 0, counter, source_node)
    header = struct.pack("<BBHH", INITIATOR | RELIABLE, opcode, exchange, protocol)
    return packet + header + payload


def sigma2_counter(datagram):
    """The message counter of an unsecured Sigma2, or None for anything else."""
    if len(datagram) < 8:
        return None
    flags, session, security, counter = struct.unpack_from("<BHBI", datagram)
    if session != 0 or security != 0:
        return None
    offset = 8 + (8 if flags & 0x04 else 0) + {0: 0, 1: 8, 2: 2}.get(flags & 0x03, 0)
    if len(datagram) < offset + 6:
        return None
    _, opcode, _, protocol = struct.unpack_from("<BBHH", datagram, offset)
    return counter if (protocol, opcode) == (SECURE_CHANNEL, SIGMA2) else None


class Attack:
    def __init__(self, target, sockets, stop_file):
        family = socket.AF_INET6 if ":" in target[0] else socket.AF_INET
        self.target = target
        self.sockets = [socket.socket(family, socket.SOCK_DGRAM) for _ in range(sockets)]
        self.selector = selectors.DefaultSelector()
        for s in self.sockets:
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ)
        self.sent = self.received = self.bytes = 0
        self.sigma2 = set()
        self.stop_file = stop_file

    def stopping(self):
        return os.path.exists(self.stop_file)

    def send(self, s, datagram):
        try:
            s.sendto(datagram, self.target)
            self.sent += 1
        except (BlockingIOError, ConnectionRefusedError):
            pass  # a full buffer or an ICMP error: the datagram is lost, as on a network

    def drain(self, until):
        """Takes what comes back until `until` (monotonic time), looking for the stop file at
        least five times a second."""
        while not self.stopping():
            left = until - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.selector.select(min(left, 0.2)):
                try:
                    datagram = key.fileobj.recv(65536)
                except (BlockingIOError, ConnectionRefusedError):
                    continue
                self.received += 1
                self.bytes += len(datagram)
                counter = sigma2_counter(datagram)
                if counter is not None:
                    self.sigma2.add((key.fileobj.fileno(), counter))

    def report(self):
        print("hostile-peer sent=%d received=%d bytes=%d sigma2=%d"
              % (self.sent, self.received, self.bytes, len(self.sigma2)), flush=True)


def paced(attack, rate, send_one):
    """Calls send_one(i) `rate` times a second until stopped."""
    start, i = time.monotonic(), 0
    while not attack.stopping():
        send_one(i)
        i += 1
        attack.drain(start + i / rate)


def main(argv):
    target, stop_file, mode, arguments = (argv[1], int(argv[2])), argv[3], argv[4], argv[5:]
    if mode == "flood":
        attack = Attack(target, int(arguments[0]), stop_file)
        rate = float(arguments[1]) * len(attack.sockets)
        kinds = [(READ_REQUEST, INTERACTION_MODEL, lambda: b"\x15\x18"),
                 (SIGMA1, SECURE_CHANNEL, lambda: os.urandom(40)),
                 (PBKDF_PARAM_REQUEST, SECURE_CHANNEL, lambda: os.urandom(40))]
        nodes = [random.getrandbits(63) for _ in attack.sockets]

        def send_one(i):
            which = i % len(attack.sockets)
            opcode, protocol, payload = kinds[(i // len(attack.sockets)) % len(kinds)]
            attack.send(attack.sockets[which], unsecured(nodes[which], i + 1, opcode, i & 0xFFFF, protocol, payload()))
    elif mode == "junk-sigma1":
        attack = Attack(target, int(arguments[0]), stop_file)
        rate = float(arguments[1])

        def send_one(i):
            datagram = unsecured(random.getrandbits(63), i + 1, SIGMA1, i & 0xFFFF, SECURE_CHANNEL, os.urandom(60))
            attack.send(attack.sockets[i % len(attack.sockets)], datagram)
    elif mode == "replay":
        datagram, every = bytes.fromhex(arguments[0]), float(arguments[2])
        attack = Attack(target, int(arguments[1]), stop_file)
        rounds = int(arguments[3]) if len(arguments) > 3 else None
        rate = 1.0 / every
        if rounds is not None:
            for r in range(rounds):
                for s in attack.sockets:
                    attack.send(s, datagram)
                attack.drain(time.monotonic() + (every if r + 1 < rounds else 1.0))
            attack.report()
            return 0

        def send_one(i):
            for s in attack.sockets:
                attack.send(s, datagram)
    else:
        print(__doc__, file=sys.stderr)
        return 2

    paced(attack, rate, send_one)
    attack.report()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
