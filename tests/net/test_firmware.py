"""Real firmware in qemu boots from the console host, each kind told the
boot file written for it (see firmware_cases.py): SeaBIOS with iPXE's ROM
runs BootFileIpxe's script, or BootFileBios's when BootFileIpxe is empty;
OVMF's own PXE fetches BootFileUefi, ipxe.efi, which asks again as iPXE
and runs BootFileIpxe's script; iPXE's script fetches its next stage over
HttpPort (`chain http://${next-server}:PORT/...`), and OVMF's UEFI HTTP
boot, with its PXE turned off, fetches HttpBootFile over HttpPort.
"""

import os
import unittest

import dhcp_servers
import firmware_cases
import test_crafted as crafted
from labcase import LabCase, Sniffer, link_subnet

MAC = "52:54:00:AB:50:02"


def setUpModule():
    crafted.setUpModule()  # the same reasons to skip
    firmware_cases.require("NETLAB")


class FirmwareBoot(LabCase):

    def boot(self, name):
        case = firmware_cases.CASES[name]
        server_host, machine_host = self.lab.host("server"), self.lab.host("machine")
        server_if, uplink = self.lab.link(server_host, machine_host, "10.50.0.1/24")
        root = self.lab.path("tftp")
        tokens = firmware_cases.plant(case, root)
        settings = ["%s=%s" % item for item in firmware_cases.ini_settings(case).items()]
        server = dhcp_servers.Pelmora(os.environ["PELMORA_BIN"])
        server.start(self.lab, server_host, [link_subnet(server_if, 0)],
                     settings=["TftpRoot=" + root] + settings, boot_file=case.files["BootFile"])
        sniffer = Sniffer(machine_host, uplink)
        machine = firmware_cases.start_machine(case, self.lab, machine_host, uplink, MAC)
        self.addCleanup(machine.close)
        address = firmware_cases.check_boot(self, case, machine, tokens, sniffer,
                                            server.proc.lines, "10.50.0.1")
        self.assertEqual(address, "10.50.0.100")

    def test_ipxe_rom_on_seabios_runs_boot_file_ipxe(self):
        self.boot("bios_ipxe_file")

    def test_ipxe_rom_on_seabios_runs_boot_file_bios_when_boot_file_ipxe_is_empty(self):
        self.boot("bios_no_ipxe_file")

    def test_ovmf_pxe_fetches_boot_file_uefi_whose_ipxe_efi_runs_boot_file_ipxe(self):
        self.boot("uefi_chain")

    def test_ipxe_script_fetches_its_next_stage_over_http_port(self):
        self.boot("bios_http_chain")

    def test_ovmf_http_boot_fetches_http_boot_file(self):
        self.boot("uefi_http_boot")


if __name__ == "__main__":
    unittest.main()
