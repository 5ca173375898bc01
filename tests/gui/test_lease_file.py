"""pelmora.exe under Wine keeps its leases in pelmora.leases.csv beside its
pelmora.ini: closed and started again, its dialog lists the same leases,
and a real client renews the address it holds; a release just before a
close is in the file after it."""

import re
import signal
import sys
import unittest

import guilab
from guilab import GuiCase

sys.path.insert(0, guilab.os.path.join(guilab.HERE, "..", "net"))
from labcase import Udhcpc, have  # noqa: E402

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

POOL_START = "10.70.0.100"
# A four-way exchange for each hardware address given, one after another,
# from port 68 of the client's interface; prints each acknowledged address.
DORA = """import os, socket, sys
sys.path.insert(0, sys.argv[1])
from bootp_packets import build, ip, mac_bytes, parse
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[2].encode())
s.bind(("0.0.0.0", 68))
s.settimeout(10)
def reply(xid, kind):
    while True:
        got = parse(s.recv(2048))
        if got.xid == xid and got.message_type == kind:
            return got
for n, mac in enumerate(sys.argv[3:]):
    xid = 0x7100 + n
    s.sendto(build(xid=xid, chaddr=mac_bytes(mac), options=[(53, b"\\x01")]),
             ("255.255.255.255", 67))
    offer = reply(xid, 2)
    s.sendto(build(xid=xid, chaddr=mac_bytes(mac),
                   options=[(53, b"\\x03"), (50, ip(offer.yiaddr)), (54, offer.option(54))]),
             ("255.255.255.255", 67))
    print(mac, reply(xid, 5).yiaddr, flush=True)
"""


class LeaseFileTest(GuiCase):

    def dora(self, macs):
        """{mac text: acknowledged address} of a four-way exchange each."""
        out = self.client.run(["/usr/bin/python3", "-c", DORA,
                               guilab.os.path.join(guilab.HERE, "..", "net"), self.c_if]
                              + [guilab.mac_text(mac) for mac in macs], timeout=60).stdout
        return dict(line.split() for line in out.splitlines())

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_restart_lists_the_same_leases_and_udhcpc_renews_its_address(self):
        program = self.start_program(ini=guilab.ini_values(
            pool_start=POOL_START, pool_size=50, gateway="10.70.0.1", dns="10.70.0.1"))
        self.wait_started()
        crafted = self.dora([guilab.test_mac(n) for n in range(3)])
        self.assertEqual(len(crafted), 3, crafted)
        client = Udhcpc(self.lab, self.client, self.c_if)
        lease = client.bound(timeout=60)
        offered_only = guilab.test_mac(9)
        self.send_discovers([offered_only])
        before = self.driver.wait_leases(lambda rows: len(rows) == 5)
        self.assertEqual(len(before), 5, before)
        acknowledged = [row for row in before if row[3]]
        self.assertEqual(sorted(row[1] for row in acknowledged),
                         sorted(list(crafted.values()) + [lease["ip"]]))
        self.assertEqual([row[2] for row in before if not row[3]],
                         [guilab.mac_text(offered_only)])

        self.driver.call("close")
        self.assertEqual(program.proc.wait(15), 0)
        with open(guilab.os.path.join(program.folder, "pelmora.leases.csv")) as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 4, "the header and four rows")
        program.start(self.driver)
        self.wait_started()
        after = self.driver.wait_leases(lambda rows: len(rows) == 4)
        self.assertEqual(after, acknowledged, "the list after the restart")
        restored = [line for line in self.driver.log_lines()
                    if re.fullmatch(r"4 leases restored from .*pelmora\.leases\.csv, "
                                    r"0 rows skipped", line)]
        self.assertEqual(len(restored), 1, self.driver.log_lines())

        mark = client.proc.line_count()
        client.proc.signal(signal.SIGUSR1)  # udhcpc renews at once, by unicast
        renewed = client.wait(("renew", "bound", "deconfig", "nak"), timeout=30, after=mark)
        self.assertEqual((renewed["reason"], renewed["ip"]), ("renew", lease["ip"]))
        self.driver.wait_log("Previously allocated address acked")

        # No reply waits for a release's row: the close writes it.
        client.proc.signal(signal.SIGUSR2)  # udhcpc releases its lease
        self.driver.wait_log("Rcvd DHCP release Msg for IP %s, Mac %s"
                             % (lease["ip"], before[[row[1] for row in before]
                                                     .index(lease["ip"])][2]))
        client.proc.stop()
        self.driver.call("close")
        self.assertEqual(program.proc.wait(15), 0)
        with open(guilab.os.path.join(program.folder, "pelmora.leases.csv")) as f:
            last = f.read().splitlines()[-1].split(",")
        self.assertEqual((last[0], last[9]), (lease["ip"], "2"), "the last row: released")


if __name__ == "__main__":
    unittest.main()
