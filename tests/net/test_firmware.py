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


class FirmwareBoot(firmware_cases.EachCase, LabCase):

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


if __name__ == "__main__":
    unittest.main()
