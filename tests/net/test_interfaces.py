"""The setting Interfaces: a server with two client links, eth0
(10.50.0.1/24, the pool's subnet) and eth1 (10.51.0.1/24), a real client
on each.  With the setting naming one link, by name or by address, the
client on that link gets a lease and the one on the other gets no answer,
and the server logs the drop; without it only the link on the pool's
subnet is served (every link while none is on it, as the host's addresses
come and go); with "*" both.  A name of an interface that comes later is
served once it has come.  The console host's --interface takes the place
of the setting.  Each reply names the server's address on the link it
answers by, also one that the link got after the start."""

import re
import time
import unittest

from labcase import LabCase, Sniffer, Udhcpc, have, link_subnet, require_lab


def setUpModule():
    require_lab()
    if not have("busybox"):
        raise unittest.SkipTest("busybox is not installed")


def drop_line(iface, why="not in Interfaces"):
    return r"^Request on interface %s not served: %s$" % (re.escape(iface), re.escape(why))


OFF_POOL = "not on the pool's subnet"
ON_POOL_LINE = (r"^Serving the interfaces on the pool's subnet, as Interfaces is not set: "
                r"eth0 \(10\.50\.0\.1/255\.255\.255\.0\)$")
EVERY_LINE = (r"^Serving every interface, as Interfaces is not set and none is on the "
              r"pool's subnet$")


