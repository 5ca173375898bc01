"""The setting Interfaces in pelmora.exe under Wine: the server host has
the lab's link eth0 (10.70.0.1/24, the pool's) and a second client link
eth1 (10.71.0.1/24).  With the setting naming eth0, by name or by address,
a real client there gets a lease and the client on eth1 no answer, and the
log pane shows the drop.  (Without the setting, the start's line names
eth0 as on the pool's subnet: guilab.start_lines.)"""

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


if __name__ == "__main__":
    unittest.main()
