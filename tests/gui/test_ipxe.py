"""A real firmware boots from pelmora.exe alone, under Wine: iPXE, Debian's
ROM of an e1000 card in qemu, in the client host (its link and the
machine's tap on one bridge there), takes its address from the dialog's
server, fetches the iPXE script that BootFile names from the TFTP root and
runs it; the script's echo, with the address iPXE was given, shows on the
machine's screen (see tests/net/ipxe_vm.py), the log pane holds the lease
acknowledged and the transfer ended, and the lease list the machine.
"""

import sys
import unittest

import guilab
from guilab import GuiCase
import ipxe_vm

MAC = "52:54:00:AB:70:01"
BOOT_SECONDS = 120
ADDRESS = "10.70.0.10"  # the first of the pool of guilab.ini_values


def setUpModule():
    reason = ipxe_vm.unavailable()
    if reason:
        print("GUI UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)
    guilab.set_up_module()


tearDownModule = guilab.tear_down_module


class IpxeBootUnderWineTest(GuiCase):

    def test_ipxe_takes_its_address_and_its_script_from_pelmora_exe(self):
        root = self.lab.path("tftp")
        token, script = ipxe_vm.plant_script(root)
        ini = guilab.ini_values(boot_file=ipxe_vm.SCRIPT_NAME)
        ini["TftpRoot"] = guilab.windows_path(root)
        self.start_program(ini=ini)
        self.wait_started()
        machine = ipxe_vm.BootingMachine(self.lab, self.client, self.c_if, MAC)
        self.addCleanup(machine.close)

        shown = machine.wait_for_line(ipxe_vm.marker(token), timeout=BOOT_SECONDS)
        self.assertEqual(shown.groups(), (ADDRESS, guilab.SERVER_ADDRESS))
        self.driver.wait_log('TFTP sent "%s"' % ipxe_vm.SCRIPT_NAME)
        lines = self.driver.log_lines()
        self.assertIsNone(ipxe_vm.first_missing(
            lines, ipxe_vm.boot_log(MAC, ADDRESS, len(script))), "\n".join(lines))
        self.assertFalse([line for line in lines if " failed: " in line or "refused" in line])
        self.assertEqual([row[1:3] for row in self.driver.leases()], [(ADDRESS, MAC)])


if __name__ == "__main__":
    unittest.main()
