"""The probes against real hosts on the pool's link, console host.

One switch: the server (10.50.0.1/24), a client host whose socket is bound
to port 68 on its link, a host that drops every echo request
(net.ipv4.icmp_echo_ignore_all=1) at 10.50.0.120 and one that answers
them at 10.50.0.121.  Both answer ARP, as any host does whatever its
firewall does with the echo: the server's neighbour table holds the
address of each after the probe's echo has made it ask.
"""

import os
import sys
import time
import unittest

from labcase import LabCase, link_subnet, require_lab
from bootp_packets import build, ip, parse
from test_crafted import LinkClient

DISCOVER, REQUEST = 1, 3
QUIET, ANSWERING, NOBODY = "10.50.0.120", "10.50.0.121", "10.50.0.130"


def setUpModule():
    if os.environ.get("PELMORA_NET_SERVER", "pelmora") != "pelmora":
        reason = "the probes' neighbour rule is pelmora's own"
        print("NETLAB UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)
    require_lab()


def message(mac, kind, xid, requested=None):
    options = [(53, bytes([kind]))]
    if requested:
        options.append((50, ip(requested)))
    return build(chaddr=mac, xid=xid, flags=0x8000, options=options)


class ProbeTest(LabCase):
    POOL_START, POOL_SIZE = "10.50.0.100", 50

    def setUp(self):
        super().setUp()
        server_host = self.lab.host("server")
        client = self.lab.host("client")
        quiet = self.lab.host("quiet")
        answering = self.lab.host("answering")
        _, names = self.lab.switch([server_host, client, quiet, answering],
                                   cidrs=["10.50.0.1/24", None, QUIET + "/24",
                                          ANSWERING + "/24"])
        quiet.run(["sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"])
        self.subnet = link_subnet(names[0], 0, pool_size=self.POOL_SIZE,
                                  first_host=int(self.POOL_START.split(".")[-1]))
        self.start_server(server_host, [self.subnet])
        self.client = LinkClient(client, names[1])
        self.addCleanup(self.client.close)
        self.xid = 0x5000

    def exchange(self, mac, kind, requested=None, timeout=5.0):
        """The reply to one request, or None."""
        self.xid += 1
        self.client.send(message(mac, kind, self.xid, requested))
        got = self.client.wait(self.xid, timeout)
        return parse(got.data) if got else None

    def lease(self, mac):
        offer = self.exchange(mac, DISCOVER)
        self.assertIsNotNone(offer, "no offer")
        self.assertIsNotNone(self.exchange(mac, REQUEST, offer.yiaddr), "no ack")
        return offer.yiaddr


class RequestedAddressTest(ProbeTest):

    def test_an_address_held_by_a_host_that_drops_echo_is_not_given(self):
        cases = [(QUIET, False), (ANSWERING, False), (NOBODY, True)]
        for n, (asked, given) in enumerate(cases):
            with self.subTest(asked=asked):
                start = time.monotonic()
                offer = self.exchange(bytes([2, 0x50, 0, 0, 0, n + 1]), DISCOVER, asked)
                took = time.monotonic() - start
                self.assertIsNotNone(offer, "no offer")
                if given:
                    self.assertEqual(offer.yiaddr, asked)
                    self.assertGreater(took, 0.9, "two echoes of 500 ms went unanswered")
                else:
                    self.assertNotEqual(offer.yiaddr, asked, self.server.proc.tail())
                    self.assertTrue(self.subnet.in_pool(offer.yiaddr))


class FullPoolTest(ProbeTest):
    # Two addresses: the one the quiet host holds, and the answering host's.
    POOL_START, POOL_SIZE = QUIET, 2

    def test_a_lease_on_a_host_that_drops_echo_is_not_reused(self):
        held = sorted(self.lease(bytes([2, 0x50, 0, 0, 1, n])) for n in range(2))
        self.assertEqual(held, [QUIET, ANSWERING])
        mark = self.server.proc.line_count()
        self.assertIsNone(self.exchange(bytes([2, 0x50, 0, 0, 1, 9]), DISCOVER, timeout=4.0),
                          "a lease was taken from a host that holds its address")
        self.server.proc.wait_for(
            r"^no more address or address previously allocated by another server$",
            timeout=5, after=mark)


if __name__ == "__main__":
    unittest.main()
