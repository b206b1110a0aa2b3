#!/usr/bin/python3
"""The matter.js light's command round trip through norvo-matterd (NORVO_MATTER_NETWORK=ip) while
testing/hostile_peer.py floods the daemon's UDP port with unsecured requests from 32 sockets at
100 datagrams a second each, against the same commands without the flood, side by side in one run:
the light and the daemon in a namespace of their own (the interop tests' set-up), the light paired
once, then each round times Toggle commands without the flood and then with it. Each round gives
one ratio of the medians, flood / quiet; the min and median of the ratios are printed with the
goal, and the daemon's resident set before and after each flood beside them. Exits 1 when the
median misses the goal.

Usage (through bench/matter-ip/run, which sets the environment): flood_round_trip.py [rounds]
Needs root."""

import os
import statistics
import subprocess
import sys
import time
import unittest

from test_matter_interop import MANUAL_CODE, InteropTestCase

GOAL = 3.0
COMMANDS = 20  # per side of a round
SOCKETS, RATE = "32", "100"
HOSTILE_PEER = os.environ["NORVO_HOSTILE_PEER"]


class FloodRoundTrip(InteropTestCase):
    rounds = 3

    def daemon_port(self):
        """The daemon's Matter UDP port: its one UDP socket that is not mDNS."""
        sockets = subprocess.run(self.namespace.exec("ss", "-Hulnp"), check=True, capture_output=True,
                                 text=True).stdout.splitlines()
        ports = {line.split()[3].rsplit(":", 1)[1] for line in sockets
                 if "pid=%d," % self.daemon.process.pid in line}
        ports.discard("5353")
        self.assertEqual(len(ports), 1, sockets)
        return ports.pop()

    def resident_mb(self):
        with open("/proc/%d/status" % self.daemon.process.pid) as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:")) / 1024

    def round_trips(self, node):
        """Seconds each of COMMANDS Toggles took."""
        times = []
        for _ in range(COMMANDS):
            started = time.monotonic()
            self.assertEqual(self.command(node, 2), 0, self.daemon.log())
            times.append(time.monotonic() - started)
        return times

    def runTest(self):
        self.start()
        node = 0x2009
        self.assert_paired(node, setup_code=MANUAL_CODE)
        port = self.daemon_port()
        stop_file = os.path.join(self.folder, "stop")
        ratios = []
        for round_number in range(self.rounds):
            quiet = statistics.median(self.round_trips(node))
            before = self.resident_mb()
            if os.path.exists(stop_file):
                os.remove(stop_file)
            attacker = subprocess.Popen(self.namespace.exec("/usr/bin/python3", HOSTILE_PEER, "::1", port, stop_file,
                                                            "flood", SOCKETS, RATE),
                                        stdout=subprocess.PIPE, text=True)
            try:
                time.sleep(6.0)  # long enough for what the flood makes the daemon hold to pile up (MRP keeps a message ~5 s)
                flooded = statistics.median(self.round_trips(node))
                during = self.resident_mb()
            finally:
                open(stop_file, "w").close()
                figures = attacker.communicate(timeout=30)[0].strip()
            ratios.append(flooded / quiet)
            print("round %d: quiet %.1f ms, flood %.1f ms, ratio %.2f; daemon %.1f MB before the flood, %.1f MB in it"
                  " (%s)" % (round_number + 1, quiet * 1000, flooded * 1000, ratios[-1], before, during, figures),
                  flush=True)
        median = statistics.median(ratios)
        print("command round trip during the 32-socket flood / without it: min %.2f, median %.2f (goal <= %.1f)"
              % (min(ratios), median, GOAL), flush=True)
        self.assertLessEqual(median, GOAL)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        FloodRoundTrip.rounds = int(sys.argv[1])
    result = unittest.TextTestRunner(verbosity=0).run(FloodRoundTrip())
    sys.exit(0 if result.wasSuccessful() else 1)
