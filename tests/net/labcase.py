"""What the network tests share: the server under test, the two real DHCP
clients (busybox udhcpc and ISC dhclient) driven by scripts of our own that
print what the client was told, a packet sniffer per link, and a TestCase
base that builds a fresh lab for every test.

The server under test is chosen by the environment (see
dhcp_servers.from_environment): PELMORA_BIN names the built console host,
PELMORA_NET_SERVER=dnsmasq runs the same tests against dnsmasq.
"""

import json
import os
import shutil
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dhcp_servers  # noqa: E402
import netlab  # noqa: E402
from dhcp_servers import Subnet  # noqa: E402

SERVER_FACTORY, SERVER_UNAVAILABLE = dhcp_servers.from_environment()


def require_lab():
    """For setUpModule: skips the whole module, with a line that ctest
    recognises, when no lab or no server under test can run here."""
    reason = netlab.available() or SERVER_UNAVAILABLE
    if reason:
        print("NETLAB UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)
    netlab.remove_stale()


def link_subnet(iface, n, pool_size=50, first_host=100, lease_minutes=60):
    """The settings of the n-th test link: server 10.(50+n).0.1/24, pool from
    .100, router .254 and DNS .53, which need not exist."""
    net = "10.%d.0" % (50 + n)
    return Subnet(iface=iface, address=net + ".1", prefix=24,
                  pool_start="%s.%d" % (net, first_host), pool_size=pool_size,
                  router=net + ".254", dns=net + ".53",
                  domain="link%d.lab.test" % n, lease_minutes=lease_minutes)


def _write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class ClientEvents:
    """The EVENT lines that a client's script prints: EVENT|reason|k=v|..."""

    def __init__(self, proc):
        self.proc = proc

    def wait(self, reasons, timeout, after=0):
        pattern = r"^EVENT\|(%s)\|" % "|".join(reasons)
        line = self.proc.wait_for(pattern, timeout=timeout, after=after).string
        fields = line.split("|")
        event = {"reason": fields[1]}
        for field in fields[2:]:
            key, _, value = field.partition("=")
            event[key] = value
        return event


class Udhcpc(ClientEvents):
    """busybox udhcpc in the foreground.  Its script prints each event and,
    as the stock script does, puts the leased address on the interface so
    that renewals can go out by unicast."""

    SCRIPT = """#!/bin/sh
case "$1" in
  deconfig) ip -4 addr flush dev "$interface" ;;
  bound|renew) ip -4 addr flush dev "$interface"; ip addr add "$ip/$subnet" dev "$interface" ;;
esac
echo "EVENT|$1|ip=$ip|subnet=$subnet|router=$router|dns=$dns|domain=$domain|serverid=$serverid|lease=$lease"
"""
    BOUND = ("bound",)

    def __init__(self, lab, host, iface, extra=()):
        script = lab.path("udhcpc-%s.sh" % host.name)
        _write_script(script, self.SCRIPT)
        self.host, self.iface = host, iface
        super().__init__(host.start(
            ["busybox", "udhcpc", "-f", "-i", iface, "-s", script,
             "-t", "8", "-T", "2", "-A", "2", *extra],
            name="udhcpc-%s" % host.name))

    def bound(self, timeout=30):
        return self.wait(self.BOUND, timeout)


class Dhclient(ClientEvents):
    """ISC dhclient in the foreground with a configuration, lease file and
    script of its own.  The request list is Debian's stock one without the
    DHCPv6 entries."""

    CONFIG = """timeout 40;
retry 5;
initial-interval 1;
request subnet-mask, broadcast-address, time-offset, routers,
        domain-name, domain-name-servers, domain-search, host-name,
        netbios-name-servers, netbios-scope, interface-mtu, ntp-servers;
"""
    SCRIPT = """#!/bin/sh
case "$reason" in
  PREINIT) ip link set dev "$interface" up ;;
  BOUND|RENEW|REBIND|REBOOT)
    ip -4 addr flush dev "$interface"
    ip addr add "$new_ip_address/$new_subnet_mask" dev "$interface" ;;
  EXPIRE|FAIL|RELEASE|STOP) ip -4 addr flush dev "$interface" ;;
esac
echo "EVENT|$reason|ip=$new_ip_address|subnet=$new_subnet_mask|router=$new_routers|dns=$new_domain_name_servers|domain=$new_domain_name|serverid=$new_dhcp_server_identifier|lease=$new_dhcp_lease_time"
"""
    BOUND = ("BOUND", "REBOOT")

    def __init__(self, lab, host, iface):
        base = lab.path("dhclient-%s" % host.name)
        _write_script(base + ".sh", self.SCRIPT)
        with open(base + ".conf", "w") as f:
            f.write(self.CONFIG)
        self.lease_file = base + ".leases"
        self.host, self.iface = host, iface
        super().__init__(host.start(
            ["dhclient", "-d", "-v", "-1", "-cf", base + ".conf",
             "-lf", self.lease_file, "-pf", base + ".pid", "-sf", base + ".sh",
             iface],
            name="dhclient-%s" % host.name))

    def bound(self, timeout=45):
        return self.wait(self.BOUND, timeout)

    def lease_file_values(self, timeout=5.0):
        """The last complete lease block of the lease file as {name: value};
        dhclient writes it just after its script has run."""
        deadline = time.monotonic() + timeout
        text = ""
        while time.monotonic() < deadline:
            if os.path.exists(self.lease_file):
                with open(self.lease_file) as f:
                    text = f.read()
                if "lease {" in text and text.rstrip().endswith("}"):
                    break
            time.sleep(0.05)
        block = text[text.rfind("lease {"):]
        values = {}
        for line in block.splitlines():
            line = line.strip().rstrip(";")
            if line.startswith("fixed-address "):
                values["fixed-address"] = line.split()[1]
            elif line.startswith("option "):
                _, name, value = line.split(None, 2)
                values[name] = value.strip('"')
        return values


class Sniffer:
    """dhcpsniff.py on one interface of a host."""

    def __init__(self, host, iface):
        self.proc = host.start(["/usr/bin/python3", os.path.join(HERE, "dhcpsniff.py"),
                                iface], name="sniff-%s-%s" % (host.name, iface))
        self.proc.wait_for(r'"listening"', timeout=10)

    def packets(self, after=0):
        """The packets seen, from output line `after` on."""
        return [json.loads(l) for l in self.proc.lines()[after:]
                if l.startswith("{\"eth_dst")]

    def replies(self):
        """Server replies (op 2) that came in on the interface."""
        return [p for p in self.packets() if p["op"] == 2 and p["direction"] == "in"]

    def settle(self, quiet=0.3, timeout=5.0):
        """Waits until no packet has come for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        count = -1
        while time.monotonic() < deadline:
            now = self.proc.line_count()
            if now == count:
                return
            count = now
            time.sleep(quiet)


class LabCase(unittest.TestCase):
    """A fresh lab per test, torn down whatever happens."""

    maxDiff = None

    def setUp(self):
        self.lab = netlab.Lab()
        self.addCleanup(self.lab.close)

    def start_server(self, host, subnets, quiet=False, every_link=False, **settings):
        """`every_link`: the server serves every link, also those off the
        pool's subnet (Pelmora serves one pool, and without Interfaces only
        the links on its subnet)."""
        server = SERVER_FACTORY()
        if every_link and server.name == "pelmora":
            settings["settings"] = list(settings.get("settings", ())) + ["Interfaces=*"]
        server.start(self.lab, host, subnets, quiet=quiet, **settings)
        self.server = server
        return server

    def check_lease(self, event, subnet, what="client", server_id=None):
        """The values a client reports against the settings it should have
        been given; the server identifier is `server_id`, by default the
        subnet's server address."""
        self.assertTrue(subnet.in_pool(event["ip"]),
                        "%s got %s, outside the pool %s-%s" % (
                            what, event["ip"], subnet.pool_start, subnet.pool_end))
        self.assertEqual(event["subnet"], subnet.mask, what + ": subnet mask")
        self.assertEqual(event["router"].split(), [subnet.router], what + ": router")
        self.assertEqual(event["dns"].split()[:1], [subnet.dns], what + ": DNS server")
        self.assertEqual(event["domain"], subnet.domain, what + ": domain name")
        self.assertEqual(event["serverid"], server_id or subnet.address,
                         what + ": server identifier")
        self.assertEqual(int(event["lease"]), subnet.lease_minutes * 60, what + ": lease time")

    def check_server_lease(self, mac, ip):
        leases = self.server.leases()
        self.assertIn((mac.lower(), ip), leases,
                      "the server's lease list lacks %s for %s" % (ip, mac))
        ips = [address for _, address in leases]
        self.assertEqual(len(ips), len(set(ips)), "an address leased twice: %r" % leases)

    def check_replies_from_server(self, sniffer, mac, subnet, link_address=None):
        """Every reply for `mac` on this link came from the server port of the
        server's address on the link (`link_address`, by default the
        subnet's), went to the client port and named that address as server
        identifier and next server (siaddr)."""
        replies = [p for p in sniffer.replies() if p["chaddr"] == mac.lower()]
        self.assertTrue(replies, "no server reply for %s seen on the link" % mac)
        types = {p["type"] for p in replies}
        self.assertIn(2, types, "no offer seen")
        self.assertIn(5, types, "no ack seen")
        self.assertNotIn(6, types, "a nak was sent")
        for p in replies:
            self.assertEqual(p["src"], (link_address or subnet.address) + ":67",
                             "reply source")
            self.assertTrue(p["dst"].endswith(":68"), "reply to %s" % p["dst"])
            self.assertEqual(p["server_id"], link_address or subnet.address,
                             "server identifier")
            if self.server.name == "pelmora":  # another may name no next server
                self.assertEqual(p["siaddr"], link_address or subnet.address, "siaddr")
        return replies


def stop_signals(server):
    """The signals on which the server should end with status 0."""
    return (signal.SIGTERM, signal.SIGINT) if server.name == "pelmora" else (signal.SIGTERM,)


def have(program):
    return shutil.which(program) is not None
