"""Networks where the way a reply leaves the server matters: two client
links on the server host with the default route out of the first, a server
host with no default route at all, and several clients on one bridge."""

import signal
import unittest

from labcase import Dhclient, LabCase, Sniffer, Udhcpc, have, link_subnet, require_lab


def setUpModule():
    require_lab()
    if not have("busybox"):
        raise unittest.SkipTest("busybox is not installed")


class TwoLinksTest(LabCase):
    """Server interfaces eth0 (10.50.0.1/24) and eth1 (10.51.0.1/24), the
    default route out of eth0, one client on each link.  A reply broadcast
    through the routing table instead of the interface the request came in
    on would reach the wrong link."""

    def setUp(self):
        super().setUp()
        self.server_host = self.lab.host("server")
        self.clients = [self.lab.host("client-a"), self.lab.host("client-b")]
        self.subnets, self.client_ifs = [], []
        for n, client in enumerate(self.clients):
            s_if, c_if = self.lab.link(self.server_host, client)
            subnet = link_subnet(s_if, n)
            self.server_host.add_address(s_if, subnet.cidr)
            self.subnets.append(subnet)
            self.client_ifs.append(c_if)
        self.server_host.add_default_route(self.subnets[0].iface)
        self.start_server(self.server_host, self.subnets, every_link=True)
        self.sniffers = [Sniffer(c, i) for c, i in zip(self.clients, self.client_ifs)]
        self.macs = [c.mac(i) for c, i in zip(self.clients, self.client_ifs)]

    def check_links(self):
        for n, sniffer in enumerate(self.sniffers):
            sniffer.settle()
            strangers = {p["chaddr"] for p in sniffer.replies()} - {self.macs[n]}
            self.assertEqual(strangers, set(),
                             "replies for another link's client came out on link %d" % n)

    def test_client_on_each_link_is_answered_on_its_own_link(self):
        # The client on the second link, away from the default route, first.
        order = (1, 0)
        leases = {}
        for n in order:
            leases[n] = Udhcpc(self.lab, self.clients[n], self.client_ifs[n]).bound()
        for n in order:
            expected = self.server.expected(n)
            self.check_lease(leases[n], expected, "client on link %d" % n,
                             server_id=self.subnets[n].address)
            self.check_replies_from_server(self.sniffers[n], self.macs[n], expected,
                                           link_address=self.subnets[n].address)
            self.check_server_lease(self.macs[n], leases[n]["ip"])
        self.assertNotEqual(leases[0]["ip"], leases[1]["ip"])
        self.check_links()

    @unittest.skipUnless(have("dhclient"), "isc-dhcp-client is not installed")
    def test_dhclient_on_the_second_link(self):
        lease = Dhclient(self.lab, self.clients[1], self.client_ifs[1]).bound()
        self.check_lease(lease, self.server.expected(1), "dhclient on link 1",
                         server_id=self.subnets[1].address)
        self.check_links()


class NoDefaultRouteTest(LabCase):
    """The server host has only the route of its one link, so a broadcast to
    255.255.255.255 can leave only when it is sent out of that interface."""

    def setUp(self):
        super().setUp()
        self.server_host = self.lab.host("server")
        self.client = self.lab.host("client")
        s_if, self.c_if = self.lab.link(self.server_host, self.client)
        self.subnet = link_subnet(s_if, 0)
        self.server_host.add_address(s_if, self.subnet.cidr)
        routes = self.server_host.ip("-4", "route", "show").stdout
        self.assertNotIn("default", routes)
        self.start_server(self.server_host, [self.subnet])
        self.sniffer = Sniffer(self.client, self.c_if)

    def test_udhcpc_gets_a_lease_and_renews_it(self):
        client = Udhcpc(self.lab, self.client, self.c_if)
        lease = client.bound()
        self.check_lease(lease, self.subnet, "udhcpc")
        mark = client.proc.line_count()
        client.proc.signal(signal.SIGUSR1)
        renewed = client.wait(("renew", "bound"), timeout=20, after=mark)
        self.assertEqual(renewed["ip"], lease["ip"])
        self.sniffer.settle()
        self.check_replies_from_server(self.sniffer, self.client.mac(self.c_if), self.subnet)

    @unittest.skipUnless(have("dhclient"), "isc-dhcp-client is not installed")
    def test_dhclient_gets_a_lease(self):
        lease = Dhclient(self.lab, self.client, self.c_if).bound()
        self.check_lease(lease, self.subnet, "dhclient")


class BridgeTest(LabCase):
    """The server and four clients on one bridge: every client gets an
    address of its own and the server's list holds each of them."""

    CLIENTS = 4

    def test_every_client_gets_its_own_address(self):
        server_host = self.lab.host("server")
        clients = [self.lab.host("client%d" % i) for i in range(self.CLIENTS)]
        subnet = link_subnet("eth0", 0)
        _, names = self.lab.switch([server_host] + clients, cidrs=[subnet.cidr])
        self.assertEqual(names[0], subnet.iface)
        server_host.add_default_route(subnet.iface)
        self.start_server(server_host, [subnet])
        running = [Udhcpc(self.lab, c, i) for c, i in zip(clients, names[1:])]
        leases = [client.bound() for client in running]
        for n, lease in enumerate(leases):
            self.check_lease(lease, subnet, "client %d" % n)
        ips = [lease["ip"] for lease in leases]
        self.assertEqual(len(set(ips)), self.CLIENTS, "shared addresses: %r" % ips)
        held = self.server.leases()
        for client, ifname, ip in zip(clients, names[1:], ips):
            self.assertIn((client.mac(ifname), ip), held)


if __name__ == "__main__":
    unittest.main()
