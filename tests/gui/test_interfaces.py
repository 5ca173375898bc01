"""The setting Interfaces in pelmora.exe under Wine: the server host has
the lab's link eth0 (10.70.0.1/24, the pool's) and a second client link
eth1 (10.71.0.1/24).  With the setting naming eth0, by name or by address,
a real client there gets a lease and the client on eth1 no answer, and the
log pane shows the drop.  (Without the setting, only eth0 is served, and
the start's line says so: guilab.start_lines.)  A dialog started while
its link has no address names the address the link gets."""

import sys
import unittest

import guilab
from guilab import GuiCase

sys.path.insert(0, guilab.os.path.join(guilab.HERE, "..", "net"))
from labcase import Sniffer, Udhcpc, have  # noqa: E402

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module


@unittest.skipUnless(have("busybox"), "busybox is not installed")
class ChosenInterfacesTest(GuiCase):

    def setUp(self):
        super().setUp()
        self.other = self.lab.host("client-b")
        self.s_other, self.c_other = self.lab.link(self.server_host, self.other, "10.71.0.1/24")
        self.assertEqual((self.s_if, self.s_other), ("eth0", "eth1"))

    def check_only_eth0_served(self, interfaces):
        ini = guilab.ini_values(pool_start="10.70.0.100")
        ini["Interfaces"] = interfaces
        self.start_program(ini=ini)
        self.wait_started()
        self.assertEqual(self.driver.log_lines()[0],
                         "Serving only the interfaces in Interfaces: eth0")
        sniffer = Sniffer(self.other, self.c_other)
        unserved = Udhcpc(self.lab, self.other, self.c_other)
        lease = Udhcpc(self.lab, self.client, self.c_if).bound(timeout=60)
        self.assertEqual(lease["serverid"], guilab.SERVER_ADDRESS)
        self.driver.wait_log("Request on interface eth1 not served: not in Interfaces")
        self.settle_log()
        sniffer.settle()
        self.assertEqual(sniffer.replies(), [], "the server answered on eth1")
        self.assertEqual([l for l in unserved.proc.lines() if l.startswith("EVENT|bound")], [])
        macs = [mac for _, _, mac, _ in self.driver.leases()]
        self.assertEqual(macs, [self.client.mac(self.c_if).upper()])

    def test_a_name_chooses_its_link(self):
        self.check_only_eth0_served("eth0")

    def test_an_address_chooses_its_link(self):
        self.check_only_eth0_served(" %s ," % guilab.SERVER_ADDRESS)


@unittest.skipUnless(have("busybox"), "busybox is not installed")
class AddressThatComesAfterTheStartTest(GuiCase):
    """The dialog started while its link has no address, as a service
    started at boot before its network card has its address: a client's
    requests are not answered (Wine's resolver then names only 127.0.0.1,
    which no reply may name), and once the link has its address the client
    is answered, every reply naming that address as server identifier and
    next server."""

    def test_the_client_is_answered_with_the_address_the_link_got(self):
        self.server_host.ip("addr", "del", guilab.SERVER_CIDR, "dev", self.s_if)
        self.start_program(ini=guilab.ini_values(pool_start="10.70.0.100"))
        self.wait_started()
        self.assertIn("Serving every interface, as Interfaces is not set and none is on the "
                      "pool's subnet", self.driver.log_lines())
        sniffer = Sniffer(self.client, self.c_if)
        client = Udhcpc(self.lab, self.client, self.c_if)
        self.addCleanup(client.proc.stop)
        self.driver.wait_log("Request on interface eth0 not answered: this host has no "
                             "address there to name as the server", 20000)
        self.server_host.add_address(self.s_if, guilab.SERVER_CIDR)
        self.server_host.ip("route", "replace", "default", "dev", self.s_if)
        lease = client.bound(timeout=60)
        self.assertEqual(lease["serverid"], guilab.SERVER_ADDRESS)
        self.driver.wait_log("Serving the interfaces on the pool's subnet, as Interfaces is "
                             "not set: eth0 (10.70.0.1/255.255.255.0)")
        sniffer.settle()
        replies = sniffer.replies()
        self.assertTrue(replies, "no reply seen on the link")
        self.assertEqual({(p["server_id"], p["siaddr"]) for p in replies},
                         {(guilab.SERVER_ADDRESS, guilab.SERVER_ADDRESS)})


if __name__ == "__main__":
    unittest.main()