class InterfacesTest(LabCase):

    def setUp(self):
        super().setUp()
        self.server_host = self.lab.host("server")
        self.clients, self.client_ifs, self.subnets = [], [], []
        for n in range(2):
            self.add_link(n)
        self.server_host.add_default_route(self.subnets[0].iface)

    def add_link(self, n):
        """A link from the server to a client host of its own, with the
        server's address on it."""
        client = self.lab.host("client-%d" % n)
        s_if, c_if = self.lab.link(self.server_host, client)
        subnet = link_subnet(s_if, n)
        self.server_host.add_address(s_if, subnet.cidr)
        self.clients.append(client)
        self.client_ifs.append(c_if)
        self.subnets.append(subnet)
        return n

    def start(self, interfaces=None, args=()):
        lines = [] if interfaces is None else ["Interfaces=%s" % interfaces]
        self.start_server(self.server_host, self.subnets[:2], settings=lines, args=args)

    def mac(self, n):
        return self.clients[n].mac(self.client_ifs[n])

    def ask(self, n):
        return Udhcpc(self.lab, self.clients[n], self.client_ifs[n])

    def check_only(self, served, others, sniffers=None, asking=None, why="not in Interfaces"):
        """Clients on every link ask at once (or have asked: `sniffers` and
        `asking` by link): the one on link `served` gets a lease, which
        names the server's address on that link; each of `others` gets no
        reply at all, and the server logs a drop naming its interface and
        `why`, and keeps no lease for it."""
        sniffers = sniffers or {n: Sniffer(self.clients[n], self.client_ifs[n])
                                for n in others}
        asking = asking or {}
        for n in [served] + list(others):
            if n not in asking:
                asking[n] = self.ask(n)
        lease = asking[served].bound()
        self.check_lease(lease, self.server.expected(0), "client on link %d" % served,
                         server_id=self.subnets[served].address)
        for n in others:
            self.server.proc.wait_for(drop_line(self.subnets[n].iface, why), timeout=10)
        time.sleep(1)  # a reply, had there been one, would be out by now
        leased = {mac for mac, _ in self.server.leases()}
        self.assertIn(self.mac(served), leased)
        for n in others:
            sniffers[n].settle()
            self.assertEqual(sniffers[n].replies(), [],
                             "the server answered on link %d" % n)
            self.assertNotIn(self.mac(n), leased)
            self.assertFalse([l for l in asking[n].proc.lines() if l.startswith("EVENT|bound")])
        return lease

    def test_a_name_chooses_its_link(self):
        self.start("eth1")
        self.server.proc.wait_for(r"^Serving only the interfaces in Interfaces: eth1$",
                                  timeout=5)
        self.check_only(1, [0])

    def test_the_interface_option_takes_the_place_of_the_setting(self):
        self.start("eth0", args=["--interface", "nothere", "--interface", "eth1"])
        self.server.proc.wait_for(r"^Interfaces: nothere names no interface of this host$",
                                  timeout=5)
        self.server.proc.wait_for(r"^Serving only the interfaces in Interfaces: eth1$",
                                  timeout=5)
        self.check_only(1, [0])

    def test_an_address_chooses_its_link(self):
        self.start(self.subnets[0].address)
        self.check_only(0, [1])

    def test_blanks_and_empty_items_are_ignored_and_an_unknown_name_warned_of(self):
        self.start(" nothere , eth1 ,,")
        self.server.proc.wait_for(r"^Interfaces: nothere names no interface of this host$",
                                  timeout=5)
        self.check_only(1, [0])

    def test_without_the_setting_only_the_link_on_the_pools_subnet_is_served(self):
        self.start()
        self.server.proc.wait_for(ON_POOL_LINE, timeout=5)
        self.check_only(0, [1], why=OFF_POOL)

    def test_with_a_star_both_links_are_served(self):
        self.start("*")
        self.server.proc.wait_for(
            r"^Serving every interface, as Interfaces is \*; on the pool's subnet: eth0 "
            r"\(10\.50\.0\.1/255\.255\.255\.0\)$", timeout=5)
        leases = [self.ask(n).bound() for n in range(2)]
        for n, lease in enumerate(leases):
            self.check_lease(lease, self.server.expected(n), "client on link %d" % n,
                             server_id=self.subnets[n].address)
            self.check_server_lease(self.mac(n), lease["ip"])
        self.assertFalse([l for l in self.server.proc.lines() if "not served" in l])

    def test_without_the_setting_the_choice_narrows_when_the_pools_link_gets_its_address(self):
        eth0 = self.subnets[0]
        self.server_host.ip("addr", "del", eth0.cidr, "dev", eth0.iface)
        self.start()
        self.server.proc.wait_for(EVERY_LINE, timeout=5)
        early = self.ask(1)
        self.check_lease(early.bound(), self.server.expected(1), "client on link 1 before",
                         server_id=self.subnets[1].address)
        early.proc.stop()
        self.server_host.add_address(eth0.iface, eth0.cidr)
        lease = self.ask(0).bound()
        self.check_lease(lease, self.server.expected(0), "client on link 0 after",
                         server_id=eth0.address)
        self.server.proc.wait_for(ON_POOL_LINE, timeout=5)
        sniffer = Sniffer(self.clients[1], self.client_ifs[1])
        late = self.ask(1)
        self.server.proc.wait_for(drop_line(self.subnets[1].iface, OFF_POOL), timeout=10)
        time.sleep(1)  # a reply, had there been one, would be out by now
        sniffer.settle()
        self.assertEqual(sniffer.replies(), [], "the server answered on link 1 after")
        self.assertFalse([l for l in late.proc.lines() if l.startswith("EVENT|bound")])

    def test_an_interface_that_comes_later_is_served(self):
        self.start("eth2")
        self.server.proc.wait_for(r"^Interfaces: eth2 names no interface of this host$",
                                  timeout=5)
        # A request dropped first, so that the choice is resolved without eth2.
        sniffers = {0: Sniffer(self.clients[0], self.client_ifs[0])}
        asking = {0: self.ask(0)}
        self.server.proc.wait_for(drop_line("eth0"), timeout=10)
        third = self.add_link(2)
        self.assertEqual(self.subnets[third].iface, "eth2")
        self.check_only(third, [0], sniffers, asking)


class AddressThatComesAfterTheStartTest(LabCase):
    """The server's only link has no address when it starts, as a service
    started at boot before its network card has its address: the client's
    requests are not answered (no reply may name 127.0.0.1, nor any other
    address not on the link), and once the link has its address the
    client is answered, every reply naming it as server identifier and
    next server."""

    def test_the_client_is_answered_with_the_address_the_link_got(self):
        server_host, client = self.lab.host("server"), self.lab.host("client")
        s_if, c_if = self.lab.link(server_host, client)
        subnet = link_subnet(s_if, 0)
        sniffer = Sniffer(client, c_if)
        self.start_server(server_host, [subnet])
        self.server.proc.wait_for(EVERY_LINE, timeout=5)
        asking = Udhcpc(self.lab, client, c_if)
        self.server.proc.wait_for(
            r"^Request on interface eth0 not answered: this host has no address there to "
            r"name as the server$", timeout=10)
        server_host.add_address(s_if, subnet.cidr)
        server_host.add_default_route(s_if)
        lease = asking.bound()
        self.check_lease(lease, subnet, "udhcpc")
        self.check_replies_from_server(sniffer, client.mac(c_if), subnet)
        self.server.proc.wait_for(ON_POOL_LINE, timeout=5)


if __name__ == "__main__":
    unittest.main()
