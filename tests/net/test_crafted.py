"""Hand-made requests against the console host, checked byte by byte.

One link: the server at 10.50.0.1/24 and a client host whose socket is
bound to port 68 on its end of the link (made in the client's namespace
from a thread that enters it, so the test itself stays where it is).  Each test class is one settings
file and one server run; its tests send the packets that real clients
rarely send and compare each reply with the one that the server's rules
give for that request and those settings.

A request that must stay unanswered is followed by a sentinel: a discover
from a client with a fixed address, which is always answered.  The server
handles one datagram at a time, so once the sentinel's reply and log lines
are in, everything the first request caused is in too.
"""

import ctypes
import dataclasses
import filecmp
import itertools
import os
import re
import shutil
import signal
import socket
import struct
import sys
import threading
import time
import unittest

from labcase import link_subnet, require_lab
import dhcp_servers
import netlab
from bootp_packets import (COOKIE, FIELDS, HEADER_SIZE, OPTIONS_OFFSET, RECORD_SIZE, build,
                           encode_options, ip, mac_bytes, mac_text, parse)

BROADCAST = "255.255.255.255"
IP_PKTINFO = 8          # Linux; the socket module does not name it
CLONE_NEWNET = 0x40000000
DISCOVER, OFFER, REQUEST, DECLINE, ACK, NAK, RELEASE, INFORM = 1, 2, 3, 4, 5, 6, 7, 8
TYPE_NAMES = {0: "BootP", 1: "DHCP Discover", 2: "DHCP Offer", 3: "DHCP Rqst",
              4: "DHCP decline", 5: "DHCP Ack", 6: "DHCP Nak", 7: "DHCP release",
              8: "DHCP inform"}
REPLY_TIMEOUT = 5.0
# Extra option numbers never sent: the message type, and the options that
# every reply carries with a value of fixed length.
REPEATS_REFUSED = (1, 13, 51, 53, 54, 58, 59)


