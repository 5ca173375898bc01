"""Real DHCP clients against the server under test on one link: the server
at 10.50.0.1/24 with a default route out of that link, one client host."""

import os
import re
import signal
import unittest

from labcase import Dhclient, LabCase, Sniffer, Udhcpc, have, link_subnet, require_lab, stop_signals

KLIBC_IPCONFIG = "/usr/lib/klibc/bin/ipconfig"


def setUpModule():
    require_lab()


def klibc_ipconfig_bootp(host, iface, timeout=20):
    """klibc's ipconfig, BOOTP only, on `iface` of `host`: its output and
    the values of the /run/net-IFACE.conf it writes ({} when none).  It
    runs with a /run of its own, so that nothing of the machine's is
    touched."""
    script = ('mount -t tmpfs tmpfs /run && %s -c bootp -t %d "$0"; echo "STATUS $?"; '
              'cat /run/net-"$0".conf 2>/dev/null' % (KLIBC_IPCONFIG, timeout))
    run = host.run(["unshare", "--mount", "sh", "-c", script, iface], check=False,
                   timeout=timeout + 30)
    values = dict(re.findall(r"^(\w+)='([^']*)'$", run.stdout, re.M))
    return run.stdout + run.stderr, values


class OneLinkTest(LabCase):

    def setUp(self):
        super().setUp()
        self.server_host = self.lab.host("server")
        self.client = self.lab.host("client")
        s_if, self.c_if = self.lab.link(self.server_host, self.client)
        self.subnet = link_subnet(s_if, 0)
        self.server_host.add_address(s_if, self.subnet.cidr)
        self.server_host.add_default_route(s_if)
        self.mac = self.client.mac(self.c_if)
        self.start_server(self.server_host, [self.subnet])
        self.sniffer = Sniffer(self.client, self.c_if)

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_udhcpc_gets_a_pool_address_and_the_configured_options(self):
        lease = Udhcpc(self.lab, self.client, self.c_if).bound()
        self.check_lease(lease, self.subnet, "udhcpc")
        self.assertIn(lease["ip"] + "/24", self.client.addresses(self.c_if))
        self.sniffer.settle()
        replies = self.check_replies_from_server(self.sniffer, self.mac, self.subnet)
        acks = [p for p in replies if p["type"] == 5]
        self.assertEqual({p["yiaddr"] for p in acks}, {lease["ip"]})
        self.check_server_lease(self.mac, lease["ip"])

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_udhcpc_renews_by_unicast_and_keeps_its_address(self):
        client = Udhcpc(self.lab, self.client, self.c_if)
        lease = client.bound()
        self.sniffer.settle()
        seen = self.sniffer.proc.line_count()
        mark = client.proc.line_count()
        client.proc.signal(signal.SIGUSR1)
        renewed = client.wait(("renew", "bound"), timeout=20, after=mark)
        self.assertEqual(renewed["ip"], lease["ip"])
        self.check_lease(renewed, self.subnet, "udhcpc after renewing")
        self.sniffer.settle()
        later = [p for p in self.sniffer.packets(after=seen) if p["chaddr"] == self.mac]
        requests = [p for p in later if p["op"] == 1 and p["type"] == 3]
        self.assertTrue(requests, "udhcpc sent no renewing request")
        self.assertEqual(requests[0]["src"], lease["ip"] + ":68")
        self.assertEqual(requests[0]["dst"], self.subnet.address + ":67")
        acks = [p for p in later if p["op"] == 2 and p["type"] == 5]
        self.assertTrue(acks, "no ack to the renewing request")
        self.assertEqual(acks[0]["dst"], lease["ip"] + ":68",
                         "a renewing client's ack goes to its own address")
        self.assertEqual(acks[0]["yiaddr"], lease["ip"])

    @unittest.skipUnless(have("dhclient"), "isc-dhcp-client is not installed")
    def test_dhclient_gets_a_pool_address_and_the_configured_options(self):
        client = Dhclient(self.lab, self.client, self.c_if)
        lease = client.bound()
        self.check_lease(lease, self.subnet, "dhclient")
        stored = client.lease_file_values()
        self.assertEqual(stored.get("fixed-address"), lease["ip"])
        self.assertEqual(stored.get("subnet-mask"), self.subnet.mask)
        self.assertEqual(stored.get("routers"), self.subnet.router)
        self.assertEqual(stored.get("domain-name-servers", "").split(",")[0], self.subnet.dns)
        self.assertEqual(stored.get("domain-name"), self.subnet.domain)
        self.assertEqual(stored.get("dhcp-server-identifier"), self.subnet.address)
        self.sniffer.settle()
        self.check_replies_from_server(self.sniffer, self.mac, self.subnet)
        self.check_server_lease(self.mac, lease["ip"])

    @unittest.skipUnless(os.access(KLIBC_IPCONFIG, os.X_OK), "klibc-utils is not installed")
    def test_klibc_ipconfig_bootp_gets_the_configured_options(self):
        # It sends a bare 236-byte BOOTP request, without the cookie, and
        # reads the options of the reply only after one.
        if self.server.name != "pelmora":
            self.skipTest("%s answers a BOOTP request without vendor area without options"
                          % self.server.name)
        output, conf = klibc_ipconfig_bootp(self.client, self.c_if)
        self.assertIn("STATUS 0", output)
        self.assertIn("complete (bootp from %s)" % self.subnet.address, output)
        self.assertEqual(conf.get("PROTO"), "bootp", output)
        self.assertTrue(self.subnet.in_pool(conf.get("IPV4ADDR", "0.0.0.0")), output)
        self.assertEqual(conf.get("IPV4NETMASK"), self.subnet.mask, output)
        self.assertEqual(conf.get("IPV4GATEWAY"), self.subnet.router, output)
        self.assertEqual(conf.get("IPV4DNS0"), self.subnet.dns, output)
        self.assertEqual(conf.get("DNSDOMAIN"), self.subnet.domain, output)
        self.assertIn(conf["IPV4ADDR"] + "/24", self.client.addresses(self.c_if))
        self.sniffer.settle()
        requests = [p for p in self.sniffer.packets() if p["op"] == 1 and p["chaddr"] == self.mac]
        self.assertTrue(requests and all(p["length"] == 236 for p in requests),
                        "ipconfig sent no bare BOOTP request: %r" % requests)
        self.check_server_lease(self.mac, conf["IPV4ADDR"])

    def test_stops_cleanly_on_signal(self):
        for sig in stop_signals(self.server):
            with self.subTest(signal=sig.name):
                if not self.server.proc.running():
                    self.start_server(self.server_host, [self.subnet])
                self.server.proc.signal(sig)
                self.assertEqual(self.server.proc.wait(10), 0,
                                 "%s after %s\n%s" % (self.server.name, sig.name,
                                                      self.server.proc.tail()))


if __name__ == "__main__":
    unittest.main()
