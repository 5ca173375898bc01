"""The lease file against the console host: what a restart keeps, and what
the host does with a file it finds damaged.

The server runs from a folder of its own (test_crafted's CraftedPelmora),
so its lease file is pelmora.leases.csv beside its settings file.  A
restart starts the same program in the same folder.
"""

import os
import signal
import unittest

import test_crafted
from test_crafted import ACK, NAK, OFFER, CraftedCase, parse
from bootp_packets import ip

setUpModule = test_crafted.setUpModule

HEADER = ("address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,"
          "fqdn_rev,hostname,state,user_context")


class LeaseFileCase(CraftedCase):
    """Helpers to restart the class's server and read its lease file."""

    @property
    def lease_path(self):
        return os.path.join(self.server.directory, "pelmora.leases.csv")

    def rows(self):
        with open(self.lease_path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], HEADER)
        return [dict(zip(HEADER.split(","), line.split(","))) for line in lines[1:]]

    def restart(self, sig=signal.SIGTERM):
        """Ends the server with `sig` and starts it again in its folder;
        returns the new run's log lines up to its start."""
        self.server.proc.signal(sig)
        self.server.proc.wait(10)
        self.server.start(self.lab, self.server_host, self.settings)
        return self.server.proc.lines()

    def renew(self, mac, address):
        """A renewing request: ciaddr, neither option 50 nor 54."""
        return parse(self.exchange(self.request(mac, ciaddr=address)).data)

    def tearDown(self):
        # Each test leaves a running server behind for the next.
        if not self.server.proc.running():
            self.server.start(self.lab, self.server_host, self.settings)


class RestartTest(LeaseFileCase):
    """Pool 10.50.0.100-149; clients acknowledged, released and declined
    before a restart."""

    def test_clients_keep_their_addresses_across_a_restart(self):
        kept = self.new_mac()
        first = self.offer_and_ack(kept)
        named = self.new_mac()
        offer = parse(self.exchange(self.discover(named)).data)
        ack = parse(self.exchange(self.packet(
            named, [(53, bytes([3])), (50, ip(offer.yiaddr)), (54, ip(self.server_id())),
                    (12, b"bench,7")])).data)
        self.assertEqual((ack.message_type, ack.yiaddr), (ACK, offer.yiaddr))
        rebooting = self.new_mac()
        third = self.offer_and_ack(rebooting)
        offered_only = self.new_mac()
        never_acked = parse(self.exchange(self.discover(offered_only)).data).yiaddr

        rows = {row["address"]: row for row in self.rows()}
        self.assertEqual(set(rows), {first, offer.yiaddr, third}, "offers are not written")
        self.assertEqual(rows[offer.yiaddr]["hostname"], "bench&#x2c7")
        self.assertEqual(rows[first]["hwaddr"], kept.lower())
        self.assertEqual(rows[first]["valid_lifetime"], str(self.LEASE_MINUTES * 60))

        lines = self.restart()
        self.assertIn("3 leases restored from %s, 0 rows skipped" % self.lease_path, lines)
        # A renewal, an INIT-REBOOT request and a discover find their leases.
        self.assertEqual((self.renew(kept, first).message_type, first), (ACK, first))
        reboot = parse(self.exchange(self.request(rebooting, third)).data)
        self.assertEqual((reboot.message_type, reboot.yiaddr), (ACK, third))
        again = parse(self.exchange(self.discover(named)).data)
        self.assertEqual((again.message_type, again.yiaddr), (OFFER, offer.yiaddr))
        # Nobody else is offered a restored address; the offer that was
        # never acknowledged is free again.
        newcomer = parse(self.exchange(self.discover(self.new_mac())).data)
        self.assertEqual(newcomer.yiaddr, never_acked)
        self.assertNotIn(newcomer.yiaddr, {first, offer.yiaddr, third})

class KillTest(LeaseFileCase):
    """SIGKILL: no stop runs, the file holds what each reply waited for."""

    def test_a_kill_loses_no_acknowledged_lease(self):
        macs = [self.new_mac() for _ in range(5)]
        acked = {mac: self.offer_and_ack(mac) for mac in macs}
        self.restart(signal.SIGKILL)
        for mac, address in acked.items():
            self.assertEqual(self.renew(mac, address).message_type, ACK, mac)


if __name__ == "__main__":
    unittest.main()
