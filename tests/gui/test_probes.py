"""The probes of pelmora.exe under Wine against real hosts on the pool's
link: one switch holds the server (10.70.0.1/24), a client host, a host
that drops every echo request (net.ipv4.icmp_echo_ignore_all=1) at
10.70.0.120 and one that answers them at 10.70.0.121.  Both answer ARP, so
the neighbour table holds each once the probe's echo has made the system
ask."""

import faulthandler
import sys
import unittest

import guilab
from guilab import GuiCase

sys.path.insert(0, guilab.os.path.join(guilab.HERE, "..", "net"))
from bootp_packets import build, ip, parse  # noqa: E402
from test_crafted import LinkClient  # noqa: E402

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

DISCOVER, REQUEST = 1, 3
QUIET, ANSWERING, NOBODY = "10.70.0.120", "10.70.0.121", "10.70.0.130"


class ProbeGuiCase(GuiCase):

    def setUp(self):
        faulthandler.dump_traceback_later(self.STALL_SECONDS, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)
        self.lab = guilab.netlab.Lab(prefix="gui")
        self.addCleanup(self.lab.close)
        self.server_host = self.lab.host("server")
        self.client = self.lab.host("client")
        quiet = self.lab.host("quiet")
        answering = self.lab.host("answering")
        _, names = self.lab.switch([self.server_host, self.client, quiet, answering],
                                   cidrs=[guilab.SERVER_CIDR, None, QUIET + "/24",
                                          ANSWERING + "/24"])
        self.s_if, self.c_if = names[0], names[1]
        quiet.run(["sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"])
        self.server_host.add_default_route(self.s_if)
        self.client.add_default_route(self.c_if)
        self.desk = guilab.Desk(self.lab, self.server_host, self.PREFIX)
        self.addCleanup(self.desk.stop)
        self.driver = self.desk.open_driver()
        self.link = LinkClient(self.client, self.c_if)
        self.addCleanup(self.link.close)
        self.xid = 0x7100

    def serve(self, pool_start, pool_size):
        self.start_program(ini=guilab.ini_values(pool_start=pool_start, pool_size=pool_size))
        self.wait_started()

    def exchange(self, mac, kind, requested=None, timeout=6.0):
        """The reply to one request, or None."""
        self.xid += 1
        options = [(53, bytes([kind]))] + ([(50, ip(requested))] if requested else [])
        self.link.send(build(chaddr=mac, xid=self.xid, flags=0x8000, options=options))
        got = self.link.wait(self.xid, timeout)
        return parse(got.data) if got else None


class ProbesUnderWineTest(ProbeGuiCase):

    def test_an_address_held_by_a_host_that_drops_echo_is_not_given(self):
        self.serve("10.70.0.100", 50)
        for n, (asked, given) in enumerate([(QUIET, False), (ANSWERING, False),
                                            (NOBODY, True)]):
            with self.subTest(asked=asked):
                offer = self.exchange(bytes([2, 0x70, 0, 0, 9, n]), DISCOVER, asked)
                self.assertIsNotNone(offer, "no offer")
                if given:
                    self.assertEqual(offer.yiaddr, asked)
                else:
                    self.assertNotEqual(offer.yiaddr, asked, "\n".join(self.driver.log_lines()))

    def test_a_lease_on_a_host_that_drops_echo_is_not_reused(self):
        self.serve(QUIET, 2)  # the quiet host's address and the answering one's
        held = []
        for n in range(2):
            mac = bytes([2, 0x70, 0, 0, 8, n])
            offer = self.exchange(mac, DISCOVER)
            self.assertIsNotNone(offer, "no offer")
            self.assertIsNotNone(self.exchange(mac, REQUEST, offer.yiaddr), "no ack")
            held.append(offer.yiaddr)
        self.assertEqual(sorted(held), [QUIET, ANSWERING])
        self.assertIsNone(self.exchange(bytes([2, 0x70, 0, 0, 8, 9]), DISCOVER, timeout=4.0),
                          "a lease was taken from a host that holds its address")
        self.driver.wait_log("no more address or address previously allocated by another server")


if __name__ == "__main__":
    unittest.main()