def setUpModule():
    binary = os.environ.get("PELMORA_BIN", "")
    reason = None
    if os.environ.get("PELMORA_NET_SERVER", "pelmora") != "pelmora":
        reason = "the crafted packets check pelmora's own replies and log"
    elif not (binary and os.access(binary, os.X_OK)):
        reason = "PELMORA_BIN does not name the built pelmora program"
    if reason:
        print("NETLAB UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)
    require_lab()


_libc = ctypes.CDLL(None, use_errno=True)


def hex_value(text):
    """An extra option's "0x" value as the server reads it, the way scanning
    it with "0x%X" does: (number within 32 bits, whether it fits in 32
    bits), or None when no hexadecimal digit follows."""
    m = re.match(r"0x\s*([+-]?)(?:0[xX](?=[0-9A-Fa-f]))?([0-9A-Fa-f]+)", text)
    if not m:
        return None
    number = int(m.group(2), 16)
    if m.group(1) == "-":
        number = -number
    return number & 0xFFFFFFFF, int(m.group(2), 16) <= 0xFFFFFFFF


def in_namespace(host, work):
    """Runs `work` in a thread that has entered `host`'s network namespace
    and returns its result.  A socket made there stays in that namespace;
    the caller's own thread never leaves its namespace."""
    outcome = {}

    def run():
        fd = os.open("/run/netns/" + host.ns, os.O_RDONLY)
        try:
            if _libc.setns(fd, CLONE_NEWNET) != 0:
                err = ctypes.get_errno()
                outcome["error"] = OSError(err, "setns %s: %s" % (host.ns, os.strerror(err)))
                return
        finally:
            os.close(fd)
        try:
            outcome["value"] = work()
        except BaseException as e:  # handed to the caller
            outcome["error"] = e

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


@dataclasses.dataclass
class Received:
    data: bytes
    source: tuple          # (address, port)
    destination: str       # the IP header's destination address
    at: float              # time.monotonic() when read

    @property
    def xid(self):
        return struct.unpack("!I", self.data[4:8])[0] if len(self.data) >= 8 else None


class LinkClient:
    """A UDP socket on port 68 (or `port`) of the client's interface: broadcasts go out
    of that interface from 0.0.0.0 while it has no address.  Every datagram
    read is kept, in order, with the destination address it was sent to."""

    def __init__(self, host, iface, port=68):
        def make():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
            s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            s.bind(("0.0.0.0", port))
            return s
        self.sock = in_namespace(host, make)
        self.received = []

    def close(self):
        self.sock.close()

    def send(self, data, to=BROADCAST, port=67):
        sent = self.sock.sendto(data, (to, port))
        if sent != len(data):
            raise OSError("sent %d of %d bytes" % (sent, len(data)))

    def _read(self, timeout):
        self.sock.settimeout(max(timeout, 0.001))
        try:
            data, ancillary, _, source = self.sock.recvmsg(65535, 256)
        except socket.timeout:
            return None
        destination = None
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                destination = socket.inet_ntoa(value[8:12])
        item = Received(data, source, destination, time.monotonic())
        self.received.append(item)
        return item

    def for_xid(self, xid):
        return [r for r in self.received if r.xid == xid]

    def wait(self, xid, timeout=REPLY_TIMEOUT):
        """The first reply with `xid`, or None when none came in time."""
        found = self.for_xid(xid)
        if found:
            return found[0]
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            item = self._read(left)
            if item is not None and item.xid == xid:
                return item


@dataclasses.dataclass
class Settings:
    """One settings file: the link's Subnet plus what the Subnet lacks."""
    subnet: dhcp_servers.Subnet
    boot_file: str = ""
    boot_file_size: int = None       # create the boot file with this size
    extra_options: tuple = ()        # (number, value text) for slots 1, 2, ...
    fixed: dict = dataclasses.field(default_factory=dict)   # MAC text -> address
    extra_lines: tuple = ()          # more name=text lines, as written

    def ini_text(self):
        s = self.subnet
        number = dhcp_servers._store_number
        lines = ["[DHCP]",
                 "IP_Pool=%d" % number(s.pool_start),
                 "PoolSize=%d" % s.pool_size,
                 "BootFile=%s" % self.boot_file,
                 "DNS=%d" % number(s.dns),
                 "Mask=%d" % number(s.mask),
                 "Gateway=%d" % number(s.router),
                 "DomainName=%s" % s.domain,
                 "Lease (minutes)=%d" % s.lease_minutes]
        slots = list(self.extra_options) + [(0, "")] * (10 - len(self.extra_options))
        for n, (code, value) in enumerate(slots, 1):
            lines += ["AddOptionNumber%d=%d" % (n, code), "AddOptionValue%d=%s" % (n, value)]
        lines += ["%s=%s" % (mac, address) for mac, address in self.fixed.items()]
        lines += list(self.extra_lines)
        return "\n".join(lines) + "\n"


class CraftedPelmora(dhcp_servers.Pelmora):
    """The console host run from its own folder with a settings file of the
    test's making; the lease list comes from Pelmora.leases."""

    def start(self, lab, host, settings, host_name=None, log_on_stdout=True):
        """With `host_name`, the server runs in a host-name namespace of its
        own that carries that name; otherwise it has this machine's name.
        Without `log_on_stdout` (the host sends the program's standard output
        elsewhere), the start is known by the bound port alone."""
        self.subnets = [settings.subnet]
        # Folder and program are named for this suite alone: something that
        # clears away stray processes called "pelmora" on a shared machine
        # must not end the server in the middle of a test.
        directory = self.directory = lab.path("crafted-%s" % host.name)
        os.makedirs(directory, exist_ok=True)
        program = os.path.join(directory, "crafted-dhcpd")
        # A restart runs the copy it has: the kernel may keep the program
        # file of a process that has just ended from being written for a
        # few milliseconds after its parent has seen it end.
        if not (os.path.exists(program) and filecmp.cmp(self.binary, program, shallow=False)):
            shutil.copy2(self.binary, program)
        with open(os.path.join(directory, "pelmora.ini"), "w") as f:
            f.write(settings.ini_text())
        if settings.boot_file_size is not None:
            # A relative boot file name counts from the working directory.
            with open(os.path.join(directory, settings.boot_file), "wb") as f:
                f.write(b"\x5a" * settings.boot_file_size)
        # No second store: an empty value in the ini file stays empty.
        env = {"PELMORA_STORE": os.path.join(directory, "store.ini")}
        argv = [program]
        if host_name:
            # unshare and sh exec the program: it keeps their process id.
            argv = ["unshare", "--uts", "/bin/sh", "-c", 'hostname "$0" && exec "$1"',
                    host_name, program]
        self.proc = host.start(argv, name="crafted-dhcpd-%s" % host.name,
                               env=env, cwd=directory)
        if log_on_stdout:
            self.proc.wait_for(r"Starting DHCP thread", timeout=15)
        if not dhcp_servers.wait_for_port(host, 67):
            raise RuntimeError("pelmora does not listen on port 67\n" + self.proc.tail())
        return self

    def rewrite(self, settings):
        """Replaces the settings file of the running server in one step, as
        an editor that saves by renaming does."""
        path = os.path.join(self.directory, "pelmora.ini")
        with open(path + ".new", "w") as f:
            f.write(settings.ini_text())
        os.replace(path + ".new", path)


class CraftedCase(unittest.TestCase):
    """One server run for the class; settings from the class attributes."""

    maxDiff = None
    POOL_SIZE = 50
    DOMAIN = ""
    LEASE_MINUTES = 60
    BOOT_FILE = ""
    BOOT_FILE_SIZE = None
    EXTRA_OPTIONS = ()
    FIXED = {}
    EXTRA_LINES = ()                 # more name=text lines of the settings file
    HOST_NAME = None                 # the server's host name; None: this machine's
    SERVER_EXTRA_ADDRESSES = ()      # more server addresses on the link, after its own
    SENTINEL_MAC = "02:5E:00:00:00:FE"
    SENTINEL_ADDRESS = "10.50.0.250"

    _macs = itertools.count(1)
    _xids = itertools.count(0x5E000001)

    @classmethod
    def setUpClass(cls):
        cls.lab = netlab.Lab()
        try:
            cls.server_host = cls.lab.host("server")
            cls.client_host = cls.lab.host("client")
            s_if, cls.c_if = cls.lab.link(cls.server_host, cls.client_host)
            subnet = dataclasses.replace(link_subnet(s_if, 0, pool_size=cls.POOL_SIZE,
                                                     lease_minutes=cls.LEASE_MINUTES),
                                         domain=cls.DOMAIN)
            cls.server_host.add_address(s_if, subnet.cidr)
            for cidr in cls.SERVER_EXTRA_ADDRESSES:
                cls.server_host.add_address(s_if, cidr)
            fixed = dict(cls.FIXED)
            fixed[cls.SENTINEL_MAC] = cls.SENTINEL_ADDRESS
            cls.settings = Settings(subnet, cls.BOOT_FILE, cls.BOOT_FILE_SIZE,
                                    tuple(cls.EXTRA_OPTIONS), fixed, tuple(cls.EXTRA_LINES))
            cls.subnet = subnet
            cls.server = CraftedPelmora(os.environ["PELMORA_BIN"])
            cls.server.start(cls.lab, cls.server_host, cls.settings, cls.HOST_NAME)
            cls.client = LinkClient(cls.client_host, cls.c_if)
        except BaseException:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.client.close()
        finally:
            cls.lab.close()

    def setUp(self):
        self.assertTrue(self.server.proc.running(),
                        "the server is not running\n" + self.server.proc.tail())

    def tearDown(self):
        if not self.server.proc.running():
            self.fail("the server ended during the test (status %s)\n%s" % (
                self.server.proc.popen.returncode, self.server.proc.tail()))

    # ---- packets

    @classmethod
    def new_mac(cls):
        n = next(cls._macs)
        return "02:C0:00:00:%02X:%02X" % (n >> 8, n & 0xFF)

    @classmethod
    def new_xid(cls):
        return next(cls._xids)

    def packet(self, mac, options=(), **fields):
        """A DHCP request from `mac` with the given options; `fields` are
        those of bootp_packets.build."""
        fields.setdefault("xid", self.new_xid())
        fields.setdefault("chaddr", mac_bytes(mac))
        return build(options=options, **fields)

    def discover(self, mac, extra=(), **fields):
        return self.packet(mac, [(53, bytes([DISCOVER]))] + list(extra), **fields)

    def request(self, mac, requested=None, server_id=None, **fields):
        options = [(53, bytes([REQUEST]))]
        if requested:
            options.append((50, ip(requested)))
        if server_id:
            options.append((54, ip(server_id)))
        return self.packet(mac, options, **fields)

    @staticmethod
    def xid_of(data):
        return struct.unpack("!I", data[4:8])[0]

    # ---- exchanges

    def mark(self):
        """The number of log lines once every line of what was sent before
        is in: the sentinel's reply and lines come after all of them."""
        before = self.server.proc.line_count()
        self.sentinel()
        self.server.proc.wait_for(self.sentinel_last_line(), timeout=REPLY_TIMEOUT,
                                  after=before)
        return self.server.proc.line_count()

    def sentinel_last_line(self):
        return "^%s: statically assigned to address %s$" % (
            re.escape(self.SENTINEL_MAC), re.escape(self.SENTINEL_ADDRESS))

    def log_since(self, mark):
        return self.server.proc.lines()[mark:]

    def exchange(self, data, to=BROADCAST, timeout=REPLY_TIMEOUT):
        """Sends a request and returns the reply to it; fails when none came."""
        self.client.send(data, to)
        got = self.client.wait(self.xid_of(data), timeout)
        if got is None:
            self.fail("no reply within %.1f s to the request with xid %08x\n%s"
                      % (timeout, self.xid_of(data), self.server.proc.tail()))
        return got

    def sentinel(self):
        """A discover from the fixed-address client; returns it and its
        reply."""
        data = self.discover(self.SENTINEL_MAC)
        return data, self.exchange(data)

    def lines_until_sentinel(self, mark):
        """Sends the sentinel and returns the log lines from `mark` up to
        the sentinel's first line, once that line is in, and the sentinel's
        reply."""
        _, reply = self.sentinel()
        pattern = r"^Rcvd DHCP Discover Msg for IP 0\.0\.0\.0, Mac %s$" % self.SENTINEL_MAC
        self.server.proc.wait_for(self.sentinel_last_line(), timeout=REPLY_TIMEOUT,
                                  after=mark)
        lines = self.log_since(mark)
        return lines[:next(i for i, line in enumerate(lines) if re.match(pattern, line))], reply

    def dropped(self, data, to=BROADCAST):
        """Sends `data`, which must get no reply, then the sentinel.  Returns
        the log lines that `data` caused and the seconds from its sending to
        the sentinel's reply."""
        mark = self.mark()
        sent = time.monotonic()
        self.client.send(data, to)
        lines, sentinel_reply = self.lines_until_sentinel(mark)
        replies = self.client.for_xid(self.xid_of(data))
        self.assertEqual(replies, [], "a request that should be dropped was answered")
        return lines, sentinel_reply.at - sent

    def answered(self, data, expected_lines, to=BROADCAST):
        """Sends a request that must be answered once, checks the log lines
        that it caused and returns its reply."""
        mark = self.mark()
        got = self.exchange(data, to)
        self.assertEqual(self.lines_until_sentinel(mark)[0], list(expected_lines))
        self.assertEqual(len(self.client.for_xid(self.xid_of(data))), 1, "replies to one request")
        return got

    # ---- what the rules give

    def short_host_name(self):
        """The server's name for itself: its host name (in a namespace of
        its own, or this machine's) cut at the first dot and at 63
        characters."""
        return (self.HOST_NAME or socket.gethostname()).split(".", 1)[0][:63]

    def server_id(self, yiaddr=None):
        """The server identifier of a reply that gives `yiaddr`: the first
        of the server's addresses that lies on yiaddr's subnet by the
        configured mask, else its first address.  Without `yiaddr`, the
        server's address on the link."""
        addresses = [self.subnet.address] + [c.split("/")[0] for c in self.SERVER_EXTRA_ADDRESSES]
        if yiaddr is None:
            return addresses[0]
        mask = struct.unpack("!I", ip(self.subnet.mask))[0]
        client = struct.unpack("!I", ip(yiaddr))[0]
        for address in addresses:
            if struct.unpack("!I", ip(address))[0] & mask == client & mask:
                return address
        return addresses[0]

    def expected_options(self, yiaddr, reply_type):
        """The option list of every reply for these settings, in order."""
        s = self.subnet
        sid = ip(self.server_id(yiaddr))
        lease = self.LEASE_MINUTES
        # Half the lease in whole minutes; a one-minute lease renews at 30 s.
        half = struct.pack("!I", ((lease // 2) * 60) or 30)
        options = [(53, bytes([reply_type])), (54, sid), (1, ip(s.mask)),
                   (3, ip(s.router)), (6, ip(s.dns)), (7, sid), (44, ip(s.dns)),
                   (51, struct.pack("!I", (lease * 60) & 0xFFFFFFFF)), (58, half), (59, half)]
        if self.BOOT_FILE_SIZE is not None:
            options.append((13, struct.pack("!H", (self.BOOT_FILE_SIZE // 512 + 1) & 0xFFFF)))
        if self.DOMAIN:
            options.append((15, self.DOMAIN.encode()))
        for number, value in self.EXTRA_OPTIONS:
            if not 1 <= number <= 254 or number in REPEATS_REFUSED:
                continue
            hex_number = hex_value(value)
            if hex_number:
                number_value, fits = hex_number
                if fits:
                    options.append((number, struct.pack("<I", number_value)))
            else:
                options.append((number, value.replace("$IP$", yiaddr, 1).encode()))
        return options

    def expected_header(self, request, yiaddr, ciaddr=None):
        """The first 240 bytes of the reply to `request`: op 2, yiaddr,
        siaddr the server identifier, the boot file over file, sname and
        file with their last bytes cleared, the magic cookie where the
        request's bytes 236-239 were all zero, everything else as received
        (bytes the request did not have read as zero)."""
        reply = bytearray(request[:OPTIONS_OFFSET].ljust(OPTIONS_OFFSET, b"\0"))
        reply[0] = 2
        if reply[HEADER_SIZE:OPTIONS_OFFSET] == bytes(4):
            reply[HEADER_SIZE:OPTIONS_OFFSET] = COOKIE
        if ciaddr is not None:
            reply[12:16] = ip(ciaddr)
        reply[16:20] = ip(yiaddr)
        reply[20:24] = ip(self.server_id(yiaddr))
        reply[107] = 0
        reply[235] = 0
        boot = self.BOOT_FILE.encode()[:127] + b"\0"
        reply[108:108 + len(boot)] = boot
        return bytes(reply)

    def expected_reply(self, request, yiaddr, reply_type, ciaddr=None):
        return (self.expected_header(request, yiaddr, ciaddr) +
                encode_options(self.expected_options(yiaddr, reply_type)) + b"\xff\0\0")

    def assert_bytes(self, got, expected, what="reply"):
        """Equal bytes, or a failure naming the first fields that differ."""
        if got == expected:
            return
        problems = []
        if len(got) != len(expected):
            problems.append("length %d, expected %d" % (len(got), len(expected)))
        for name, offset, width in FIELDS:
            a, b = got[offset:offset + width], expected[offset:offset + width]
            if a != b:
                problems.append("%s: %s, expected %s" % (name, a.hex(), b.hex()))
        a, b = got[OPTIONS_OFFSET:], expected[OPTIONS_OFFSET:]
        if a != b:
            at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            problems.append("options differ from offset %d:\n  got      %s\n  expected %s"
                            % (OPTIONS_OFFSET + at, a.hex(), b.hex()))
        self.fail("%s:\n%s" % (what, "\n".join(problems)))

    def check_reply(self, got, request, yiaddr, reply_type, ciaddr=None, to=BROADCAST):
        """The reply came from the server port of the server's address to
        `to` and holds exactly the bytes the rules give."""
        self.assertEqual(got.source, (self.subnet.address, 67), "reply source")
        self.assertEqual(got.destination, to, "reply destination")
        parsed = parse(got.data)
        self.assert_bytes(got.data, self.expected_reply(request, yiaddr, reply_type, ciaddr))
        return parsed

    def leases(self):
        return self.server.leases()

    def next_new_address(self):
        """The lowest pool address that no lease holds: what a new client
        that asks for nothing is given while the pool has room."""
        held = {address for _, address in self.leases()}
        first = struct.unpack("!I", ip(self.subnet.pool_start))[0]
        for n in range(self.subnet.pool_size):
            candidate = socket.inet_ntoa(struct.pack("!I", first + n))
            if candidate not in held:
                return candidate
        self.fail("the pool is full: %r" % sorted(held))

    def offer_and_ack(self, mac):
        """A plain discover and request; returns the acknowledged address."""
        offer = parse(self.exchange(self.discover(mac)).data)
        self.assertEqual(offer.message_type, OFFER)
        self.assertTrue(self.subnet.in_pool(offer.yiaddr), offer.yiaddr)
        ack = parse(self.exchange(self.request(mac, offer.yiaddr, self.server_id())).data)
        self.assertEqual((ack.message_type, ack.yiaddr), (ACK, offer.yiaddr))
        return offer.yiaddr

    def add_client_address(self, address):
        """Puts `address` on the client's interface until the test ends or
        the returned function is called."""
        cidr = "%s/%d" % (address, self.subnet.prefix)
        self.client_host.add_address(self.c_if, cidr)

        def remove():
            self.client_host.ip("addr", "del", cidr, "dev", self.c_if, check=False)
        self.addCleanup(remove)
        return remove


class DefaultSettingsTest(CraftedCase):
    """Pool 10.50.0.100-149, mask /24, router .254, DNS .53, lease 60
    minutes, no domain, no extra options, a boot file name that names no
    file, and fixed addresses.  The server has a second address,
    10.60.0.1/24, on the link, and a dotted host name of its own."""

    BOOT_FILE = "boot/pxelinux.0"
    HOST_NAME = "crafted-server.lab.test"
    SERVER_EXTRA_ADDRESSES = ("10.60.0.1/24",)
    FIXED_MAC = "02:F1:00:00:00:01"
    FIXED_ADDRESS = "10.50.0.60"
    FIXED = {FIXED_MAC: FIXED_ADDRESS,
             "02:F1:00:00:00:03": "10.60.0.7",     # on the server's second subnet
             "02:F1:00:00:00:04": "10.70.0.5"}     # on none of its subnets

    def test_bootp_request_without_cookie_gets_a_300_byte_reply(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        # chaddr's bytes after hlen, sname's tail and file's bytes after the
        # boot file's name come back as they were sent.
        chaddr = mac_bytes(mac) + bytes(range(0xA0, 0xAA))
        request = build(xid=self.new_xid(), hops=2, secs=0x1234, flags=0x8000,
                        chaddr=chaddr, file=b"client-file-name-that-is-longer".ljust(127, b"f") + b"F",
                        cookie=b"", end=False)
        self.assertEqual(len(request), 236)
        got = self.answered(request, [
            "Rcvd BootP Msg for IP 0.0.0.0, Mac %s" % mac,
            "BOOTP: proposed address %s" % expected_address])
        reply = self.check_reply(got, request, expected_address, OFFER)
        # The same, spelt out: the layout of a reply without boot file size,
        # domain or extra options.
        self.assertEqual(len(got.data), 300)
        self.assertEqual((reply.op, reply.yiaddr, reply.siaddr), (2, expected_address, "10.50.0.1"))
        self.assertEqual(got.data[236:240], COOKIE, "the cookie, so that the client finds the options")
        self.assertEqual(reply.file, b"boot/pxelinux.0\0" + request[108 + 16:235] + b"\0")
        self.assertEqual(got.data[240:], bytes([
            53, 1, 2,
            54, 4, 10, 50, 0, 1,
            1, 4, 255, 255, 255, 0,
            3, 4, 10, 50, 0, 254,
            6, 4, 10, 50, 0, 53,
            7, 4, 10, 50, 0, 1,
            44, 4, 10, 50, 0, 53,
            51, 4, 0, 0, 0x0E, 0x10,      # 3600 s
            58, 4, 0, 0, 0x07, 0x08,      # 1800 s
            59, 4, 0, 0, 0x07, 0x08,
            255, 0, 0]))

    def test_bootp_request_with_cookie_but_no_message_type(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.packet(mac, [(12, b"bootp-host")], ciaddr="10.50.0.20")
        got = self.answered(request, [
            "Rcvd BootP Msg for IP 10.50.0.20, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)

    def test_datagram_of_235_bytes_is_truncated(self):
        request = self.discover(self.new_mac(), cookie=b"", end=False)[:235]
        lines, _ = self.dropped(request)
        self.assertEqual(lines, ["Message truncated (length was 235)"])

    def test_datagram_of_1460_bytes_is_served(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.discover(mac, size=RECORD_SIZE)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)

    def test_datagram_longer_than_1460_bytes_is_a_receive_error(self):
        for size in (RECORD_SIZE + 1, 2000):
            with self.subTest(size=size):
                lines, _ = self.dropped(self.discover(self.new_mac(), size=size))
                self.assertEqual(lines, ["Recv error 90"])

    def test_junk_datagrams_do_not_hold_up_the_next_request(self):
        """Any host on the link may send datagrams that hold no request:
        each is logged and dropped, and the request after them is answered
        at once (a pause of 500 ms for each of these would cost 12.5 s)."""
        short = self.discover(self.new_mac(), cookie=b"", end=False)[:235]
        long = self.discover(self.new_mac(), size=2000)
        mark = self.mark()
        sent = time.monotonic()
        for data in [short] * 20 + [long] * 5:
            self.client.send(data)
        lines, reply = self.lines_until_sentinel(mark)
        self.assertEqual(lines, ["Message truncated (length was 235)"] * 20 +
                         ["Recv error 90"] * 5)
        self.assertLess(reply.at - sent, 1.0, "the sentinel waited for the junk")

    def test_a_burst_waits_in_the_receive_buffer(self):
        """Datagrams that arrive while the service is busy wait for it: 600
        of them sent while the server is stopped are all read once it goes
        on (the system's default buffer holds about 200 of these)."""
        with open("/proc/sys/net/core/rmem_max") as f:
            if int(f.read()) < 1 << 20:
                self.skipTest("this host caps receive buffers below 1 MiB")
        short = self.discover(self.new_mac(), cookie=b"", end=False)[:235]
        mark = self.mark()
        os.kill(self.server.proc.pid, signal.SIGSTOP)
        try:
            for _ in range(600):
                self.client.send(short)
            time.sleep(0.2)  # the link has delivered them
        finally:
            os.kill(self.server.proc.pid, signal.SIGCONT)
        lines, _ = self.lines_until_sentinel(mark)
        self.assertEqual(lines.count("Message truncated (length was 235)"), 600)

    def test_control_characters_of_a_server_name_are_logged_escaped(self):
        """A client's text in the log can neither start a line of its own
        nor pass for an escape."""
        forged = "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac 02:00:00:00:00:01"
        names = [(b"x\n" + forged.encode(), "x\\x0A" + forged),
                 (b"cr\rtab\tesc\x1b[2Jdel\x7f\x01",
                  "cr\\x0Dtab\\x09esc\\x1B[2Jdel\\x7F\\x01"),
                 (b"back\\slash\\x0A", "back\\\\slash\\\\x0A"),
                 (b"\x1f" * 63, "\\x1F" * 63)]
        for sname, logged in names:
            with self.subTest(sname=sname):
                lines, _ = self.dropped(self.discover(self.new_mac(), sname=sname))
                self.assertEqual(lines, ["Packet addressed to %s" % logged])

    def test_yiaddr_other_than_zero_or_all_ones_is_ignored(self):
        for yiaddr in ("10.0.0.9", "10.50.0.100", "0.0.0.1"):
            with self.subTest(yiaddr=yiaddr):
                lines, _ = self.dropped(self.discover(self.new_mac(), yiaddr=yiaddr))
                self.assertEqual(lines, [])

    def test_yiaddr_all_ones_is_served(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.discover(mac, yiaddr=BROADCAST)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)

    def test_boot_reply_on_the_server_port_is_not_processed(self):
        lines, _ = self.dropped(self.discover(self.new_mac(), op=2))
        self.assertEqual(len(lines), 1, lines)
        m = re.match(r"^(\d+) Request 2 not processed$", lines[0])
        self.assertTrue(m, lines[0])
        # The identifier is the service thread's: a thread of the server
        # other than its main thread.
        pid = self.server.proc.pid
        threads = os.listdir("/proc/%d/task" % pid)
        self.assertIn(m.group(1), threads)
        self.assertNotEqual(int(m.group(1)), pid)
        for op in (0, 3, 255):
            with self.subTest(op=op):
                lines, _ = self.dropped(self.discover(self.new_mac(), op=op))
                self.assertEqual(lines, ["%s Request %d not processed" % (m.group(1), op)])

    def test_server_name_of_another_host_is_refused(self):
        own = self.short_host_name()
        names = [(b"another-host", "another-host"),
                 (b"x" * 64, "x" * 63),        # its last byte is cleared
                 (self.HOST_NAME.encode(), self.HOST_NAME)]
        if own.upper() != own:
            names.append((own.upper().encode(), own.upper()))
        if own.lower() != own:
            names.append((own.lower().encode(), own.lower()))
        if socket.gethostname() != own:
            names.append((socket.gethostname().encode(), socket.gethostname()))
        for sname, logged in names:
            with self.subTest(sname=sname):
                lines, _ = self.dropped(self.discover(self.new_mac(), sname=sname))
                self.assertEqual(lines, ["Packet addressed to %s" % logged])

    def test_server_name_of_this_host_is_accepted(self):
        own = self.short_host_name().encode()
        for sname in (own, own + b"\0after the name", b"\0not a name"):
            with self.subTest(sname=sname):
                mac = self.new_mac()
                expected_address = self.next_new_address()
                request = self.discover(mac, sname=sname)
                got = self.answered(request, [
                    "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
                    "DHCP: proposed address %s" % expected_address])
                self.check_reply(got, request, expected_address, OFFER)

    def test_requested_free_silent_address_is_offered_after_two_probes(self):
        mac = self.new_mac()
        wanted = "10.50.0.130"
        self.assertNotIn(wanted, {a for _, a in self.leases()})
        request = self.discover(mac, [(50, ip(wanted))])
        started = time.monotonic()
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "Client requested address %s" % wanted,
            "DHCP: proposed address %s" % wanted])
        seconds = got.at - started
        self.check_reply(got, request, wanted, OFFER, ciaddr=wanted)
        self.assertGreaterEqual(seconds, 0.95, "two probes of 500 ms come first")
        self.assertLess(seconds, 4.0)

    def test_requested_address_that_answers_is_not_offered(self):
        mac = self.new_mac()
        busy = "10.50.0.140"
        self.add_client_address(busy)
        expected_address = self.next_new_address()
        request = self.discover(mac, [(50, ip(busy))])
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "Client requested address %s" % busy,
            "DHCP: proposed address %s" % expected_address])
        # The request came from the client's address, so the offer went to it.
        self.check_reply(got, request, expected_address, OFFER, ciaddr=busy, to=busy)
        self.assertNotIn(busy, {a for _, a in self.leases()})

    def test_requested_address_outside_the_pool_is_passed_over(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.discover(mac, [(50, ip("192.168.1.77"))])
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "Client requested address 192.168.1.77",
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER, ciaddr="192.168.1.77")

    def test_ciaddr_of_a_discover_is_its_requested_address(self):
        mac = self.new_mac()
        wanted = "10.50.0.135"
        self.assertNotIn(wanted, {a for _, a in self.leases()})
        request = self.discover(mac, ciaddr=wanted)
        started = time.monotonic()
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP %s, Mac %s" % (wanted, mac),
            "DHCP: proposed address %s" % wanted])
        self.check_reply(got, request, wanted, OFFER)
        self.assertGreaterEqual(got.at - started, 0.95, "two probes of 500 ms come first")

    def test_requested_address_held_by_another_client(self):
        first, second, third = self.new_mac(), self.new_mac(), self.new_mac()
        # Offered to the first client and not yet acknowledged: granted to
        # the second at once, and the first has lost it.
        held = parse(self.exchange(self.discover(first)).data).yiaddr
        request = self.discover(second, [(50, ip(held))])
        started = time.monotonic()
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % second,
            "Client requested address %s" % held,
            "Request for %s granted" % held,
            "DHCP: proposed address %s" % held])
        self.assertLess(got.at - started, 0.45, "a granted address is not probed")
        self.check_reply(got, request, held, OFFER, ciaddr=held)
        lines, _ = self.dropped(self.request(first, requested=held, server_id=self.server_id()))
        self.assertEqual(lines, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % first])
        # Acknowledged for the second client: the third gets a new address,
        # without a probe.
        acked = parse(self.exchange(self.request(second, requested=held)).data)
        self.assertEqual((acked.message_type, acked.yiaddr), (ACK, held))
        expected_address = self.next_new_address()
        request = self.discover(third, [(50, ip(held))])
        started = time.monotonic()
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % third,
            "Client requested address %s" % held,
            "DHCP: proposed address %s" % expected_address])
        self.assertLess(got.at - started, 0.45, "nothing to probe")
        self.check_reply(got, request, expected_address, OFFER, ciaddr=held)

    def test_short_hardware_address_is_not_answered(self):
        """A hardware address below six bytes would take a new lease with
        every discover, so discovers, BOOTP requests and requests from it
        are dropped."""
        mac = self.new_mac()
        held = {a for _, a in self.leases()}
        for hlen in (0, 1, 5):
            shown = mac_text(mac_bytes(mac)[:hlen])
            requests = (("discover", self.discover(mac, hlen=hlen), "DHCP Discover"),
                        ("bootp", build(xid=self.new_xid(), chaddr=mac_bytes(mac), hlen=hlen,
                                        cookie=b"", end=False), "BootP"),
                        ("request", self.request(mac, hlen=hlen), "DHCP Rqst"))
            for what, data, name in requests:
                with self.subTest(what, hlen=hlen):
                    lines, _ = self.dropped(data)
                    self.assertEqual(lines, [
                        "Rcvd %s Msg for IP 0.0.0.0, Mac %s" % (name, shown),
                        "Hardware address too short (length was %d)" % hlen])
        self.assertEqual({a for _, a in self.leases()}, held, "no lease was made")

    def test_short_hardware_address_never_reaches_another_clients_lease(self):
        """Length 0 compared no bytes and matched the first lease: the
        request was acknowledged with another client's address and the
        release cleared that lease, so that a third client was granted it."""
        holder, third = self.new_mac(), self.new_mac()
        stranger = "00:00:00:00:00:00"     # InfiniBand: htype 32, hlen 0, chaddr zero
        lease = self.offer_and_ack(holder)
        lines, _ = self.dropped(self.request(stranger, htype=32, hlen=0))
        self.assertEqual(lines, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac ",
                                 "Hardware address too short (length was 0)"])
        for kind, name in ((RELEASE, "DHCP release"), (DECLINE, "DHCP decline")):
            with self.subTest(name):
                lines, _ = self.dropped(self.packet(stranger, [(53, bytes([kind])), (50, ip(lease))],
                                                    htype=32, hlen=0))
                self.assertEqual(lines, ["Rcvd %s Msg for IP 0.0.0.0, Mac " % name])
        # The holder's lease is still acknowledged: nobody is granted it.
        expected_address = self.next_new_address()
        request = self.discover(third, [(50, ip(lease))])
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % third,
            "Client requested address %s" % lease,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER, ciaddr=lease)
        self.assertIn((holder.lower(), lease), self.leases())

    def test_request_naming_another_server(self):
        mac = self.new_mac()
        offer = parse(self.exchange(self.discover(mac)).data)
        lease = offer.yiaddr
        rcvd = "Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac

        lines, _ = self.dropped(self.request(mac, server_id="10.50.0.99"))
        self.assertEqual(lines, [rcvd, "Client requested address %s which was not "
                                       "allocated by quarvin" % lease])

        request = self.request(mac, requested=lease, server_id="10.50.0.99")
        got = self.answered(request, [rcvd, "Previously allocated address acked"])
        self.check_reply(got, request, lease, ACK)

        other = "10.50.0.148" if lease != "10.50.0.148" else "10.50.0.147"
        lines, _ = self.dropped(self.request(mac, requested=other))
        self.assertEqual(lines, [rcvd, "Client requested address %s which was not "
                                       "allocated by quarvin" % other])

    def test_request_acknowledged_without_requested_address(self):
        mac = self.new_mac()
        lease = parse(self.exchange(self.discover(mac)).data).yiaddr
        rcvd = "Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac
        for server_id in (self.server_id(), None):
            with self.subTest(server_id=server_id):
                request = self.request(mac, server_id=server_id)
                got = self.answered(request, [rcvd, "Previously allocated address acked"])
                self.check_reply(got, request, lease, ACK)
        self.assertIn((mac.lower(), lease), self.leases())

    def test_renewing_request_by_unicast_is_answered_by_unicast(self):
        mac = self.new_mac()
        lease = self.offer_and_ack(mac)
        self.add_client_address(lease)
        request = self.request(mac, ciaddr=lease)
        got = self.answered(request, [
            "Rcvd DHCP Rqst Msg for IP %s, Mac %s" % (lease, mac),
            "Previously allocated address acked"], to=self.server_id())
        self.check_reply(got, request, lease, ACK, to=lease)

    def test_request_without_lease_gets_no_reply(self):
        mac = self.new_mac()
        lines, _ = self.dropped(self.request(mac, requested="10.50.0.120"))
        self.assertEqual(lines, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac])

    def test_decline_gives_the_client_another_address(self):
        """A client declines an address that it found in use; offered the
        same again it would decline for ever."""
        mac, other = self.new_mac(), self.new_mac()
        lease = self.offer_and_ack(mac)
        rcvd = "Rcvd DHCP decline Msg for IP 0.0.0.0, Mac %s" % mac
        decline = self.packet(mac, [(53, bytes([DECLINE])), (54, ip(self.server_id()))])
        lines, _ = self.dropped(decline)
        self.assertEqual(lines, [rcvd], "a decline without option 50 changes nothing")
        self.assertIn((mac.lower(), lease), self.leases())

        decline = self.packet(mac, [(53, bytes([DECLINE])), (50, ip(lease)),
                                    (54, ip(self.server_id()))])
        lines, _ = self.dropped(decline)
        self.assertEqual(lines, [rcvd, "item destroyed"])
        self.assertIn(("00:00:00:00:00:00", lease), self.leases(),
                      "the declined address stays held, by no client")
        expected_address = self.next_new_address()
        request = self.discover(mac)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)
        # Nor is it granted to a client that asks for it.
        expected_address = self.next_new_address()
        request = self.discover(other, [(50, ip(lease))])
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % other,
            "Client requested address %s" % lease,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER, ciaddr=lease)

    def test_release_forgets_the_lease_until_the_client_returns(self):
        mac = self.new_mac()
        lease = self.offer_and_ack(mac)
        # A client releases from its address to the server's (a unicast from
        # 0.0.0.0 would not pass the server's kernel).
        remove = self.add_client_address(lease)
        release = self.packet(mac, [(53, bytes([RELEASE])), (54, ip(self.server_id()))],
                              ciaddr=lease)
        lines, _ = self.dropped(release, to=self.server_id())
        remove()
        self.assertEqual(lines, ["Rcvd DHCP release Msg for IP %s, Mac %s" % (lease, mac),
                                 "item %s released" % mac])
        self.assertIn((mac.lower(), lease), self.leases(), "a released lease stays listed")
        request = self.discover(mac)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % lease])
        self.check_reply(got, request, lease, OFFER)
        # A release from a client without a lease changes nothing.
        stranger = self.new_mac()
        lines, _ = self.dropped(self.packet(stranger, [(53, bytes([RELEASE]))]))
        self.assertEqual(lines, ["Rcvd DHCP release Msg for IP 0.0.0.0, Mac %s" % stranger])

    def test_message_type_as_the_server_reads_it(self):
        """Raw options areas: the type the server takes from each, and
        whether the proposal line names DHCP (cookie) or BOOTP."""
        def tail_at(offset, raw):
            # `raw` placed at `offset` of the record, pad bytes before it.
            return bytes(offset - OPTIONS_OFFSET) + raw

        cases = [
            ("pads before option 53", COOKIE, bytes([0, 0, 0, 53, 1, 1, 255]), DISCOVER),
            ("option 53 after the end option", COOKIE, bytes([255, 0, 53, 1, 1]), DISCOVER),
            ("option 53 with length 0", COOKIE, bytes([53, 0, 1, 255]), DISCOVER),
            ("option 53 holding 0", COOKIE, bytes([53, 1, 0, 255]), 0),
            ("no option 53", COOKIE, bytes([12, 3]) + b"abc" + bytes([255]), 0),
            ("another cookie", bytes([99, 130, 83, 98]), bytes([53, 1, 1, 255]), 0),
            ("option 53 ending on the last byte", COOKIE, tail_at(RECORD_SIZE - 3, bytes([53, 1, 1])),
             DISCOVER),
            ("option 53 running past the record", COOKIE, tail_at(RECORD_SIZE - 3, bytes([53, 2, 1])),
             0),
            ("first of two options 53", COOKIE, bytes([53, 1, 1, 53, 1, 3, 255]), DISCOVER),
        ]
        for what, cookie, raw, kind in cases:
            with self.subTest(what):
                mac = self.new_mac()
                expected_address = self.next_new_address()
                request = build(xid=self.new_xid(), chaddr=mac_bytes(mac), cookie=cookie,
                                end=False) + raw
                got = self.answered(request, [
                    "Rcvd %s Msg for IP 0.0.0.0, Mac %s" % (TYPE_NAMES[kind], mac),
                    "%s: proposed address %s" % ("DHCP" if cookie == COOKIE else "BOOTP",
                                                 expected_address)])
                self.check_reply(got, request, expected_address, OFFER)

    def test_message_types_that_get_no_reply(self):
        for kind, name in ((OFFER, "DHCP Offer"), (ACK, "DHCP Ack"), (NAK, "DHCP Nak"),
                           (INFORM, "DHCP inform"), (9, "Invalid Pkt"), (200, "Invalid Pkt"),
                           (255, "Invalid Pkt")):
            with self.subTest(type=kind):
                mac = self.new_mac()
                lines, _ = self.dropped(self.packet(mac, [(53, bytes([kind]))]))
                self.assertEqual(lines, ["Rcvd %s Msg for IP 0.0.0.0, Mac %s" % (name, mac)])

    def test_fixed_address(self):
        mac = self.FIXED_MAC
        static = "%s: statically assigned to address %s" % (mac, self.FIXED_ADDRESS)
        # A requested address plays no part for a client with a fixed one:
        # ciaddr stays as sent.
        request = self.discover(mac, [(50, ip("10.50.0.120"))])
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac, static])
        self.check_reply(got, request, self.FIXED_ADDRESS, OFFER)
        # Its request is acknowledged whatever it names, with no line.
        request = self.request(mac, requested="10.50.0.121", server_id="10.50.0.99")
        got = self.answered(request, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac])
        self.check_reply(got, request, self.FIXED_ADDRESS, ACK)
        # A BOOTP request from it as well.
        request = build(xid=self.new_xid(), chaddr=mac_bytes(mac), cookie=b"", end=False)
        got = self.answered(request, ["Rcvd BootP Msg for IP 0.0.0.0, Mac %s" % mac, static])
        self.check_reply(got, request, self.FIXED_ADDRESS, OFFER)
        # IEEE 802 hardware type too.
        request = self.discover(mac, htype=6)
        got = self.answered(request, ["Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
                                      static])
        self.check_reply(got, request, self.FIXED_ADDRESS, OFFER)
        leases = self.leases()
        self.assertNotIn(mac.lower(), {m for m, _ in leases})
        self.assertNotIn(self.FIXED_ADDRESS, {a for _, a in leases})

    def test_server_identifier_is_the_address_on_the_clients_subnet(self):
        for mac, address, server in (("02:F1:00:00:00:03", "10.60.0.7", "10.60.0.1"),
                                     ("02:F1:00:00:00:04", "10.70.0.5", "10.50.0.1"),
                                     (self.FIXED_MAC, self.FIXED_ADDRESS, "10.50.0.1")):
            with self.subTest(address=address):
                request = self.discover(mac)
                got = self.answered(request, [
                    "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
                    "%s: statically assigned to address %s" % (mac, address)])
                offer = self.check_reply(got, request, address, OFFER)
                self.assertEqual((offer.siaddr, offer.address_option(54), offer.address_option(7)),
                                 (server, server, server))
        # The second address names this server as well.
        mac = self.new_mac()
        lease = parse(self.exchange(self.discover(mac)).data).yiaddr
        request = self.request(mac, server_id="10.60.0.1")
        got = self.answered(request, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac,
                                      "Previously allocated address acked"])
        self.check_reply(got, request, lease, ACK)

    def test_fixed_address_needs_ethernet_type_and_six_byte_address(self):
        mac = self.FIXED_MAC
        expected_address = self.next_new_address()
        request = self.discover(mac, htype=2)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)
        # hlen 16: no fixed address either; its 16 bytes (the six and ten
        # zeros) are those of the lease just made, which it gets again.
        request = self.discover(mac, hlen=16)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac_text(mac_bytes(mac) + bytes(10)),
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)
        self.assertIn((mac.lower(), expected_address), self.leases())


