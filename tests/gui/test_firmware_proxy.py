"""Real firmware in qemu boots with pelmora.exe under Wine in the proxy mode
(ProxyDhcp=1) beside another DHCP server on the same link, dnsmasq, which
gives the addresses and no boot options (see tests/net/other_server.py):
SeaBIOS with iPXE's ROM, and OVMF's own PXE with ipxe.efi after it, take
their address from dnsmasq and their boot files from pelmora.exe, and run
BootFileIpxe's script (see tests/net/firmware_cases.py); a plain client,
udhcpc, takes its address from dnsmasq and gets nothing from pelmora.exe.
"""

import unittest

import guilab
from guilab import GuiCase
import firmware_cases
from dhcp_servers import Subnet
from labcase import Sniffer
from other_server import OtherServer

MAC = "52:54:00:AB:70:03"
# dnsmasq's pool and options; pelmora.exe's pool is guilab.ini_values's,
# which the proxy mode leaves unread.
OTHER_POOL = Subnet(iface="", address="", prefix=24, pool_start="10.70.0.100", pool_size=50,
                    router="10.70.0.254", dns="10.70.0.53")


def setUpModule():
    firmware_cases.require("GUI")
    guilab.set_up_module()


tearDownModule = guilab.tear_down_module


class FirmwareBootBesideAnotherServerUnderWineTest(GuiCase):

    def boot(self, name):
        case = firmware_cases.PROXY_CASES[name]
        beside = OtherServer(self.lab, self.client, "10.70.0.2/24", OTHER_POOL)
        root = self.lab.path("tftp")
        tokens = firmware_cases.plant(case, root)
        ini = guilab.ini_values(boot_file=case.files["BootFile"])
        ini.update(firmware_cases.ini_settings(case))
        ini["TftpRoot"] = guilab.windows_path(root)
        self.start_program(ini=ini)
        self.wait_started()
        sniffer = Sniffer(self.client, self.c_if)
        machine = firmware_cases.start_machine(case, self.lab, self.client,
                                               [self.c_if] + beside.ports, MAC)
        self.addCleanup(machine.close)
        beside.start_plain_client(self.lab)
        # ${next-server} is the siaddr of dnsmasq's offer (see
        # tests/net/test_firmware_proxy.py).
        address = firmware_cases.check_boot(self, case, machine, tokens, sniffer,
                                            self.driver.log_lines, beside.address)
        beside.check(self, MAC, address, sniffer, guilab.SERVER_ADDRESS, case.requests)

    def test_ipxe_rom_on_seabios_takes_its_address_from_the_other_server(self):
        self.boot("bios_ipxe_file")

    def test_ovmf_pxe_takes_its_address_from_the_other_server(self):
        self.boot("uefi_chain")


if __name__ == "__main__":
    unittest.main()
