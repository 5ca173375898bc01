"""Kea reads the lease file that the console host writes: Debian's
kea-dhcp4, started in the server's namespace on a copy of the file
(memfile, persisted), with subnet id 1, the same pool and the same
interface, knows every lease that Pelmora acknowledged, with host names
that hold a comma, a quote or a spreadsheet's formula among them, and
offers each of those clients its address.  A CSV reader in Excel's dialect
reads every row of the file in its 11 fields, and no cell as a formula.

The link and the server run are test_crafted's (pool 10.50.0.100-149);
Pelmora is stopped before Kea takes the port.
"""

import csv
import os
import shutil
import signal
import sys
import unittest

import dhcp_servers
import test_crafted
from bootp_packets import ip
from test_crafted import ACK, OFFER, CraftedCase, parse

BROADCAST_FLAG = 0x8000
LEASE_CMDS = os.path.join(dhcp_servers.Kea.HOOKS, "libdhcp_lease_cmds.so")


def setUpModule():
    test_crafted.setUpModule()
    reason = None
    if shutil.which("kea-dhcp4") is None:
        reason = "kea-dhcp4 is not installed (Debian package kea-dhcp4-server)"
    elif not os.path.exists(LEASE_CMDS):
        reason = "Kea's lease_cmds hook is missing: %s" % LEASE_CMDS
    if reason:
        print("NETLAB UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


class KeaReadsTheFileTest(CraftedCase):

    def tearDown(self):
        # The test ends Pelmora; the class's lab goes with the Kea in it.
        if getattr(self, "kea", None):
            self.kea.stop()

    def ack_named(self, mac, name):
        """A discover and a request that carries host name `name`."""
        offer = parse(self.exchange(self.discover(mac)).data)
        ack = parse(self.exchange(self.packet(
            mac, [(53, bytes([3])), (50, ip(offer.yiaddr)), (54, ip(self.server_id())),
                  (12, name.encode())])).data)
        self.assertEqual((ack.message_type, ack.yiaddr), (ACK, offer.yiaddr))
        return offer.yiaddr

    def test_kea_offers_each_client_of_pelmoras_file_its_address(self):
        macs = [self.new_mac() for _ in range(5)]
        names = {macs[1]: "bench,7", macs[3]: '"pc', macs[4]: "=cmd|' /C calc'!A0"}
        held = {mac: self.ack_named(mac, names[mac]) if mac in names else self.offer_and_ack(mac)
                for mac in macs}
        # An offer never acknowledged, which the file does not hold.
        self.exchange(self.discover(self.new_mac()))
        self.server.proc.signal(signal.SIGTERM)
        self.assertEqual(self.server.proc.wait(10), 0)
        copy = self.lab.path("kea-leases4.csv")
        shutil.copyfile(os.path.join(self.server.directory, "pelmora.leases.csv"), copy)
        with open(copy, newline="") as f:
            cells = list(csv.reader(f, dialect="excel"))
        self.assertEqual([len(row) for row in cells], [11] * (len(macs) + 1), cells)
        self.assertEqual([cell for row in cells for cell in row if cell[:1] in list("=+-@")], [])

        self.kea = dhcp_servers.Kea(lease_file=copy, commands=True)
        self.kea.start(self.lab, self.server_host, [self.subnet])
        answer = self.kea.command("lease4-get-all")
        self.assertEqual(answer.get("result"), 0, answer)
        known = {lease["ip-address"]: (lease["hw-address"], lease["hostname"],
                                       lease["subnet-id"], lease["state"])
                 for lease in answer["arguments"]["leases"]}
        # Kea keeps every host name in lower case.
        self.assertEqual(known, {held[mac]: (mac.lower(), names.get(mac, "").lower(), 1, 0)
                                 for mac in macs})

        # The last client first: a Kea that knew none of them would offer
        # it the pool's first address.
        for mac in reversed(macs):
            offer = parse(self.exchange(self.discover(mac, flags=BROADCAST_FLAG)).data)
            self.assertEqual((offer.message_type, offer.yiaddr), (OFFER, held[mac]), mac)
        newcomer = parse(self.exchange(self.discover(self.new_mac(), flags=BROADCAST_FLAG)).data)
        self.assertEqual(newcomer.message_type, OFFER)
        self.assertNotIn(newcomer.yiaddr, held.values())
        self.assertTrue(self.subnet.in_pool(newcomer.yiaddr), newcomer.yiaddr)


if __name__ == "__main__":
    unittest.main()
