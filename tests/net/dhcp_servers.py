"""DHCP servers that the network tests and the benchmark run inside a lab
host: the Pelmora console host, and dnsmasq and Kea as reference peers.

Each server is told its links as a list of Subnet records, one per server
interface.  What a client on a link should then receive is the server's
`expected(index)`: Pelmora serves one pool for every link, the others one
pool per link.
"""

import dataclasses
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import struct
import time


@dataclasses.dataclass
class Subnet:
    iface: str            # the server's interface on this link
    address: str          # the server's address there, e.g. "10.50.0.1"
    prefix: int           # e.g. 24
    pool_start: str
    pool_size: int
    router: str
    dns: str
    domain: str = ""
    lease_minutes: int = 60

    @property
    def mask(self):
        return str(ipaddress.ip_network("0.0.0.0/%d" % self.prefix).netmask)

    @property
    def cidr(self):
        return "%s/%d" % (self.address, self.prefix)

    @property
    def pool_end(self):
        return str(ipaddress.ip_address(self.pool_start) + self.pool_size - 1)

    def in_pool(self, address):
        first = ipaddress.ip_address(self.pool_start)
        return first <= ipaddress.ip_address(address) < first + self.pool_size


def wait_for_port(host, port, proto="udp", timeout=10.0):
    """Waits until something in `host` listens on `port`."""
    flag = "-Hlun" if proto == "udp" else "-Hltn"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = host.run(["ss", flag, "sport = :%d" % port], check=False).stdout
        if out.strip():
            return True
        time.sleep(0.05)
    return False


class DhcpServer:
    name = "server"
    # perfdhcp's local port: 67 when the server answers a relay on the
    # server port, 68 when it answers on the client port.
    perfdhcp_port = 67
    serves_each_link = True

    def __init__(self):
        self.proc = None
        self.subnets = []

    def expected(self, index):
        return self.subnets[index] if self.serves_each_link else self.subnets[0]

    def start(self, lab, host, subnets, quiet=False):
        """Starts the server in `host` and returns once it listens.
        `quiet` keeps per-request logging down and has the server write its
        output straight to files (for load)."""
        raise NotImplementedError

    def leases(self):
        """The server's current leases as a list of (mac, ip) texts, macs in
        lower case."""
        raise NotImplementedError

    def stop(self):
        return self.proc.stop() if self.proc else None

    def describe(self):
        return self.name


class Dnsmasq(DhcpServer):
    """dnsmasq's DHCP server; with `ping` it keeps its ping check (an echo
    to an address before it first offers it), which it otherwise does
    without (--no-ping)."""

    name = "dnsmasq"

    def __init__(self, ping=False):
        super().__init__()
        self.ping = ping

    def lease_path(self, lab, host):
        """Its lease file, which a start reads when it is there."""
        return lab.path("dnsmasq-%s.leases" % host.name)

    def start(self, lab, host, subnets, quiet=False):
        self.subnets = list(subnets)
        self.lease_file = self.lease_path(lab, host)
        argv = ["dnsmasq", "--keep-in-foreground", "--log-facility=-",
                "--conf-file=/dev/null", "--port=0", "--no-resolv",
                "--no-hosts", "--user=root", "--group=root", "--pid-file=",
                "--dhcp-authoritative",
                "--dhcp-leasefile=" + self.lease_file,
                "--dhcp-lease-max=%d" % max(1000, sum(s.pool_size for s in subnets) + 10000)]
        argv.append("--quiet-dhcp" if quiet else "--log-dhcp")
        if not self.ping:
            argv.append("--no-ping")
        for i, s in enumerate(self.subnets):
            tag = "link%d" % i
            argv += ["--interface=" + s.iface,
                     "--dhcp-range=set:%s,%s,%s,%s,%dm" % (
                         tag, s.pool_start, s.pool_end, s.mask, s.lease_minutes),
                     "--dhcp-option=tag:%s,option:router,%s" % (tag, s.router),
                     "--dhcp-option=tag:%s,option:dns-server,%s" % (tag, s.dns)]
            if s.domain:
                argv.append("--dhcp-option=tag:%s,option:domain-name,%s" % (tag, s.domain))
        self.proc = host.start(argv, name="dnsmasq-%s" % host.name, pipe=not quiet)
        self.proc.wait_for(r"DHCP, IP range", stream="stderr", timeout=10)
        if not wait_for_port(host, 67):
            raise RuntimeError("dnsmasq does not listen on port 67\n" + self.proc.tail())
        return self

    def leases(self):
        # dnsmasq rewrites its lease file after every change.
        result = []
        try:
            with open(self.lease_file) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 3:
                        result.append((fields[1].lower(), fields[2]))
        except FileNotFoundError:
            pass
        return result