class BootFileForEachClientTest(CraftedCase):
    """A BIOS, an x64 UEFI and an iPXE client are each told the file of
    their own setting; a client that names no architecture, BootFile."""

    BOOT_FILE = "default.0"
    EXTRA_LINES = ("BootFileBios=undionly.kpxe", "BootFileUefi=ipxe.efi",
                   "BootFileIpxe=boot.ipxe")

    def test_each_kind_of_client_gets_its_file(self):
        cases = [
            ("BIOS", [(93, b"\x00\x00"), (60, b"PXEClient:Arch:00000:UNDI:002001")],
             "undionly.kpxe"),
            ("x64 UEFI", [(93, b"\x00\x07"), (60, b"PXEClient:Arch:00007:UNDI:003016")],
             "ipxe.efi"),
            ("iPXE on BIOS", [(93, b"\x00\x00"), (77, b"iPXE"), (175, b"\xb1\x01\x01")],
             "boot.ipxe"),
            ("no architecture", [], "default.0"),
        ]
        for what, options, file in cases:
            with self.subTest(what):
                reply = parse(self.exchange(self.discover(self.new_mac(), options)).data)
                self.assertEqual(reply.message_type, OFFER)
                self.assertEqual(reply.text("file"), file)


class HttpBootClientTest(CraftedCase):
    """A UEFI HTTP boot client (option 60 "HTTPClient...", option 93 = 16)
    takes only an offer that carries option 60 "HTTPClient" and a URL as
    its file: HttpBootFile, a name under the root, told as the URL of this
    host's HTTP server; a PXE client of the same machine is not."""

    BOOT_FILE = "default.0"
    EXTRA_LINES = ("HttpBootFile=efi/boot x64.efi", "HttpPort=8080",
                   "BootFileUefi=ipxe.efi")

    def test_an_http_boot_client_is_told_a_url_and_httpclient(self):
        cases = [
            ("HTTP boot", [(93, b"\x00\x10"), (60, b"HTTPClient:Arch:00016:UNDI:003001")],
             "http://%s:8080/efi/boot%%20x64.efi", b"HTTPClient"),
            ("PXE", [(93, b"\x00\x07"), (60, b"PXEClient:Arch:00007:UNDI:003016")],
             "ipxe.efi", None),
        ]
        for what, options, file, vendor_class in cases:
            with self.subTest(what):
                reply = parse(self.exchange(self.discover(self.new_mac(), options)).data)
                self.assertEqual(reply.message_type, OFFER)
                if "%s" in file:
                    file = file % self.server_id(reply.yiaddr)
                self.assertEqual(reply.text("file"), file)
                self.assertEqual(reply.option(60), vendor_class)


