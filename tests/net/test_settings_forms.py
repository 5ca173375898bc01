"""Settings as people write them, against the console host and a real
client on one link (the server at 10.50.0.1/24): dotted addresses in the
ini file, a fixed address under the hardware address as Windows' ipconfig
/all prints it, one added while a client holds its address, the warnings
that the start logs for doubtful settings, values that cannot be read,
which end the start and --check, several DNS servers and a one-minute
lease as a real client keeps them, and a file rewritten while the host
runs, which is read once it is whole and served to the next request.
"""

import os
import re
import signal
import tempfile
import time
import unittest

import test_crafted as crafted
from labcase import Dhclient, LabCase, Udhcpc, have, link_subnet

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
                        "TftpRoot, TftpTransfers, HttpPort and ProxyDhcp take effect at the next "
                        "start" % path)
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

    def replaced(self, line):
        """The dotted file with the line of that name replaced."""
        name = line.split("=")[0] + "="
        return [line if l.startswith(name) else l for l in self.dotted_lines()]

    def run_host(self, lines, *args):
        """The console host on a file of these lines, to its end, once with
        each list of arguments: its exit code, standard output and standard
        error, and the file's path."""
        directory = tempfile.mkdtemp(prefix="refused-", dir=self.lab.path("."))
        ini = os.path.join(directory, "pelmora.ini")
        with open(ini, "w") as f:
            f.write(HandWritten(self.subnet, lines).ini_text())
        runs = []
        for more in args:
            proc = self.server_host.start(
                [os.environ["PELMORA_BIN"], "--ini", ini, *more], name="refused",
                env={"PELMORA_STORE": os.path.join(directory, "store.ini")}, cwd=directory)
            runs.append((proc.wait(15), proc.lines(), proc.lines("stderr")))
        return ini, runs

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_value_that_cannot_be_read_ends_the_start_and_check_alike(self):
        """Each would have been served as something else: a pool from
        10.0.0.0 or 192.0.0.0, DNS 8.0.0.0, a lease of 1 minute or of 0 s."""
        s = self.subnet
        why_address = "is neither a whole number nor a dotted address"
        why_lease = "is not a whole number of minutes from 1 to 71582788"
        cases = (
            ("IP_Pool=10.50.0.300", why_address, "write the address dotted, such as 192.168.0.1"),
            ("DNS=8.8.8.8;1.1.1.1",
             "is neither a whole number nor up to four dotted addresses separated by commas "
             "or blanks", "write the addresses dotted, such as 192.168.0.1,192.168.0.2"),
            ("Lease (minutes)=1 day", why_lease,
             "write the minutes as a number, such as 1440 for a day"),
            ("Lease (minutes)=1073741824", why_lease,
             "write the minutes as a number, such as 1440 for a day"),
            ("Lease (minutes)=0", why_lease,
             "write the minutes as a number, such as 1440 for a day"),
        )
        self.assertEqual(s.address, "10.50.0.1")
        client = Udhcpc(self.lab, self.client, self.c_if)
        try:
            for line, why, remedy in cases:
                with self.subTest(line=line):
                    ini, (serve, check) = self.run_host(self.replaced(line), [], ["--check"])
                    name, _, text = line.partition("=")
                    alert = '%s "%s" in %s, section [DHCP] %s: nothing is served until it is ' \
                            "corrected; %s" % (name, text, ini, why, remedy)
                    status, out, err = serve
                    self.assertEqual((status, err), (1, ["Pelmora: " + alert]), out)
                    self.assertNotIn("Starting DHCP thread", out)
                    status, out, err = check
                    self.assertEqual((status, out[-1], err), (1, "Error: " + alert, []), out)
            with self.assertRaises(TimeoutError, msg="a client was served"):
                client.bound(timeout=1)
        finally:
            client.proc.stop()

    @unittest.skipUnless(have("dhclient"), "isc-dhcp-client is not installed")
    def test_several_dns_servers_and_a_one_minute_lease_reach_a_real_client(self):
        """dhclient keeps what the ack carried: the DNS servers of option 6
        and those of option 44, in their order, and a renewal after 30 s."""
        lines = self.replaced("DNS=10.50.0.53, 10.50.0.54 10.50.0.55")
        lines = [l for l in lines if not l.startswith("Lease")] + ["Lease (minutes)=1"]
        self.start(lines)
        client = Dhclient(self.lab, self.client, self.c_if)
        try:
            lease = client.bound()
            self.assertEqual(lease["dns"], "10.50.0.53 10.50.0.54 10.50.0.55", lease)
            values = client.lease_file_values()
            self.assertEqual(
                (values.get("domain-name-servers"), values.get("netbios-name-servers"),
                 values.get("dhcp-lease-time"), values.get("dhcp-renewal-time")),
                ("10.50.0.53,10.50.0.54,10.50.0.55", "10.50.0.53,10.50.0.54,10.50.0.55",
                 "60", "30"), values)
        finally:
            client.proc.stop()

    def test_the_start_logs_what_to_change_before_it_serves(self):
        lines = [l for l in self.dotted_lines() if not l.startswith("PoolSize=")]
        server = self.start(lines + ["PoolSzie=50", "%s=10.50.0.1" % "02-00-00-00-00-CD",
                                     ";TftpRoot=/srv/tftp", "02-00-00-00-00-CE=10.50.0.500"])
        path = os.path.join(self.lab.path("crafted-server"), "pelmora.ini")
        self.assertEqual(self.start_warnings(server), [
            'Warning: unknown name "PoolSzie" in %s, section [DHCP]: it is ignored; '
            'correct its spelling or remove it' % path,
            "Warning: PoolSize is 0: only clients with a fixed address are served; set "
            "PoolSize to the number of addresses to hand out",
            'Warning: the fixed address "10.50.0.500" of 02-00-00-00-00-CE in %s, section '
            "[DHCP] is not a dotted address: that client gets no fixed address; write it "
            "dotted, such as 192.168.0.50" % path,
            "Warning: the fixed address 10.50.0.1 of 02:00:00:00:00:CD is this host's own "
            "address: that client would be given it; give 02:00:00:00:00:CD another address"])


if __name__ == "__main__":
    unittest.main()
