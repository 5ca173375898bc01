"""pelmora.exe's proxy mode (ProxyDhcp=1) under Wine: its dialog starts on
settings with no pool and alerts nothing, logs what it serves, offers a
crafted PXE discover its boot file without an address, acknowledges the
boot client's request on port 4011 (both replies checked byte by byte
against the console host's rules), leaves a plain discover with its line,
and lists no lease nor writes a lease file.
"""

import importlib.util
import os
import unittest

import guilab
from guilab import GuiCase
import test_crafted as crafted

# The network suite of the same name holds the requests and the replies.
_spec = importlib.util.spec_from_file_location(
    "net_test_proxy", os.path.join(guilab.HERE, "..", "net", "test_proxy.py"))
proxy = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(proxy)

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

SERVER = guilab.SERVER_ADDRESS
CLIENT_ADDRESS = "10.70.0.2"
BOOT_FILE_SIZE = 2000


class ProxyUnderWineTest(GuiCase):

    def setUp(self):
        super().setUp()
        # No pool at all: the proxy mode reads none.
        self.start_program(ini={"ProxyDhcp": 1, "BootFile": "default.0",
                                "BootFileUefi": "ipxe.efi"})
        with open(os.path.join(self.program.folder, "default.0"), "wb") as f:
            f.write(b"\x5a" * BOOT_FILE_SIZE)
        self.wait_started()
        self.link = crafted.LinkClient(self.client, self.c_if)
        self.addCleanup(self.link.close)

    def reply_to(self, data, to=crafted.BROADCAST, port=67):
        xid = crafted.CraftedCase.xid_of(data)
        self.link.send(data, to, port)
        got = self.link.wait(xid, 10)
        self.assertIsNotNone(got, "no reply to %08x\n%s" % (xid, "\n".join(
            self.driver.log_lines())))
        return got

    def test_boot_clients_are_answered_on_both_ports_and_nothing_is_leased(self):
        log = self.driver.log_lines()
        start = log[:log.index("Starting DHCP thread") + 1]
        self.assertEqual(start[-4:], [
            "Serving every interface, as Interfaces is not set and the proxy mode has no pool",
            "Proxy mode (ProxyDhcp=1): no address is given and no lease is kept; PXE and "
            "HTTP boot clients are told their boot file on ports 67 and 4011, every other "
            "message is left to the server that gives the addresses",
            "Starting PXE boot server thread on port 4011",
            "Starting DHCP thread"])
        self.driver.no_alert(500)

        mac = guilab.test_mac(1)
        discover = crafted.build(xid=0x7100, chaddr=mac, flags=0x8000,
                                 options=[(53, b"\x01")] + proxy.BIOS)
        got = self.reply_to(discover)
        self.assertEqual(got.source, (SERVER, 67))
        self.assertEqual(got.data, proxy.expected_proxy_reply(
            discover, crafted.OFFER, SERVER, "PXEClient", "default.0", BOOT_FILE_SIZE))
        self.driver.wait_log('Proxy DHCP: offered boot file "default.0" (BootFile) to %s, '
                             'PXEClient, server %s' % (guilab.mac_text(mac), SERVER))

        self.client.add_address(self.c_if, CLIENT_ADDRESS + "/24")
        request = crafted.build(xid=0x7101, chaddr=mac, ciaddr=CLIENT_ADDRESS,
                                options=[(53, b"\x03")] + proxy.UEFI + [proxy.MACHINE_ID])
        got = self.reply_to(request, SERVER, proxy.BOOT_SERVER_PORT)
        self.assertEqual((got.source, got.destination),
                         ((SERVER, proxy.BOOT_SERVER_PORT), CLIENT_ADDRESS))
        self.assertEqual(got.data, proxy.expected_proxy_reply(
            request, crafted.ACK, SERVER, "PXEClient", "ipxe.efi",
            machine_id=proxy.MACHINE_ID[1]))

        plain = guilab.test_mac(2)
        self.link.send(guilab.discover_packet(plain, 0x7102))
        self.driver.wait_log("Proxy DHCP: DHCP Discover Msg for IP 0.0.0.0, Mac %s left to "
                             "the other server: not a PXE or HTTP boot client"
                             % guilab.mac_text(plain))
        self.assertEqual(self.link.for_xid(0x7102), [])
        self.assertEqual(self.driver.leases(), [])
        self.assertFalse(os.path.exists(self.program.lease_path))


if __name__ == "__main__":
    unittest.main()
