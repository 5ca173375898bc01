"""A real firmware boots from the console host alone: iPXE, Debian's ROM of
an e1000 card in qemu, takes its address from Pelmora, fetches the iPXE
script that BootFile names from the TFTP root and runs it; the script's
echo, with the address iPXE was given, shows on the machine's screen (read
and checked as ipxe_vm.py says), and the server's log holds the lease
acknowledged and the transfer ended.
"""

import os
import sys
import unittest

import dhcp_servers
import ipxe_vm
import test_crafted as crafted
from labcase import LabCase, link_subnet

MAC = "52:54:00:AB:50:01"
# TCG boots the firmware slowly; a stall shows as no marker at all.
BOOT_SECONDS = 120


def setUpModule():
    crafted.setUpModule()  # the same reasons to skip
    reason = ipxe_vm.unavailable()
    if reason:
        print("NETLAB UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


class IpxeBoot(LabCase):

    def test_ipxe_takes_its_address_and_its_script_from_pelmora(self):
        server_host, machine_host = self.lab.host("server"), self.lab.host("machine")
        server_if, uplink = self.lab.link(server_host, machine_host, "10.50.0.1/24")
        root = self.lab.path("tftp")
        token, script = ipxe_vm.plant_script(root)
        server = dhcp_servers.Pelmora(os.environ["PELMORA_BIN"])
        server.start(self.lab, server_host, [link_subnet(server_if, 0)],
                     settings=["TftpRoot=" + root], boot_file=ipxe_vm.SCRIPT_NAME)
        machine = ipxe_vm.BootingMachine(self.lab, machine_host, uplink, MAC)
        self.addCleanup(machine.close)

        shown = machine.wait_for_line(ipxe_vm.marker(token), timeout=BOOT_SECONDS)
        self.assertEqual(shown.groups(), ("10.50.0.100", "10.50.0.1"))
        server.proc.wait_for(r'^TFTP sent "%s"' % ipxe_vm.SCRIPT_NAME, timeout=10)
        lines = server.proc.lines()
        self.assertIsNone(ipxe_vm.first_missing(
            lines, ipxe_vm.boot_log(MAC, "10.50.0.100", len(script))), "\n".join(lines))
        self.assertFalse([line for line in lines if " failed: " in line or "refused" in line])
        self.assertIn((MAC.lower(), "10.50.0.100"), server.leases())


if __name__ == "__main__":
    unittest.main()
