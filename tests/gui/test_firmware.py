"""Real firmware in qemu boots from pelmora.exe under Wine, each kind told
the boot file written for it (see tests/net/firmware_cases.py): SeaBIOS
with iPXE's ROM runs BootFileIpxe's script, or BootFileBios's when
BootFileIpxe is empty; OVMF's own PXE fetches BootFileUefi, ipxe.efi, which
asks again as iPXE and runs BootFileIpxe's script; iPXE's script fetches
its next stage over HttpPort, and OVMF's UEFI HTTP boot fetches
HttpBootFile.  The machine is in the
client host, its link and the machine's tap on one bridge there; the files
asked for are read from the log pane.
"""

import unittest

import guilab
from guilab import GuiCase
import firmware_cases
from labcase import Sniffer

MAC = "52:54:00:AB:70:02"
ADDRESS = "10.70.0.10"  # the first of the pool of guilab.ini_values


def setUpModule():
    firmware_cases.require("GUI")
    guilab.set_up_module()


tearDownModule = guilab.tear_down_module


class FirmwareBootUnderWineTest(firmware_cases.EachCase, GuiCase):

    def boot(self, name):
        case = firmware_cases.CASES[name]
        root = self.lab.path("tftp")
        tokens = firmware_cases.plant(case, root)
        ini = guilab.ini_values(boot_file=case.files["BootFile"])
        ini.update(firmware_cases.ini_settings(case))
        ini["TftpRoot"] = guilab.windows_path(root)
        self.start_program(ini=ini)
        self.wait_started()
        sniffer = Sniffer(self.client, self.c_if)
        machine = firmware_cases.start_machine(case, self.lab, self.client, self.c_if, MAC)
        self.addCleanup(machine.close)
        address = firmware_cases.check_boot(self, case, machine, tokens, sniffer,
                                            self.driver.log_lines, guilab.SERVER_ADDRESS)
        self.assertEqual(address, ADDRESS)


if __name__ == "__main__":
    unittest.main()
