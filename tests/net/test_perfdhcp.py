"""Many simulated clients at once: perfdhcp runs one four-way exchange for
each of a few hundred clients at a modest rate and every one must complete,
with no address given to two clients.  (How fast a server can go is
measured by bench/perfdhcp_compare, not here.)"""

import collections
import re
import unittest

from labcase import LabCase, Sniffer, have, link_subnet, require_lab

# perfdhcp takes its simulated clients' hardware addresses in turn, so with
# as many exchanges as clients each client makes exactly one, and its own
# uniqueness check (-u) must find no address twice.
EXCHANGES = 200
CLIENTS = 200
RATE = 100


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

    def test_all_exchanges_complete_with_unique_addresses(self):
        server_host, client = self.lab.host("server"), self.lab.host("perf")
        s_if, c_if = self.lab.link(server_host, client)
        subnet = link_subnet(s_if, 0, pool_size=240, first_host=10)
        server_host.add_address(s_if, subnet.cidr)
        client.add_address(c_if, "10.50.0.2/24")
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


if __name__ == "__main__":
    unittest.main()
