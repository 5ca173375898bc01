"""Many simulated clients at once: perfdhcp runs one four-way exchange for
each of a few hundred clients at a modest rate and every one must complete,
with no address given to two clients; and with more clients than a small
pool holds, the offers go on once it is full.  (How fast a server can go is
measured by bench/perfdhcp_compare, not here.)"""

import collections
import re
import time
import unittest

from labcase import LabCase, Sniffer, have, link_subnet, require_lab

# perfdhcp takes its simulated clients' hardware addresses in turn, so with
# as many exchanges as clients each client makes exactly one, and its own
# uniqueness check (-u) must find no address twice.
EXCHANGES = 200
CLIENTS = 200
RATE = 100
# The full-pool case: five addresses, and half a minute of one new client a
# second.
FULL_POOL = 5
FULL_POOL_SECONDS = 24


def setUpModule():
    require_lab()
    if not have("perfdhcp"):
        raise unittest.SkipTest("perfdhcp (Debian package kea-admin) is not installed")


def parse_perfdhcp(text):
    """perfdhcp's statistics: {"DISCOVER-OFFER": {"sent packets": n, ...},
    "REQUEST-ACK": {...}, "rate": r}."""
    result, section = {}, None
    for line in text.splitlines():
        m = re.match(r"\*\*\*Statistics for: (\S+)\*\*\*", line)
        if m:
            section = result.setdefault(m.group(1), {})
            continue
        m = re.match(r"Rate: ([\d.]+) 4-way exchanges/second", line)
        if m:
            result["rate"] = float(m.group(1))
            continue
        m = re.match(r"(sent packets|received packets|drops|orphans|rejected leases|"
                     r"non unique addresses): (\d+)$", line)
        if m and section is not None:
            section[m.group(1)] = int(m.group(2))
    return result


class PerfdhcpTest(LabCase):

    def perf_link(self, pool_size):
        """The server at 10.50.0.1/24 with a pool from 10.50.0.10, perfdhcp's
        host at 10.50.0.2; nothing else is on the link."""
        server_host, client = self.lab.host("server"), self.lab.host("perf")
        s_if, c_if = self.lab.link(server_host, client)
        subnet = link_subnet(s_if, 0, pool_size=pool_size, first_host=10)
        server_host.add_address(s_if, subnet.cidr)
        client.add_address(c_if, "10.50.0.2/24")
        return server_host, client, c_if, subnet

    def test_all_exchanges_complete_with_unique_addresses(self):
        server_host, client, c_if, subnet = self.perf_link(240)
        server = self.start_server(server_host, [subnet], quiet=True)
        sniffer = Sniffer(client, c_if)
        run = client.run(
            ["perfdhcp", "-4", "-l", c_if, "-L", str(server.perfdhcp_port),
             "-r", str(RATE), "-n", str(EXCHANGES), "-R", str(CLIENTS),
             "-u", "-W", "3000000"], check=False, timeout=120)
        output = run.stdout + run.stderr
        stats = parse_perfdhcp(output)
        self.assertIn("REQUEST-ACK", stats, output)
        do, ra = stats["DISCOVER-OFFER"], stats["REQUEST-ACK"]
        self.assertEqual(do["sent packets"], EXCHANGES, output)
        # A loaded machine may lose the odd datagram; a server must not.
        self.assertGreaterEqual(ra["received packets"], EXCHANGES * 0.99, output)
        self.assertEqual(do["non unique addresses"], 0, output)
        self.assertEqual(ra["non unique addresses"], 0, output)
        self.assertEqual(ra["rejected leases"], 0, output)

        # The same from the wire: which client each acknowledged address went to.
        sniffer.settle()
        acks = [p for p in sniffer.replies() if p["type"] == 5]
        self.assertGreaterEqual(len(acks), ra["received packets"])
        holders = collections.defaultdict(set)
        for p in acks:
            holders[p["yiaddr"]].add(p["chaddr"])
            self.assertTrue(subnet.in_pool(p["yiaddr"]), p)
        shared = {ip: sorted(m) for ip, m in holders.items() if len(m) > 1}
        self.assertEqual(shared, {}, "addresses acknowledged to several clients")
        self.assertFalse([p for p in sniffer.replies() if p["type"] == 6], "naks were sent")

        # And from the server's own list.
        leases = server.leases()
        ips = [ip for _, ip in leases]
        self.assertEqual(len(ips), len(set(ips)), "the server lists an address twice")
        for ip, macs in holders.items():
            for mac in macs:
                self.assertIn((mac, ip), leases)

    def test_a_full_pool_of_silent_addresses_goes_on_being_offered(self):
        """More clients than addresses, one new client a second.  Once the
        pool is full every discover takes back a lease, which costs probes
        of addresses that nobody holds: each one stays silent, and the
        kernel reports its failed address resolution seconds later, in the
        wait of some later probe.  A report about an earlier probe must not
        make a silent address look used: the offers go on."""
        server_host, client, c_if, subnet = self.perf_link(FULL_POOL)
        server = self.start_server(server_host, [subnet], quiet=True)
        if server.name != "pelmora":
            self.skipTest("%s gives out no address that a lease holds" % server.name)
        sniffer = Sniffer(client, c_if)
        # A drop time as long as the run: perfdhcp requests every offer,
        # however late, so that offered addresses become leases again.
        perf = client.start(
            ["perfdhcp", "-4", "-l", c_if, "-L", str(server.perfdhcp_port),
             "-r", "1", "-R", "1000", "-p", str(FULL_POOL_SECONDS),
             "-d", str(FULL_POOL_SECONDS)], name="perfdhcp")
        time.sleep(FULL_POOL_SECONDS / 2)
        half = sniffer.proc.line_count()
        perf.wait(FULL_POOL_SECONDS + 30)
        sniffer.settle()
        offers = [p for p in sniffer.replies() if p["type"] == 2]
        late = [p for p in sniffer.packets(after=half) if p["op"] == 2 and p["type"] == 2
                and p["direction"] == "in"]
        self.assertGreater(len(offers), FULL_POOL, "the pool never filled:\n" + perf.text())
        for p in offers:
            self.assertTrue(subnet.in_pool(p["yiaddr"]), p)
        self.assertGreaterEqual(len(late), 2, "offers stopped once the pool was full:\n%s"
                                % [p["yiaddr"] for p in offers])
        leases = server.leases()
        ips = [ip for _, ip in leases]
        self.assertEqual(len(ips), FULL_POOL, leases)
        self.assertEqual(len(set(ips)), FULL_POOL, "the server lists an address twice")


if __name__ == "__main__":
    unittest.main()
