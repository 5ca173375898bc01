"""The proxy mode (ProxyDhcp=1) against the console host.

One link, the server at 10.50.0.1/24 as in test_crafted, whose settings
ask for the proxy mode and hold a pool that does not read: hand-made PXE
and HTTP boot requests to port 67 and to port 4011, each reply checked
byte by byte; every other message left to the other server with its
line; busybox udhcpc and ISC dhclient beside it, which get nothing; no
lease and no lease file; the start's lines, --check, and a start that
finds port 4011 taken.

The sentinel of test_crafted is a boot client's discover here (the proxy
mode serves no fixed address), and for port 4011, which a thread of its
own serves, a boot client's request to that port.
"""

import dataclasses
import os
import re
import struct
import time
import unittest

import netlab
from labcase import Dhclient, Udhcpc, have, link_subnet
from bootp_packets import OPTIONS_OFFSET, build, encode_options, ip, mac_bytes
from test_crafted import (ACK, DECLINE, INFORM, OFFER, RELEASE, REQUEST, REPLY_TIMEOUT, TYPE_NAMES,
                          CraftedCase, CraftedPelmora, LinkClient, setUpModule)

__all__ = ["setUpModule"]

BOOT_SERVER_PORT = 4011
BIOS = [(93, b"\x00\x00"), (60, b"PXEClient:Arch:00000:UNDI:002001")]
UEFI = [(93, b"\x00\x07"), (60, b"PXEClient:Arch:00007:UNDI:003016")]
HTTP = [(93, b"\x00\x10"), (60, b"HTTPClient:Arch:00016:UNDI:003001")]
IPXE = BIOS + [(77, b"iPXE"), (175, b"\xb1\x01\x01")]
MACHINE_ID = (97, b"\x00" + bytes(range(1, 17)))
PLAIN = [(55, b"\x01\x03\x06")]
# The PXE vendor options: discovery control 8, boot the offer's file.
PXE_OPTIONS = (43, b"\x06\x01\x08\xff")
DEFAULT_FILE_SIZE = 1024     # option 13: 3 blocks of 512


@dataclasses.dataclass
class ProxySettings:
    """A settings file as written; the boot file BootFile names is made
    beside the program with DEFAULT_FILE_SIZE bytes."""
    subnet: object
    lines: tuple
    boot_file: str = "default.0"
    boot_file_size: int = DEFAULT_FILE_SIZE

    def ini_text(self):
        return "\n".join(("[DHCP]",) + self.lines) + "\n"


def proxy_lines(iface, *more):
    """The proxy mode on `iface` with a boot file for each kind of client
    tested, and a pool that would stop any other start."""
    return ("ProxyDhcp=1", "IP_Pool=192.168.1.300", "PoolSize=abc", "Mask=255.255.255.",
            "BootFile=default.0", "BootFileUefi=ipxe.efi", "BootFileIpxe=boot.ipxe",
            "Interfaces=%s" % iface) + more