class FixedAddressInPoolTest(CraftedCase):
    """A fixed address that is the pool's first: the fixed client and the
    next dynamic client were both given it."""

    POOL_SIZE = 5
    FIXED_MAC = "02:F1:00:00:00:10"
    FIXED_ADDRESS = "10.50.0.100"
    FIXED = {FIXED_MAC: FIXED_ADDRESS}

    def test_no_other_client_gets_the_fixed_address(self):
        request = self.discover(self.FIXED_MAC)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % self.FIXED_MAC,
            "%s: statically assigned to address %s" % (self.FIXED_MAC, self.FIXED_ADDRESS)])
        self.check_reply(got, request, self.FIXED_ADDRESS, OFFER)

        first, second = self.new_mac(), self.new_mac()
        request = self.discover(first)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % first,
            "DHCP: proposed address 10.50.0.101"])
        self.check_reply(got, request, "10.50.0.101", OFFER)
        # Asked for by option 50 (silent on the link as it is): not given.
        request = self.discover(second, [(50, ip(self.FIXED_ADDRESS))])
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % second,
            "Client requested address %s" % self.FIXED_ADDRESS,
            "DHCP: proposed address 10.50.0.102"])
        self.check_reply(got, request, "10.50.0.102", OFFER, ciaddr=self.FIXED_ADDRESS)
        self.assertNotIn(self.FIXED_ADDRESS, {a for _, a in self.leases()})


