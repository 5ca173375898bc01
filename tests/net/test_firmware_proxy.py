"""Real firmware in qemu boots with the console host in the proxy mode
(ProxyDhcp=1) beside another DHCP server on the same link, dnsmasq, which
gives the addresses and no boot options (see other_server.py): SeaBIOS
with iPXE's ROM, and OVMF's own PXE with ipxe.efi after it, take their
address from dnsmasq and their boot files from Pelmora, and run
BootFileIpxe's script (see firmware_cases.py); a plain client, udhcpc,
takes its address from dnsmasq and gets nothing from Pelmora.
"""

import os
import unittest

import dhcp_servers
import firmware_cases
from labcase import LabCase, Sniffer, link_subnet
from other_server import OtherServer
import test_firmware

MAC = "52:54:00:AB:50:03"
setUpModule = test_firmware.setUpModule


class FirmwareBootBesideAnotherServer(LabCase):

    def boot(self, name):
        case = firmware_cases.PROXY_CASES[name]
        server_host, machine_host = self.lab.host("server"), self.lab.host("machine")
        server_if, uplink = self.lab.link(server_host, machine_host, "10.50.0.1/24")
        subnet = link_subnet(server_if, 0)
        beside = OtherServer(self.lab, machine_host, "10.50.0.2/24", subnet)
        root = self.lab.path("tftp")
        tokens = firmware_cases.plant(case, root)
        settings = ["%s=%s" % item for item in firmware_cases.ini_settings(case).items()]
        server = dhcp_servers.Pelmora(os.environ["PELMORA_BIN"])
        server.start(self.lab, server_host, [subnet],
                     settings=["TftpRoot=" + root, "Interfaces=" + server_if] + settings,
                     boot_file=case.files["BootFile"])
        sniffer = Sniffer(machine_host, uplink)
        machine = firmware_cases.start_machine(case, self.lab, machine_host,
                                               [uplink] + beside.ports, MAC)
        self.addCleanup(machine.close)
        beside.start_plain_client(self.lab)
        # iPXE fetches from the proxy's server address, but its setting
        # ${next-server} is the siaddr of the offer with the address, which
        # dnsmasq fills with its own.
        address = firmware_cases.check_boot(self, case, machine, tokens, sniffer,
                                            server.proc.lines, beside.address)
        beside.check(self, MAC, address, sniffer, "10.50.0.1", case.requests)

    def test_ipxe_rom_on_seabios_takes_its_address_from_the_other_server(self):
        self.boot("bios_ipxe_file")

    def test_ovmf_pxe_takes_its_address_from_the_other_server(self):
        self.boot("uefi_chain")


if __name__ == "__main__":
    unittest.main()