def expected_proxy_reply(request, reply_type, server, boot_class, file, file_size=None,
                         machine_id=None):
    """op 2, no address, siaddr the server, the boot file over file,
    everything else of the header as sent; then the message type, the
    server identifier, the class, the machine identifier sent, the PXE
    options, the boot file's size when there is one, the end, and zeros up
    to 300 bytes."""
    reply = bytearray(request[:OPTIONS_OFFSET])
    reply[0] = 2
    reply[16:20] = bytes(4)
    reply[20:24] = ip(server)
    boot = file.encode() + b"\0"
    reply[108:108 + len(boot)] = boot
    options = [(53, bytes([reply_type])), (54, ip(server)), (60, boot_class.encode())]
    if machine_id is not None:
        options.append((97, machine_id))
    options.append(PXE_OPTIONS)
    if file_size is not None:
        options.append((13, struct.pack("!H", file_size // 512 + 1)))
    return (bytes(reply) + encode_options(options) + b"\xff").ljust(300, b"\0")


class ProxyModeTest(CraftedCase):
    """One server run in the proxy mode."""

    SENTINEL_MAC = "02:5E:00:00:00:FE"
    # What the other server gave the client, on its interface while a test
    # asks port 4011: a discover from it would come from that address.
    CLIENT_ADDRESS = "10.50.0.77"

    @classmethod
    def setUpClass(cls):
        cls.lab = netlab.Lab()
        try:
            cls.server_host = cls.lab.host("server")
            cls.client_host = cls.lab.host("client")
            s_if, cls.c_if = cls.lab.link(cls.server_host, cls.client_host)
            cls.subnet = link_subnet(s_if, 0)
            cls.server_host.add_address(s_if, cls.subnet.cidr)
            # A UEFI HTTP boot client is told a name under the root as a URL.
            cls.settings = ProxySettings(cls.subnet, proxy_lines(s_if, "HttpBootFile=efi/boot.efi",
                                                                 "HttpPort=8080"))
            cls.server = CraftedPelmora(os.environ["PELMORA_BIN"])
            cls.server.start(cls.lab, cls.server_host, cls.settings)
            cls.client = LinkClient(cls.client_host, cls.c_if)
            # A client that asks port 4011 from port 4011, as some ROMs do.
            cls.client_4011 = LinkClient(cls.client_host, cls.c_if, port=BOOT_SERVER_PORT)
        except BaseException:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.client_4011.close()
        finally:
            super().tearDownClass()

    # ---- the sentinels

    def sentinel(self):
        data = self.discover(self.SENTINEL_MAC, BIOS)
        return data, self.exchange(data)

    def sentinel_last_line(self):
        return "^%s$" % re.escape(self.answer_line("offered", "default.0", "BootFile",
                                                   self.SENTINEL_MAC, "PXEClient"))

    def boot_server_request(self, mac, options, **fields):
        fields.setdefault("ciaddr", self.CLIENT_ADDRESS)
        return self.packet(mac, [(53, bytes([REQUEST]))] + list(options), **fields)

    def exchange_4011(self, data, client=None):
        client = client or self.client
        client.send(data, self.subnet.address, BOOT_SERVER_PORT)
        got = client.wait(self.xid_of(data), REPLY_TIMEOUT)
        if got is None:
            self.fail("no reply on port 4011 to xid %08x\n%s"
                      % (self.xid_of(data), self.server.proc.tail()))
        return got

    def mark_4011(self):
        """The number of log lines once every line of what was sent to port
        4011 before is in: a boot client's request there is answered, and
        its lines come after theirs."""
        before = self.server.proc.line_count()
        self.exchange_4011(self.boot_server_request(self.SENTINEL_MAC, BIOS))
        last = "^%s$" % re.escape(self.answer_line("acked on port 4011", "default.0", "BootFile",
                                                   self.SENTINEL_MAC, "PXEClient"))
        self.server.proc.wait_for(last, timeout=REPLY_TIMEOUT, after=before)
        return self.server.proc.line_count()

    def lines_of_4011(self, data):
        """Sends `data` to port 4011 and returns the log lines it caused."""
        mark = self.mark_4011()
        self.client.send(data, self.subnet.address, BOOT_SERVER_PORT)
        self.mark_4011()
        lines = self.log_since(mark)
        first = "Rcvd DHCP Rqst Msg for IP %s, Mac %s" % (self.CLIENT_ADDRESS, self.SENTINEL_MAC)
        return lines[:lines.index(first)]

    # ---- what the rules give

    def answer_line(self, what, file, setting, mac, boot_class):
        return 'Proxy DHCP: %s boot file "%s" (%s) to %s, %s, server %s' % (
            what, file, setting, mac, boot_class, self.subnet.address)

    def left_line(self, type_name, mac, why, ciaddr="0.0.0.0"):
        return "Proxy DHCP: %s Msg for IP %s, Mac %s left to the other server: %s" % (
            type_name, ciaddr, mac, why)

    def expected_proxy_reply(self, request, reply_type, boot_class, file, machine_id=None):
        size = DEFAULT_FILE_SIZE if file == self.settings.boot_file else None
        return expected_proxy_reply(request, reply_type, self.subnet.address, boot_class, file,
                                    size, machine_id)

    # ---- the tests

    def test_a_boot_clients_discover_is_offered_its_boot_file(self):
        cases = [  # what, options, class, file, setting, machine identifier
            ("BIOS PXE", BIOS, "PXEClient", "default.0", "BootFile", None),
            ("x64 UEFI PXE, with a machine identifier", UEFI + [MACHINE_ID], "PXEClient",
             "ipxe.efi", "BootFileUefi", MACHINE_ID[1]),
            ("iPXE", IPXE, "PXEClient", "boot.ipxe", "BootFileIpxe", None),
            ("UEFI HTTP boot", HTTP, "HTTPClient", "http://%s:8080/efi/boot.efi", "HttpBootFile",
             None),
        ]
        for what, options, boot_class, file, setting, machine_id in cases:
            file = file.replace("%s", self.subnet.address)
            with self.subTest(what):
                mac = self.new_mac()
                request = self.discover(mac, options)
                got = self.answered(request, [
                    "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac,
                    self.answer_line("offered", file, setting, mac, boot_class)])
                self.assertEqual(got.source, (self.subnet.address, 67))
                self.assertEqual(got.destination, "255.255.255.255",
                                 "a client with no address hears the offer by broadcast")
                self.assert_bytes(got.data, self.expected_proxy_reply(
                    request, OFFER, boot_class, file, machine_id))

    def test_a_boot_clients_request_on_port_4011_is_acked(self):
        cases = [  # what, its client socket's port, options, class, file, machine identifier
            ("BIOS PXE from port 68", 68, BIOS, "PXEClient", "default.0", None),
            ("x64 UEFI PXE from port 4011", BOOT_SERVER_PORT, UEFI + [MACHINE_ID], "PXEClient",
             "ipxe.efi", MACHINE_ID[1]),
            ("UEFI HTTP boot", 68, HTTP, "HTTPClient", "http://%s:8080/efi/boot.efi", None),
        ]
        self.add_client_address(self.CLIENT_ADDRESS)
        for what, port, options, boot_class, file, machine_id in cases:
            file = file.replace("%s", self.subnet.address)
            with self.subTest(what):
                client = self.client_4011 if port == BOOT_SERVER_PORT else self.client
                request = self.boot_server_request(self.new_mac(), options)
                got = self.exchange_4011(request, client)
                self.assertEqual(got.source, (self.subnet.address, BOOT_SERVER_PORT))
                self.assertEqual(got.destination, self.CLIENT_ADDRESS,
                                 "the answer goes back to the address it came from")
                self.assert_bytes(got.data, self.expected_proxy_reply(
                    request, ACK, boot_class, file, machine_id))

    def test_every_other_message_on_port_67_is_left_to_the_other_server(self):
        mac = self.new_mac()
        cases = [  # what, request, type name, ciaddr, why
            ("a plain discover", self.discover(mac, PLAIN), "DHCP Discover", "0.0.0.0",
             "not a PXE or HTTP boot client"),
            ("a discover of another class", self.discover(mac, [(60, b"MSFT 5.0")]),
             "DHCP Discover", "0.0.0.0", "not a PXE or HTTP boot client"),
            ("a class cut short", self.discover(mac, [(60, b"PXEClien")]), "DHCP Discover",
             "0.0.0.0", "not a PXE or HTTP boot client"),
            ("a BOOTP request", build(xid=self.new_xid(), chaddr=mac_bytes(mac), cookie=b"",
                                      end=False), "BootP", "0.0.0.0",
             "not a PXE or HTTP boot client"),
            ("a boot reply", self.discover(mac, BIOS, op=2), "DHCP Discover", "0.0.0.0",
             "not a boot request"),
        ] + [
            ("a boot client's %s" % TYPE_NAMES[kind],
             self.packet(mac, [(53, bytes([kind])), (54, ip("10.50.0.2"))] + BIOS,
                         ciaddr=self.CLIENT_ADDRESS),
             TYPE_NAMES[kind], self.CLIENT_ADDRESS, "only a discover is answered on port 67")
            for kind in (REQUEST, DECLINE, RELEASE, INFORM)
        ]
        for what, request, type_name, ciaddr, why in cases:
            with self.subTest(what):
                lines, _ = self.dropped(request)
                self.assertEqual(lines, [self.left_line(type_name, mac, why, ciaddr)])

    def test_every_other_message_on_port_4011_is_left_to_the_other_server(self):
        self.add_client_address(self.CLIENT_ADDRESS)
        mac = self.new_mac()
        cases = [  # what, request, type name, why
            ("a plain request", self.boot_server_request(mac, PLAIN), "DHCP Rqst",
             "not a PXE or HTTP boot client"),
            ("a boot client's discover", self.discover(mac, BIOS, ciaddr=self.CLIENT_ADDRESS),
             "DHCP Discover", "only a request is answered on port 4011"),
            ("a boot client's inform",
             self.packet(mac, [(53, bytes([INFORM]))] + BIOS, ciaddr=self.CLIENT_ADDRESS),
             "DHCP inform", "only a request is answered on port 4011"),
        ]
        for what, request, type_name, why in cases:
            with self.subTest(what):
                self.assertEqual(self.lines_of_4011(request),
                                 [self.left_line(type_name, mac, why, self.CLIENT_ADDRESS)])
                self.assertEqual(self.client.for_xid(self.xid_of(request)), [])
        with self.subTest("a datagram shorter than a header"):
            self.assertEqual(self.lines_of_4011(b"\x01" * 100),
                             ["Message truncated (length was 100)"])

    def test_no_lease_is_taken_and_no_lease_file_is_written(self):
        self.add_client_address(self.CLIENT_ADDRESS)
        mac = self.new_mac()
        self.exchange(self.discover(mac, UEFI))
        self.exchange_4011(self.boot_server_request(mac, UEFI))
        self.assertEqual(self.leases(), [])
        self.assertEqual(sorted(os.listdir(self.server.directory)),
                         ["crafted-dhcpd", "default.0", "pelmora.ini"],
                         "the folder of the program holds a file of the server's making")

    def test_the_start_says_what_the_mode_serves_and_alerts_nothing(self):
        lines = self.server.proc.lines()
        self.assertTrue(lines[0].startswith("Pelmora "), lines[0])
        start = lines[1:lines.index("Starting DHCP thread") + 1]
        self.assertEqual(start, [
            "Serving only the interfaces in Interfaces: %s" % self.subnet.iface,
            "Proxy mode (ProxyDhcp=1): no address is given and no lease is kept; PXE and "
            "HTTP boot clients are told their boot file on ports 67 and 4011, every other "
            "message is left to the server that gives the addresses",
            "Starting PXE boot server thread on port 4011",
            "Starting DHCP thread"])
        self.assertEqual(self.server.proc.lines("stderr"), [])

    def test_plain_clients_beside_it_get_nothing(self):
        clients = [("udhcpc", lambda: Udhcpc(self.lab, self.client_host, self.c_if,
                                             extra=("-n", "-t", "3", "-T", "1")))]
        if have("dhclient"):
            clients.append(("dhclient", lambda: Dhclient(self.lab, self.client_host, self.c_if)))
        mac = self.client_host.mac(self.c_if).upper()
        left = self.left_line("DHCP Discover", mac, "not a PXE or HTTP boot client")
        for name, start in clients:
            with self.subTest(name):
                before = self.server.proc.line_count()
                client = start()
                try:
                    # A second discover: the first was offered nothing.
                    deadline = time.monotonic() + 15
                    while self.log_since(before).count(left) < 2:
                        self.assertLess(time.monotonic(), deadline, self.server.proc.tail())
                        time.sleep(0.1)
                finally:
                    client.proc.stop()
                self.assertEqual([l for l in client.proc.lines()
                                  if re.match(r"^EVENT\|(bound|BOUND|REBOOT)\|", l)], [])
                self.assertEqual({l for l in self.log_since(before) if mac in l}, {left})
        self.assertEqual(self.leases(), [])


class ProxyStartTest(unittest.TestCase):
    """A lab for each test: --check of the proxy mode's settings, and a
    start that finds port 4011 taken."""

    def setUp(self):
        self.lab = netlab.Lab()
        self.addCleanup(self.lab.close)
        self.host = self.lab.host("server")
        peer = self.lab.host("peer")
        self.iface, _ = self.lab.link(self.host, peer)
        self.host.add_address(self.iface, "10.50.0.1/24")
        self.directory = self.lab.path("proxy-start")
        os.makedirs(self.directory, exist_ok=True)
        self.ini = os.path.join(self.directory, "pelmora.ini")
        self.env = {"PELMORA_STORE": os.path.join(self.directory, "store.ini")}

    def write(self, lines):
        with open(self.ini, "w") as f:
            f.write("\n".join(("[DHCP]",) + tuple(lines)) + "\n")

    def check(self):
        result = self.host.run([os.environ["PELMORA_BIN"], "--check", "--ini", self.ini],
                               check=False, env=self.env)
        return result.returncode, result.stdout.splitlines()

    def test_check_names_what_the_mode_reads_and_warns_of_what_it_lacks(self):
        self.write(proxy_lines(self.iface))
        status, lines = self.check()
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines[2:], [
            "Proxy DHCP        on (ProxyDhcp=1): no address is given here, another server on "
            "the link gives them; PXE and HTTP boot clients are told their boot file on ports "
            "67 and 4011",
            "Not read          Pool, Mask, Router, DNS/WINS, Domain name, Lease time, Extra "
            "options, Lease file and Fixed addresses: no reply carries them, no lease is taken "
            "and the lease file is neither read nor written",
            "Boot file         iPXE (BootFileIpxe): \"boot.ipxe\" (no such file here: its size, "
            "option 13, is not sent)",
            "                  x64 UEFI (option 93 = 7 or 9) (BootFileUefi): \"ipxe.efi\" (no "
            "such file here: its size, option 13, is not sent)",
            "                  every other client (BootFile): \"default.0\" (no such file here: "
            "its size, option 13, is not sent)",
            "Interfaces        only these, from Interfaces:",
            "                    %s" % self.iface,
            "TFTP root         none (no TFTP: port 69 stays closed)",
            "HTTP              none (HttpPort 0: no HTTP)",
            "",
            "No warnings."])

        self.write(("ProxyDhcp=1",))
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertIn("Interfaces        every interface, as Interfaces is not set and the "
                      "proxy mode has no pool", lines)
        self.assertEqual(lines[lines.index("") + 1:], [
            "Warning: ProxyDhcp is 1 and no boot file is set: every boot client is left to "
            "the other server; set BootFile, or the boot file of each kind of client",
            "Warning: ProxyDhcp is 1 and Interfaces is not set: the boot clients of every "
            "interface of this host are answered; set Interfaces to the boot network's "
            "interface"])

    def test_a_switch_that_does_not_read_stops_the_start(self):
        self.write(("ProxyDhcp=yes", "BootFile=default.0"))
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertEqual(lines[-1], "Error: ProxyDhcp \"yes\" in %s, section [DHCP] is not a "
                         "whole number from 0 to 1: nothing is served until it is corrected; "
                         "write 1 for the proxy mode, 0 for a server that gives addresses"
                         % self.ini)

    def test_port_4011_taken_stops_the_start(self):
        self.write(proxy_lines(self.iface))
        holder = self.host.start(["/usr/bin/python3", "-c",
                                  "import socket,time\n"
                                  "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                  "s.bind(('0.0.0.0',4011))\nprint('bound',flush=True)\n"
                                  "time.sleep(60)"], name="holder")
        holder.wait_for("^bound$", timeout=10)
        proc = self.host.start([os.environ["PELMORA_BIN"], "--ini", self.ini], env=self.env)
        self.assertEqual(proc.wait(timeout=15), 1, proc.tail())
        alert = "\n".join(proc.lines("stderr"))
        self.assertRegex(alert, r"^Pelmora: Error Can't bind the PXE boot server port 4011!")
        self.assertNotIn("Starting PXE boot server thread on port 4011", proc.lines())


if __name__ == "__main__":
    unittest.main()