class IscDhcpd(DhcpServer):
    """isc-dhcp-server's dhcpd, one subnet declaration per link, its ping
    check on (an echo to an address before it first offers it, answered
    or not within a second), as by default."""

    name = "isc-dhcp-server"

    def lease_path(self, lab, host):
        """Its lease file, which a start reads when it is there."""
        return lab.path("dhcpd-%s.leases" % host.name)

    def start(self, lab, host, subnets, quiet=False):
        self.subnets = list(subnets)
        self.lease_file = self.lease_path(lab, host)
        open(self.lease_file, "a").close()
        lines = ["authoritative;", "ping-check true;", "ping-timeout 1;"]
        for s in self.subnets:
            network = ipaddress.ip_network(s.cidr, strict=False)
            lines += ["subnet %s netmask %s {" % (network.network_address, s.mask),
                      "  range %s %s;" % (s.pool_start, s.pool_end),
                      "  option routers %s;" % s.router,
                      "  option domain-name-servers %s;" % s.dns,
                      "  default-lease-time %d;" % (s.lease_minutes * 60),
                      "  max-lease-time %d;" % (s.lease_minutes * 60)]
            if s.domain:
                lines.append('  option domain-name "%s";' % s.domain)
            lines.append("}")
        config = lab.path("dhcpd-%s.conf" % host.name)
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        argv = ["dhcpd", "-4", "-f", "-d", "-cf", config, "-lf", self.lease_file,
                "--no-pid"] + (["-q"] if quiet else []) + [s.iface for s in self.subnets]
        self.proc = host.start(argv, name="dhcpd-%s" % host.name, pipe=not quiet)
        if not wait_for_port(host, 67):
            raise RuntimeError("dhcpd does not listen on port 67\n" + self.proc.tail())
        return self

    def leases(self):
        found, current = {}, None
        with open(self.lease_file) as f:
            for line in f:
                m = re.match(r"lease (\S+) \{", line)
                if m:
                    current = m.group(1)
                m = re.match(r"\s+hardware ethernet (\S+);", line)
                if m and current:
                    found[current] = m.group(1).lower()
        return [(mac, address) for address, mac in found.items()]


