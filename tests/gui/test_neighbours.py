"""The neighbour table's lookup of the Windows build (GetIpNetTable2)
under Wine, against the kernel's own table in a namespace: the server host
(10.70.0.1/24) with a peer (10.70.0.2) that drops every echo request and
answers ARP.  neighbour_lookup.exe prints what the lookup finds; `ip
neigh` shows what the kernel holds."""

import os
import re
import sys
import time
import unittest

import guilab

LOOKUP = os.path.join(guilab.WINDOWS_BUILD, "neighbour_lookup.exe")

PEER = "10.70.0.2"
FAILED = "10.70.0.9"       # no host holds it: its resolution fails
INCOMPLETE = "10.70.0.10"  # no host holds it: still being resolved
PERMANENT = "10.70.0.30"
UNKNOWN = "10.70.0.44"     # never asked for

ECHO = ("import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_RAW,socket.IPPROTO_ICMP)\n"
        "s.settimeout(0.3)\n"
        "echo=bytes([8,0,0xa9,0xaa,0x4e,0x54,0,1])\n"
        "for a in sys.argv[1:]:\n"
        "    s.sendto(echo,(a,0))\n"
        "try:\n"
        "    while True:\n"
        "        d,f=s.recvfrom(1500)\n"
        "        if d[(d[0]&15)*4]==0: print('echo reply from',f[0])\n"
        "except socket.timeout:\n"
        "    pass\n")


def setUpModule():
    guilab.require_gui(stale="nbr", programs=("wine", "wineserver"), files=(LOOKUP,))


class WindowsLookupTest(unittest.TestCase):

    def setUp(self):
        self.lab = guilab.netlab.Lab(prefix="nbr")
        self.addCleanup(self.lab.close)
        self.prefix = guilab.Prefix()
        self.addCleanup(self.prefix.remove)
        self.server = self.lab.host("server")
        self.peer = self.lab.host("peer")
        self.s_if, self.p_if = self.lab.link(self.server, self.peer, guilab.SERVER_CIDR,
                                             PEER + "/24")
        self.peer.run(["sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"])
        # Wine's first start in the prefix makes it; later ones are quick.
        self.assertEqual(self.lookup([UNKNOWN]), {UNKNOWN: "not resolved"})

    def lookup(self, addresses):
        result = self.server.run(["wine", LOOKUP] + addresses, check=False, timeout=180,
                                 env=guilab.windowless_env(self.prefix))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        found = dict(re.findall(r"^(\S+) (resolved \S+|not resolved)\r?$", result.stdout,
                                re.MULTILINE))
        self.assertEqual(sorted(found), sorted(addresses), result.stdout)
        return found

    def kernel_state(self, address):
        shown = self.server.ip("neigh", "show", address, "dev", self.s_if).stdout.split()
        return shown[-1] if shown else ""

    def send_echo(self, *addresses):
        return self.server.run(["/usr/bin/python3", "-c", ECHO] + list(addresses)).stdout

    def wait_state(self, address, states, timeout=5.0):
        deadline = time.monotonic() + timeout
        while self.kernel_state(address) not in states and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(self.kernel_state(address), states, address)

    def test_the_lookup_finds_what_the_kernel_resolved(self):
        self.server.ip("neigh", "replace", PERMANENT, "lladdr", "02:aa:00:00:00:30", "dev",
                       self.s_if, "nud", "permanent")
        # The peer's carrier may come a moment after the link: the echo is
        # sent again until the peer is resolved.
        deadline = time.monotonic() + 5
        while self.kernel_state(PEER) not in ("REACHABLE", "STALE", "DELAY"):
            self.assertEqual(self.send_echo(PEER), "", "the peer answers echo")
            self.assertLess(time.monotonic(), deadline, self.kernel_state(PEER))
        self.send_echo(FAILED)
        self.wait_state(FAILED, ("FAILED",))
        # Unanswered resolutions of INCOMPLETE go on for 10 s.
        self.server.run(["sysctl", "-qw", "net.ipv4.neigh.%s.mcast_solicit=10" % self.s_if])
        self.send_echo(INCOMPLETE)
        self.assertEqual(self.kernel_state(INCOMPLETE), "INCOMPLETE")
        found = self.lookup([PEER, FAILED, INCOMPLETE, PERMANENT, UNKNOWN])
        self.assertEqual(self.kernel_state(INCOMPLETE), "INCOMPLETE")
        self.assertEqual(found, {PEER: "resolved " + self.peer.mac(self.p_if),
                                 FAILED: "not resolved",
                                 INCOMPLETE: "not resolved",
                                 PERMANENT: "resolved 02:aa:00:00:00:30",
                                 UNKNOWN: "not resolved"})


if __name__ == "__main__":
    unittest.main()