class FixedAddressOverLeaseTest(CraftedCase):
    """A fixed address added to the settings file while the server runs,
    on the address of another client's acknowledged lease: that client's
    renewals were acknowledged for ever, two clients on one address."""

    FIXED_LATER_MAC = "02:00:00:00:00:0B"

    def expected_nak(self, request):
        """A nak to `request`: its header with op 2, ciaddr, yiaddr and
        siaddr zero and no server name or file, then option 53 = 6, option
        54 = the server, and the end mark."""
        reply = bytearray(request[:OPTIONS_OFFSET])
        reply[0] = 2
        reply[12:24] = bytes(12)          # ciaddr, yiaddr, siaddr
        reply[44:HEADER_SIZE] = bytes(HEADER_SIZE - 44)   # sname, file
        return bytes(reply) + bytes([53, 1, 6, 54, 4]) + ip(self.server_id()) + b"\xff\0\0"

    def test_the_holder_gets_a_nak_and_starts_over(self):
        holder, fixed = self.new_mac(), self.FIXED_LATER_MAC
        lease = self.offer_and_ack(holder)
        noticed = "Fixed address %s of %s is leased to %s, which gets a nak at its next request" % (
            lease, fixed, holder)
        mark = self.mark()
        self.server.rewrite(dataclasses.replace(
            self.settings, fixed={**self.settings.fixed, fixed: lease}))
        # The next request reads the file again and finds the lease.
        request = self.discover(fixed)
        got = self.exchange(request)
        self.check_reply(got, request, lease, OFFER)
        static = "%s: statically assigned to address %s" % (fixed, lease)
        self.server.proc.wait_for("^%s$" % re.escape(static), timeout=REPLY_TIMEOUT, after=mark)
        self.assertEqual(self.log_since(mark), [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % fixed, noticed, static])
        request = self.request(fixed, requested=lease, server_id=self.server_id())
        got = self.answered(request, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % fixed])
        self.check_reply(got, request, lease, ACK)

        # The holder renews from its address: a nak, by broadcast.
        remove = self.add_client_address(lease)
        request = self.request(holder, ciaddr=lease)
        got = self.answered(request, [
            "Rcvd DHCP Rqst Msg for IP %s, Mac %s" % (lease, holder),
            "Previously allocated address %s is another client's fixed address: "
            "nak sent" % lease], to=self.server_id())
        self.assertEqual(got.source, (self.subnet.address, 67), "reply source")
        self.assertEqual(got.destination, BROADCAST, "reply destination")
        self.assert_bytes(got.data, self.expected_nak(request), "nak")
        nak = parse(got.data)
        self.assertEqual((nak.op, nak.message_type, nak.yiaddr, nak.codes()),
                         (2, NAK, "0.0.0.0", [53, 54]))
        remove()

        # It starts over, and is not offered the fixed address.
        self.assertNotIn(holder.lower(), {m for m, _ in self.leases()})
        expected_address = self.next_new_address()
        self.assertNotEqual(expected_address, lease)
        request = self.discover(holder)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % holder,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)
        self.assertEqual(self.server.proc.lines().count(noticed), 1,
                         "the fixed address over the lease is told once")