class Kea(DhcpServer):
    """Kea's DHCPv4 server; with `threads` it handles packets on a pool of
    that many threads (its multi-threading), with `queue_size` packets
    queued for them at most.  With `lease_file` (a path, or a name in its
    own folder) it keeps its leases there (memfile, persisted) and reads
    the file at start; without, in memory only.  With `commands` it loads
    its lease_cmds hook and takes commands (command()) on a control socket
    in its folder."""

    name = "kea"
    HOOKS = "/usr/lib/x86_64-linux-gnu/kea/hooks"

    def __init__(self, threads=0, queue_size=64, lease_file=None, commands=False):
        super().__init__()
        self.threads, self.queue_size = threads, queue_size
        self.lease_file, self.commands = lease_file, commands

    def describe(self):
        text = "%s, %d threads" % (self.name, self.threads) if self.threads else self.name
        return text + ", lease file" if self.lease_file else text

    def start(self, lab, host, subnets, quiet=False):
        self.subnets = list(subnets)
        directory = lab.path("kea-%s" % host.name)
        os.makedirs(directory, exist_ok=True)
        nets = []
        for i, s in enumerate(self.subnets):
            network = ipaddress.ip_network(s.cidr, strict=False)
            options = [{"name": "routers", "data": s.router},
                       {"name": "domain-name-servers", "data": s.dns}]
            if s.domain:
                options.append({"name": "domain-name", "data": s.domain})
            nets.append({"id": i + 1, "subnet": str(network),
                         "pools": [{"pool": "%s - %s" % (s.pool_start, s.pool_end)}],
                         "option-data": options})
        lease_seconds = self.subnets[0].lease_minutes * 60
        config = {"Dhcp4": {
            "interfaces-config": {"interfaces": [s.iface for s in self.subnets]},
            "lease-database": {"type": "memfile", "persist": False,
                               "lfc-interval": 0},
            "valid-lifetime": lease_seconds,
            "renew-timer": lease_seconds // 2,
            "rebind-timer": lease_seconds * 7 // 8,
            "subnet4": nets,
            "loggers": [
                {"name": "kea-dhcp4", "severity": "WARN",
                 "output_options": [{"output": "stdout"}]},
                {"name": "kea-dhcp4.dhcp4", "severity": "INFO",
                 "output_options": [{"output": "stdout"}]},
                {"name": "kea-dhcp4.leases",
                 "severity": "WARN" if quiet else "INFO",
                 "output_options": [{"output": "stdout"}]}],
        }}
        if self.lease_file:
            self.lease_path = os.path.join(directory, self.lease_file)
            config["Dhcp4"]["lease-database"].update(persist=True, name=self.lease_path)
        if self.commands:
            self.socket_path = os.path.join(directory, "kea4.sock")
            config["Dhcp4"]["control-socket"] = {"socket-type": "unix",
                                                 "socket-name": self.socket_path}
            config["Dhcp4"]["hooks-libraries"] = [
                {"library": os.path.join(self.HOOKS, "libdhcp_lease_cmds.so")}]
        if self.threads:
            config["Dhcp4"]["multi-threading"] = {
                "enable-multi-threading": True, "thread-pool-size": self.threads,
                "packet-queue-size": self.queue_size}
        path = os.path.join(directory, "kea-dhcp4.conf")
        with open(path, "w") as f:
            json.dump(config, f, indent=1)
        env = {"KEA_PIDFILE_DIR": directory, "KEA_LOCKFILE_DIR": directory,
               "KEA_LOGGER_DESTINATION": "stdout"}
        self.proc = host.start(["kea-dhcp4", "-c", path], name="kea-%s" % host.name,
                               env=env, pipe=not quiet)
        self.proc.wait_for(r"DHCP4_STARTED", timeout=15)
        return self

    def command(self, name, **arguments):
        """Sends one command to the control socket; returns Kea's answer."""
        request = {"command": name}
        if arguments:
            request["arguments"] = arguments
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.socket_path)
            s.sendall(json.dumps(request).encode())
            answer = b""
            while True:
                try:
                    return json.loads(answer)
                except ValueError:
                    part = s.recv(65536)
                    if not part:
                        raise
                    answer += part

    def leases(self):
        # Kea logs each allocation (DHCP4_LEASE_ALLOC) unless started quiet.
        return [(m.group(1).lower(), m.group(2)) for m in
                (re.search(r"\[hwtype=\d+ ([0-9a-fA-F:]+)\].*lease (\S+) has been allocated", l)
                 for l in self.proc.lines()) if m]


def _store_number(address):
    """An address as Pelmora keeps it: the four bytes in network order read
    as a little-endian signed 32-bit number."""
    return struct.unpack("<i", socket.inet_aton(address))[0]


