"""Settings as people write them, against the console host and a real
client on one link (the server at 10.50.0.1/24): dotted addresses in the
ini file, a fixed address under the hardware address as Windows' ipconfig
/all prints it, one added while a client holds its address, the warnings
that the start logs for doubtful settings, and a file rewritten while the
host runs, which is read once it is whole and served to the next request.
"""

import os
import re
import signal
import time
import unittest

import test_crafted as crafted
from labcase import LabCase, Udhcpc, have, link_subnet

CLIENT_MAC = "02:00:00:00:00:cd"
FIXED_ADDRESS = "10.50.0.77"


def setUpModule():
    crafted.setUpModule()  # the same reasons to skip


class HandWritten:
    """A settings file of given [DHCP] lines, as CraftedPelmora takes it."""

    boot_file_size = None

    def __init__(self, subnet, lines):
        self.subnet, self.lines = subnet, lines

    def ini_text(self):
        return "\n".join(["[DHCP]"] + self.lines) + "\n"


class HandWrittenSettingsTest(LabCase):

    def setUp(self):
        super().setUp()
        self.server_host = self.lab.host("server")
        self.client = self.lab.host("client")
        s_if, self.c_if = self.lab.link(self.server_host, self.client)
        self.client.ip("link", "set", self.c_if, "address", CLIENT_MAC)
        self.subnet = link_subnet(s_if, 0)
        self.server_host.add_address(s_if, self.subnet.cidr)
        self.server_host.add_default_route(s_if)

    def dotted_lines(self):
        s = self.subnet
        return ["IP_Pool=%s" % s.pool_start, "PoolSize=%d" % s.pool_size,
                "Mask=%s" % s.mask, "DNS=%s" % s.dns, "Gateway=%s" % s.router,
                "DomainName=%s" % s.domain, "Lease (minutes)=%d" % s.lease_minutes]

    def start(self, lines):
        server = crafted.CraftedPelmora(os.environ["PELMORA_BIN"])
        server.start(self.lab, self.server_host, HandWritten(self.subnet, lines))
        self.addCleanup(server.stop)
        return server

    def start_warnings(self, server):
        """The warning lines logged before "Starting DHCP thread"."""
        lines = server.proc.lines()
        return [line for line in lines[:lines.index("Starting DHCP thread")]
                if line.startswith("Warning:")]

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_client_named_in_dash_form_gets_its_fixed_address(self):
        for name in ("02-00-00-00-00-CD", "02-00-00-00-00-cd"):
            with self.subTest(name=name):
                server = self.start(self.dotted_lines() + ["%s=%s" % (name, FIXED_ADDRESS)])
                client = Udhcpc(self.lab, self.client, self.c_if)
                try:
                    lease = client.bound()
                    self.assertEqual(lease["ip"], FIXED_ADDRESS)
                    # The dotted texts reached the client as the addresses.
                    self.assertEqual(lease["subnet"], self.subnet.mask)
                    self.assertEqual(lease["router"].split(), [self.subnet.router])
                    self.assertEqual(lease["dns"].split()[:1], [self.subnet.dns])
                    self.assertEqual(lease["serverid"], self.subnet.address)
                    self.assertEqual(server.leases(), [], "a fixed address takes no lease")
                    self.assertEqual(self.start_warnings(server), [],
                                     "a good file gives no warning")
                finally:
                    client.proc.stop()
                    server.stop()

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_fixed_address_added_over_a_lease_sends_its_holder_elsewhere(self):
        """The file gains, for another client, the address that udhcpc
        holds: told so by a nak at its next renewal, udhcpc starts over and
        takes another address."""
        lines = self.dotted_lines()
        server = self.start(lines)
        client = Udhcpc(self.lab, self.client, self.c_if)
        try:
            lease = client.bound()["ip"]
            server.rewrite(HandWritten(self.subnet, lines + ["02-00-00-00-00-0B=%s" % lease]))
            mark = client.proc.line_count()
            client.proc.signal(signal.SIGUSR1)   # renew now
            client.wait(("nak",), 15, after=mark)
            again = client.wait(("bound",), 30, after=mark)["ip"]
            self.assertNotEqual(again, lease)
            self.assertTrue(self.subnet.in_pool(again), again)
        finally:
            client.proc.stop()

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_file_written_line_by_line_is_read_once_whole_and_served(self):
        """Every line of the new file comes 300 ms after the one before (less
        than the 500 ms the stores must stay still, more than the looks'
        100 ms), so that the file is half written for seconds: a read
        before its last line would find no mask, and refuse it."""
        lines = self.dotted_lines()
        server = self.start(lines)
        path = os.path.join(server.directory, "pelmora.ini")
        client = Udhcpc(self.lab, self.client, self.c_if)
        try:
            lease = client.bound()
            self.assertEqual((lease["dns"], lease["lease"]), (self.subnet.dns, "3600"), lease)
            mark = server.proc.line_count()
            edited = [l for l in lines if not l.startswith(("DNS=", "Lease", "Mask="))]
            edited += ["DNS=%s" % self.subnet.router, "Lease (minutes)=15",
                       "Mask=%s" % self.subnet.mask]
            with open(path, "w") as f:
                for line in ["[DHCP]"] + edited:
                    f.write(line + "\n")
                    f.flush()
                    time.sleep(0.3)
            in_force = ("The settings of %s are read again and in force; LeaseFile, Interfaces, "
                        "TftpRoot and TftpTransfers take effect at the next start" % path)
            server.proc.wait_for("^%s$" % re.escape(in_force), timeout=10, after=mark)
            renew = client.proc.line_count()
            client.proc.signal(signal.SIGUSR1)   # renew now
            renewed = client.wait(("renew", "bound", "deconfig", "nak"), 15, after=renew)
            self.assertEqual((renewed["reason"], renewed["ip"], renewed["dns"], renewed["lease"]),
                             ("renew", lease["ip"], self.subnet.router, "900"), renewed)
            self.assertEqual(server.proc.lines()[mark:].count(in_force), 1,
                             server.proc.lines()[mark:])
            self.assertEqual([l for l in server.proc.lines("stderr") if "not put in force" in l],
                             [], "a half-written file was read")
        finally:
            client.proc.stop()

    def test_the_start_logs_what_to_change_before_it_serves(self):
        lines = [l for l in self.dotted_lines() if not l.startswith("PoolSize=")]
        server = self.start(lines + ["PoolSzie=50", "%s=10.50.0.1" % "02-00-00-00-00-CD"])
        path = os.path.join(self.lab.path("crafted-server"), "pelmora.ini")
        self.assertEqual(self.start_warnings(server), [
            'Warning: unknown name "PoolSzie" in %s, section [DHCP]: it is ignored; '
            'correct its spelling or remove it' % path,
            "Warning: PoolSize is 0: only clients with a fixed address are served; set "
            "PoolSize to the number of addresses to hand out",
            "Warning: the fixed address 10.50.0.1 of 02:00:00:00:00:CD is this host's own "
            "address: that client would be given it; give 02:00:00:00:00:CD another address"])


if __name__ == "__main__":
    unittest.main()