class AllZeroHardwareAddressTest(CraftedCase):
    """A hardware address of zero bytes alone is what an entry that no
    client holds keeps: such a client's lease was never found, so each of
    its discovers took a new address, and six filled a pool of five."""

    POOL_SIZE = 5

    def test_discovers_are_not_answered_and_the_pool_stays(self):
        for hlen in (6, 16):
            for n in range(self.POOL_SIZE + 1):
                with self.subTest(hlen=hlen, discover=n):
                    lines, _ = self.dropped(self.discover("00:00:00:00:00:00", hlen=hlen))
                    self.assertEqual(lines, [
                        "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac_text(bytes(hlen)),
                        "Hardware address all zero"])
        self.assertEqual(self.leases(), [])
        self.assertEqual(self.offer_and_ack(self.new_mac()), self.subnet.pool_start)


class PoolSizeZeroTest(CraftedCase):
    """No pool: only clients with a fixed address are answered."""

    POOL_SIZE = 0
    DOMAIN = "zero.lab.test"
    FIXED_MAC = "02:F1:00:00:00:02"
    FIXED_ADDRESS = "10.50.0.70"
    FIXED = {FIXED_MAC: FIXED_ADDRESS}

    def test_client_without_fixed_address_is_dropped_silently(self):
        mac = self.new_mac()
        requests = {
            "discover": self.discover(mac),
            "discover with option 50": self.discover(mac, [(50, ip("10.50.0.100"))]),
            "request": self.request(mac, requested="10.50.0.100"),
            "bootp": build(xid=self.new_xid(), chaddr=mac_bytes(mac), cookie=b"", end=False),
            "fixed client with hlen 16": self.discover(self.FIXED_MAC, hlen=16),
            "boot reply": self.discover(mac, op=2),
            "another server's name": self.discover(mac, sname=b"another-host"),
        }
        for what, data in requests.items():
            with self.subTest(what):
                lines, _ = self.dropped(data)
                self.assertEqual(lines, [])

    def test_clients_without_fixed_address_do_not_hold_up_the_fixed_client(self):
        mark = self.mark()
        sent = time.monotonic()
        for _ in range(20):
            self.client.send(self.discover(self.new_mac()))
        lines, reply = self.lines_until_sentinel(mark)
        self.assertEqual(lines, [])
        self.assertLess(reply.at - sent, 1.0, "the fixed client waited for the others")

    def test_client_with_fixed_address_is_served(self):
        mac = self.FIXED_MAC
        request = self.discover(mac)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "%s: statically assigned to address %s" % (mac, self.FIXED_ADDRESS)])
        self.check_reply(got, request, self.FIXED_ADDRESS, OFFER)
        request = self.request(mac, requested=self.FIXED_ADDRESS, server_id=self.server_id())
        got = self.answered(request, ["Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac])
        self.check_reply(got, request, self.FIXED_ADDRESS, ACK)
        self.assertEqual(self.leases(), [])


class ServerAddressChangeTest(CraftedCase):
    """An address added to the server's link while it runs, and taken away
    again: the server identifier follows, and a request naming the address
    is acknowledged while the server has it."""

    FIXED_MAC = "02:F1:00:00:00:05"
    FIXED_ADDRESS = "10.80.0.9"      # on the subnet of the address added
    FIXED = {FIXED_MAC: FIXED_ADDRESS}
    ADDED = "10.80.0.1"

    def server_identifier_of_fixed_client(self):
        return parse(self.exchange(self.discover(self.FIXED_MAC)).data).address_option(54)

    def test_server_identifier_follows_the_servers_addresses(self):
        mac = self.new_mac()
        lease = parse(self.exchange(self.discover(mac)).data).yiaddr
        rcvd = "Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac
        refused = [rcvd, "Client requested address %s which was not allocated by quarvin" % lease]
        self.assertEqual(self.server_identifier_of_fixed_client(), self.subnet.address)
        lines, _ = self.dropped(self.request(mac, server_id=self.ADDED))
        self.assertEqual(lines, refused, "the address is not the server's yet")

        cidr = "%s/24" % self.ADDED
        self.server_host.add_address(self.subnet.iface, cidr)
        self.assertEqual(self.server_identifier_of_fixed_client(), self.ADDED)
        request = self.request(mac, server_id=self.ADDED)
        got = self.answered(request, [rcvd, "Previously allocated address acked"])
        self.assertEqual(parse(got.data).message_type, ACK)

        self.server_host.ip("addr", "del", cidr, "dev", self.subnet.iface)
        self.assertEqual(self.server_identifier_of_fixed_client(), self.subnet.address)
        lines, _ = self.dropped(self.request(mac, server_id=self.ADDED))
        self.assertEqual(lines, refused, "the address is no longer the server's")


class ExtraOptionsTest(CraftedCase):
    """A boot file of 1024 bytes, a domain, a lease of 5 minutes and the
    extra option slots filled with every kind of value."""

    DOMAIN = "lab.test"
    LEASE_MINUTES = 5
    BOOT_FILE = "boot.img"
    BOOT_FILE_SIZE = 1024
    EXTRA_OPTIONS = (
        (66, "0x102"),               # 66, 4, 2, 1, 0, 0
        (0, "skipped"),              # number 0: no option
        (67, "pxe-$IP$-x"),          # the client's address put in
        (200, ""),                   # code, length 0
        (201, "a$IP$b$IP$c"),        # only the first mark replaced
        (465, "no code"),            # not a code: left out
        (150, "0xC0FFEEtail"),       # a number as far as the digits go
        (68, "0x1FFFFFFFF"),         # more than 32 bits: left out
        (12, "plain text"),
        (53, "0x05"),                # the message type's code: left out
    )

    def test_offer_and_ack_carry_the_extra_options(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.discover(mac)
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        offer = self.check_reply(got, request, expected_address, OFFER)
        # Spelt out for the rules that the expected reply encodes.
        self.assertIn(bytes([66, 4, 2, 1, 0, 0]), got.data[OPTIONS_OFFSET:])
        self.assertEqual(offer.option(67), ("pxe-%s-x" % expected_address).encode())
        self.assertEqual(offer.option(201), ("a%sb$IP$c" % expected_address).encode())
        self.assertEqual(offer.option(200), b"")
        self.assertIsNone(offer.option(465 & 0xFF))
        self.assertIsNone(offer.option(68))
        self.assertEqual(offer.option(150), bytes([0xEE, 0xFF, 0xC0, 0]))
        self.assertEqual(offer.option(13), bytes([0, 3]))
        self.assertEqual(offer.option(51), struct.pack("!I", 300))
        self.assertEqual(offer.option(58), struct.pack("!I", 120))
        self.assertEqual(offer.option(59), struct.pack("!I", 120))
        self.assertEqual(offer.codes(), [53, 54, 1, 3, 6, 7, 44, 51, 58, 59, 13, 15,
                                         66, 67, 200, 201, 150, 12])

        request = self.request(mac, requested=expected_address, server_id=self.server_id())
        got = self.answered(request, [
            "Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac,
            "Previously allocated address acked"])
        self.check_reply(got, request, expected_address, ACK)

    def test_server_name_of_this_machine_is_accepted(self):
        # This server has the machine's host name.
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.discover(mac, sname=socket.gethostname().split(".", 1)[0][:63].encode())
        got = self.answered(request, [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
            "DHCP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)

    def test_bootp_reply_carries_the_extra_options(self):
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = build(xid=self.new_xid(), chaddr=mac_bytes(mac), cookie=b"", end=False)
        got = self.answered(request, [
            "Rcvd BootP Msg for IP 0.0.0.0, Mac %s" % mac,
            "BOOTP: proposed address %s" % expected_address])
        self.check_reply(got, request, expected_address, OFFER)


class OverflowTest(CraftedCase):
    """A domain name of 127 characters and ten extra options of up to 134
    characters each: more than the 1460-byte record holds."""

    DOMAIN = "d" * 118 + ".lab.test"
    LEASE_MINUTES = 1
    BOOT_FILE = "b.img"
    BOOT_FILE_SIZE = 511
    EXTRA_OPTIONS = tuple(
        (224 + n, ("$IP$" + chr(ord("a") + n) * 123) if n % 3 == 0 else chr(ord("a") + n) * 127)
        for n in range(10))

    def check_overflowed_reply(self, got, request, yiaddr, reply_type):
        data = got.data
        self.assertLessEqual(len(data), RECORD_SIZE)
        reply = parse(data)          # every option lies wholly in the reply
        self.assertEqual(data[reply.end_offset:], b"\xff\0\0", "the reply ends with 255, 0, 0")
        self.assertEqual(data[:OPTIONS_OFFSET], self.expected_header(request, yiaddr))
        full = self.expected_options(yiaddr, reply_type)
        got_options = [(code, value) for _, code, value in reply.options]
        # The options that fit whole before the end mark.
        room, fit = RECORD_SIZE - OPTIONS_OFFSET - 3, 0
        for code, value in full:
            if 2 + len(value) > room:
                break
            room -= 2 + len(value)
            fit += 1
        self.assertLess(fit, len(full), "these settings should not fit")
        whole = 0
        while whole < len(got_options) and whole < len(full) and got_options[whole] == full[whole]:
            whole += 1
        self.assertGreaterEqual(whole, fit, "options that fit were left out:\n%r" % got_options)
        rest = got_options[whole:]
        # At most one more, the next option cut short.
        self.assertLessEqual(len(rest), 1, "options beyond those configured: %r" % rest)
        if rest:
            code, value = rest[0]
            self.assertEqual(code, full[whole][0])
            self.assertTrue(full[whole][1].startswith(value), "a cut option holds another text")
        return reply

    def test_reply_stays_in_the_record(self):
        for n in range(3):
            with self.subTest(client=n):
                mac = self.new_mac()
                expected_address = self.next_new_address()
                request = self.discover(mac)
                got = self.answered(request, [
                    "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
                    "DHCP: proposed address %s" % expected_address])
                offer = self.check_overflowed_reply(got, request, expected_address, OFFER)
                self.assertEqual(offer.option(13), bytes([0, 1]), "511 bytes are one block")
                self.assertEqual(offer.option(15), self.DOMAIN.encode())
                self.assertEqual(offer.option(58), struct.pack("!I", 30),
                                 "a one-minute lease renews after half its seconds")
                request = self.request(mac, requested=expected_address)
                got = self.answered(request, [
                    "Rcvd DHCP Rqst Msg for IP 0.0.0.0, Mac %s" % mac,
                    "Previously allocated address acked"])
                self.check_overflowed_reply(got, request, expected_address, ACK)
        # A request that fills the record itself, answered in the same record.
        mac = self.new_mac()
        expected_address = self.next_new_address()
        request = self.discover(mac, [(12, b"h" * 255)] * 4, size=RECORD_SIZE)
        got = self.exchange(request)
        self.check_overflowed_reply(got, request, expected_address, OFFER)


if __name__ == "__main__":
    unittest.main()