class Pelmora(DhcpServer):
    """The console host.  It serves one pool, so with several links every
    client gets an address from the first Subnet's pool and that Subnet's
    options; the server identifier is its own address on that subnet.
    `settings` are further lines of the ini file's [DHCP] section for
    every start."""

    name = "pelmora"
    perfdhcp_port = 68
    serves_each_link = False

    def __init__(self, binary, settings=()):
        super().__init__()
        self.binary = binary
        self.settings = tuple(settings)

    def lease_path(self, lab, host):
        """Its lease file (the default one, beside its ini file), which a
        start reads when it is there."""
        return os.path.join(lab.path("pelmora-%s" % host.name), "pelmora.leases.csv")

    def start(self, lab, host, subnets, quiet=False, settings=(), args=(), boot_file=""):
        """`settings` are further lines of the ini file's [DHCP] section,
        after those of the constructor, `args` the program's arguments,
        `boot_file` the value of BootFile."""
        self.subnets = list(subnets)
        s = self.subnets[0]
        directory = lab.path("pelmora-%s" % host.name)
        os.makedirs(directory, exist_ok=True)
        # The program reads pelmora.ini beside its own file, so it runs from
        # a copy in a folder of its own. A restart puts its copy in place by a
        # rename: the kernel may keep the program file of a process that has
        # just ended from being written for a few milliseconds after its
        # parent has seen it end ("Text file busy").
        program = os.path.join(directory, "pelmora")
        shutil.copy2(self.binary, program + ".new")
        os.replace(program + ".new", program)
        lines = ["[DHCP]",
                 "IP_Pool=%d" % _store_number(s.pool_start),
                 "PoolSize=%d" % s.pool_size,
                 "BootFile=%s" % boot_file,
                 "DNS=%d" % _store_number(s.dns),
                 "Mask=%d" % _store_number(s.mask),
                 "Gateway=%d" % _store_number(s.router),
                 "DomainName=%s" % s.domain,
                 "Lease (minutes)=%d" % s.lease_minutes]
        for slot in range(1, 11):
            lines += ["AddOptionNumber%d=0" % slot, "AddOptionValue%d=" % slot]
        lines += list(self.settings) + list(settings)
        with open(os.path.join(directory, "pelmora.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        env = {"PELMORA_STORE": os.path.join(directory, "store.ini")}
        self.proc = host.start([program, *args], name="pelmora-%s" % host.name,
                               env=env, cwd=directory, pipe=not quiet)
        self.proc.wait_for(r"Starting DHCP thread", timeout=15)
        if not wait_for_port(host, 67):
            raise RuntimeError("pelmora does not listen on port 67\n" + self.proc.tail())
        return self

    def lease_list(self, timeout=10.0):
        """The lease list that SIGUSR1 prints: its header and its rows."""
        # A second SIGUSR1 prints the header again, which ends the first list.
        start = self.proc.line_count()
        self.proc.signal(signal.SIGUSR1)
        self.proc.wait_for(r"^allocated at\s+IP\s+MAC", timeout=timeout, after=start)
        time.sleep(0.2)
        self.proc.signal(signal.SIGUSR1)
        lines = self.proc.lines()[start:]
        deadline = time.monotonic() + timeout
        while sum(1 for l in lines if l.startswith("allocated at")) < 2:
            if time.monotonic() > deadline:
                raise TimeoutError("pelmora printed no second lease list\n" + self.proc.tail())
            time.sleep(0.05)
            lines = self.proc.lines()[start:]
        first = [i for i, l in enumerate(lines) if l.startswith("allocated at")]
        return lines[first[0]:first[1]]

    def leases(self, timeout=10.0):
        found = []
        for row in self.lease_list(timeout)[1:]:
            m = re.search(r"(\d+\.\d+\.\d+\.\d+)\s+((?:[0-9A-Fa-f]{2}:)+[0-9A-Fa-f]{2})", row)
            if m:
                found.append((m.group(2).lower(), m.group(1)))
        return found


class LeastResponder(DhcpServer):
    """bench/least_responder: a fixed offer for a discover, a fixed ack for
    a request (with the options Pelmora's replies carry), no table and no
    log.  It serves the first Subnet's pool."""

    name = "least responder"
    perfdhcp_port = 68
    serves_each_link = False

    def __init__(self, binary):
        super().__init__()
        self.binary = binary

    def start(self, lab, host, subnets, quiet=False):
        self.subnets = list(subnets)
        s = self.subnets[0]
        self.proc = host.start([self.binary, s.address, s.pool_start, str(s.pool_size),
                                s.mask, s.router, str(s.lease_minutes * 60), s.dns,
                                s.domain],
                               name="least-%s" % host.name, pipe=not quiet)
        self.proc.wait_for(r"^answering on port 67", timeout=10)
        return self


def from_environment():
    """The server under test: PELMORA_NET_SERVER names it (pelmora, dnsmasq
    or kea; pelmora when PELMORA_BIN is set and it names none).  Returns
    (factory, reason): reason is why it cannot run here, or None."""
    choice = os.environ.get("PELMORA_NET_SERVER") or (
        "pelmora" if os.environ.get("PELMORA_BIN") else "dnsmasq")
    if choice == "pelmora":
        binary = os.environ.get("PELMORA_BIN", "")
        if not (binary and os.access(binary, os.X_OK)):
            return None, "PELMORA_BIN does not name the built pelmora program"
        return (lambda: Pelmora(binary)), None
    if choice == "dnsmasq":
        return Dnsmasq, (None if shutil.which("dnsmasq") else "dnsmasq is not installed")
    if choice == "kea":
        return Kea, (None if shutil.which("kea-dhcp4") else "kea-dhcp4 is not installed")
    return None, "unknown PELMORA_NET_SERVER %r" % choice
