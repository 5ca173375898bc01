"""A real client that checks its offer by ARP and declines an address in
use: busybox udhcpc -a against the console host on one link.  The pool's
first address is also the server's own second address on the link, so the
server offers it (a new address is not probed) and the client's ARP check
finds it taken."""

import unittest

from labcase import LabCase, Sniffer, Udhcpc, have, link_subnet, require_lab

DECLINE, OFFER = 4, 2


def setUpModule():
    require_lab()


class DeclineTest(LabCase):

    def setUp(self):
        super().setUp()
        server_host = self.lab.host("server")
        self.client = self.lab.host("client")
        s_if, self.c_if = self.lab.link(server_host, self.client)
        self.subnet = link_subnet(s_if, 0, pool_size=5)
        self.taken = self.subnet.pool_start
        server_host.add_address(s_if, self.subnet.cidr)
        server_host.add_address(s_if, "%s/%d" % (self.taken, self.subnet.prefix))
        self.mac = self.client.mac(self.c_if)
        self.start_server(server_host, [self.subnet])
        self.sniffer = Sniffer(self.client, self.c_if)

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_udhcpc_declines_an_address_in_use_and_takes_another(self):
        lease = Udhcpc(self.lab, self.client, self.c_if, extra=["-a"]).bound()
        self.check_lease(lease, self.subnet, "udhcpc")
        self.assertNotEqual(lease["ip"], self.taken)
        self.sniffer.settle()
        mine = [p for p in self.sniffer.packets() if p["chaddr"] == self.mac.lower()]
        declines = [p for p in mine if p["op"] == 1 and p["type"] == DECLINE]
        self.assertEqual([p["requested"] for p in declines], [self.taken],
                         "udhcpc declined once, the address in use")
        after = mine[mine.index(declines[0]) + 1:]
        offered = [p["yiaddr"] for p in after if p["op"] == 2 and p["type"] == OFFER]
        self.assertTrue(offered, "no offer after the decline")
        self.assertNotIn(self.taken, offered, "the declined address was offered again")
        self.check_replies_from_server(self.sniffer, self.mac, self.subnet)
        self.check_server_lease(self.mac, lease["ip"])
        self.assertIn(("00:00:00:00:00:00", self.taken), self.server.leases(),
                      "the declined address stays held, by no client")


if __name__ == "__main__":
    unittest.main()
