"""The console host's TFTP server with real clients.

One server with TftpRoot set and two client links: eth0 to the host
"client" (10.50.0.1/24, an MTU of 9000, so that blocks of 8192 bytes go in
one datagram) and eth1 to the host "narrow" (10.51.0.1/24, MTU 1500).  The
root holds files of 0, 511, 512, 513 bytes, 1 MiB and 33 MiB + 1 byte (the
block number wraps at 512-byte blocks); beside the root lies a secret file
that must never leave.  curl, tftp-hpa's tftp and atftp fetch every file
and its SHA-256 must match; hand-made datagrams from a socket in the client
namespace check the refusals, the malformed requests, the limit of 64
transfers, a client that stops acknowledging, and DHCP replies while 16
clients download. A server of its own finds port 69 taken.
"""

import hashlib
import os
import re
import socket
import statistics
import struct
import threading
import time
import unittest

import dhcp_servers
import netlab
import test_crafted as crafted
from bootp_packets import build, mac_bytes
from labcase import link_subnet

MIB = 1024 * 1024
SIZES = (0, 511, 512, 513, MIB, 33 * MIB + 1)
SERVER = "10.50.0.1"
NARROW_SERVER = "10.51.0.1"
SECRET = b"the secret that lies beside the root " * 4
FIXED_MAC = "02:5E:00:00:00:FE"
FIXED_ADDRESS = "10.50.0.250"
REPLY_TIMEOUT = 3.0
# A transfer's begun, ended and failed lines: the verb, the client, " failed".
TRANSFER_LINE = re.compile(r'^TFTP (sending|sent) ".*" to (\d+\.\d+\.\d+\.\d+:\d+)( failed)?:')

LAB = None


def setUpModule():
    crafted.setUpModule()  # the same reasons to skip
    for program in ("curl", "tftp", "atftp"):
        if not any(os.access(os.path.join(d, program), os.X_OK)
                   for d in os.environ.get("PATH", "").split(os.pathsep)):
            print("NETLAB UNAVAILABLE: %s is not installed" % program, flush=True)
            raise unittest.SkipTest("%s is not installed" % program)
    global LAB
    LAB = TftpLab()


def tearDownModule():
    if LAB is not None:
        LAB.close()


def file_bytes(size):
    """The content of a file of that size: not all alike, so that a block
    out of place would show."""
    seed = hashlib.sha256(str(size).encode()).digest()
    whole, rest = divmod(size, len(seed) * 1024)
    chunk = hashlib.sha256(seed).digest() * 1024
    return chunk * whole + chunk[:rest]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def request(opcode, *fields):
    return struct.pack("!H", opcode) + b"".join(
        (f if isinstance(f, bytes) else f.encode()) + b"\0" for f in fields)


def error(code, text):
    return struct.pack("!HH", 5, code) + text.encode() + b"\0"


def ack(block):
    return struct.pack("!HH", 4, block & 0xFFFF)


class TftpLab:
    def __init__(self):
        self.lab = netlab.Lab()
        self.lab.__enter__()
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    def _build(self):
        lab = self.lab
        self.server_host = lab.host("server")
        self.client = lab.host("client")
        self.narrow = lab.host("narrow")
        server_if, client_if = lab.link(self.server_host, self.client,
                                         "10.50.0.1/24", "10.50.0.2/24")
        for host, ifname in ((self.server_host, server_if), (self.client, client_if)):
            host.ip("link", "set", ifname, "mtu", "9000")
        self.client_if = client_if
        lab.link(self.server_host, self.narrow, "10.51.0.1/24", "10.51.0.2/24")
        self.folder = lab.path("tftp")
        self.root = os.path.join(self.folder, "root")
        os.makedirs(os.path.join(self.root, "sub"))
        with open(os.path.join(self.folder, "secret.txt"), "wb") as f:
            f.write(SECRET)
        self.digests = {}
        for size in SIZES:
            name = "file-%d.bin" % size
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(file_bytes(size))
            self.digests[name] = hashlib.sha256(file_bytes(size)).hexdigest()
        with open(os.path.join(self.root, "sub", "inner.txt"), "wb") as f:
            f.write(b"inner\n")
        self.downloads = lab.path("downloads")
        os.makedirs(self.downloads)
        self.server = dhcp_servers.Pelmora(os.environ["PELMORA_BIN"])
        self.server.start(lab, self.server_host, [link_subnet(server_if, 0)],
                          settings=["TftpRoot=" + self.root,
                                    "%s=%s" % (FIXED_MAC, FIXED_ADDRESS)])
        self.server.proc.wait_for(r"^Starting TFTP thread: serving %s on port 69, at most 64 "
                                  r"transfers at once$" % re.escape(self.root), timeout=5)
        if not dhcp_servers.wait_for_port(self.server_host, 69):
            raise RuntimeError("no TFTP on port 69\n" + self.server.proc.tail())

    def close(self):
        self.lab.__exit__(None, None, None)

    def socket(self, host=None, port=0):
        """A UDP socket on a port of its own (or `port`) in the client's
        namespace (or host's)."""
        def make():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("0.0.0.0", port))
            return s
        return crafted.in_namespace(host or self.client, make)

    def log_after(self, start):
        return self.server.proc.lines()[start:]

    def running_transfers(self):
        """The clients of the transfers begun and not yet ended, by the log."""
        running = set()
        for line in self.server.proc.lines():
            m = TRANSFER_LINE.match(line)
            if not m:
                continue
            if m.group(1) == "sending" and not m.group(3):
                running.add(m.group(2))
            else:
                running.discard(m.group(2))
        return running

    def log_barrier(self):
        """Returns once every line the server logged before now is read: the
        log of a request it refuses follows them."""
        self.barriers = getattr(self, "barriers", 0) + 1
        name = "barrier-%d" % self.barriers
        sock = self.socket()
        sock.sendto(request(1, name, "octet"), (SERVER, 69))
        receive(sock)
        sock.close()
        self.server.proc.wait_for(r'for "%s" refused' % name, timeout=10)

    def wait_idle(self, timeout=15.0):
        """Waits until no transfer runs, so that a test begins with every
        slot free and the log of the tests before it read, whatever they
        left."""
        self.log_barrier()
        deadline = time.monotonic() + timeout
        while self.running_transfers():
            if time.monotonic() > deadline:
                raise AssertionError("transfers still running: %s" %
                                     sorted(self.running_transfers())[:5])
            time.sleep(0.1)


def receive(sock, timeout=REPLY_TIMEOUT):
    """The next datagram and the port it came from, or (None, None)."""
    sock.settimeout(timeout)
    try:
        data, source = sock.recvfrom(70000)
    except socket.timeout:
        return None, None
    return data, source[1]


def fetch(sock, name, server=SERVER, options=(), mode="octet"):
    """Fetches name over sock, acknowledging each block: (the bytes, the
    OACK's options as a dict or None, every datagram received)."""
    sock.sendto(request(1, name, mode, *options), (server, 69))
    received, content, oack = [], b"", None
    block_size = 512
    expected = 1
    while True:
        data, port = receive(sock)
        if data is None:
            raise AssertionError("no answer for %r after %d bytes" % (name, len(content)))
        received.append(data)
        opcode = struct.unpack("!H", data[:2])[0]
        if opcode == 5:
            return None, oack, received
        if opcode == 6:
            fields = data[2:].split(b"\0")[:-1]
            oack = {fields[i].decode(): fields[i + 1].decode() for i in range(0, len(fields), 2)}
            block_size = int(oack.get("blksize", 512))
            sock.sendto(ack(0), (server, port))
            continue
        block = struct.unpack("!H", data[2:4])[0]
        if block == expected & 0xFFFF:
            content += data[4:]
            expected += 1
        sock.sendto(ack(block), (server, port))
        if len(data) - 4 < block_size and block == (expected - 1) & 0xFFFF:
            return content, oack, received


class TftpCase(unittest.TestCase):
    def setUp(self):
        LAB.wait_idle()


class RealClients(TftpCase):
    """Each client, each size, each block size it offers: the SHA-256 of
    what it got is the file's."""

    def check(self, client_name, argv_of, sizes=SIZES):
        for size in sizes:
            name = "file-%d.bin" % size
            out = os.path.join(LAB.downloads, "%s-%d" % (client_name, size))
            if os.path.exists(out):
                os.remove(out)
            result = LAB.client.run(argv_of(name, out), check=False, timeout=300)
            with self.subTest(client=client_name, size=size):
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(sha256_of(out), LAB.digests[name])
            if os.path.exists(out):
                os.remove(out)

    def test_curl_at_each_block_size(self):
        for block_size in (512, 1432, 8192):
            self.check("curl-%d" % block_size, lambda name, out: [
                "curl", "-sS", "--tftp-blksize", str(block_size), "-o", out,
                "tftp://%s/%s" % (SERVER, name)], sizes=SIZES[1:])
        # This curl takes an answered tsize of 0 for the end before the
        # first block, whatever the server: an empty file goes without
        # options.
        self.check("curl-no-options", lambda name, out: [
            "curl", "-sS", "--tftp-no-options", "-o", out, "tftp://%s/%s" % (SERVER, name)],
            sizes=SIZES[:1])

    def test_tftp_hpa(self):
        # tftp-hpa's client asks for no option: blocks of 512 bytes.
        self.check("tftp-hpa", lambda name, out: [
            "tftp", SERVER, "-m", "binary", "-c", "get", name, out])

    def test_atftp_at_each_block_size_and_with_a_window(self):
        for block_size in (512, 1432, 8192):
            self.check("atftp-%d" % block_size, lambda name, out: [
                "atftp", "--option", "blksize %d" % block_size, "-g", "-r", name, "-l", out,
                SERVER])
        for block_size in (1432, 8192):
            self.check("atftp-%d-window" % block_size, lambda name, out: [
                "atftp", "--option", "blksize %d" % block_size, "--option", "windowsize 16",
                "-g", "-r", name, "-l", out, SERVER])

    def test_netascii_reaches_the_client_as_its_text(self):
        text = b"first line\nsecond\r\nbare\rcarriage\n"
        with open(os.path.join(LAB.root, "text.txt"), "wb") as f:
            f.write(text)
        out = os.path.join(LAB.downloads, "text.txt")
        LAB.client.run(["tftp", SERVER, "-m", "netascii", "-c", "get", "text.txt", out])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"first line\nsecond\nbare\rcarriage\n")
        sock = LAB.socket()
        content, _, _ = fetch(sock, "text.txt", mode="netascii")
        sock.close()
        self.assertEqual(content, b"first line\r\nsecond\r\nbare\r\0carriage\r\n")

    def test_the_block_size_fits_the_links_mtu(self):
        cases = [(LAB.narrow, NARROW_SERVER, "8192", "1468"),   # MTU 1500
                 (LAB.narrow, NARROW_SERVER, "1432", "1432"),
                 (LAB.client, SERVER, "8192", "8192"),          # MTU 9000
                 (LAB.client, SERVER, "65464", "8968")]
        for host, server, asked, answered in cases:
            sock = LAB.socket(host)
            content, oack, _ = fetch(sock, "file-%d.bin" % MIB, server=server,
                                     options=("blksize", asked, "tsize", "0"))
            sock.close()
            with self.subTest(host=host.name, asked=asked):
                self.assertEqual(oack, {"blksize": answered, "tsize": str(MIB)})
                self.assertEqual(hashlib.sha256(content).hexdigest(),
                                 LAB.digests["file-%d.bin" % MIB])


class PathTricks(TftpCase):
    """Every trick is refused with its error and its log line, and the
    secret beside the root never leaves."""

    @classmethod
    def setUpClass(cls):
        root = LAB.root
        secret = os.path.join(LAB.folder, "secret.txt")
        os.symlink("../secret.txt", os.path.join(root, "out"))
        os.symlink(secret, os.path.join(root, "absolute"))
        os.symlink("..", os.path.join(root, "up"))
        os.symlink("sub/inner.txt", os.path.join(root, "inside"))
        os.mkfifo(os.path.join(root, "fifo"))

    def test_each_trick_is_refused(self):
        secret = os.path.join(LAB.folder, "secret.txt")
        long_name = "a" * 256
        cases = [
            ("../secret.txt", 2, '".." in the name'),
            ("..\\secret.txt", 2, '".." in the name'),
            ("sub/../../secret.txt", 2, '".." in the name'),
            (LAB.root + "/../secret.txt", 2, '".." in the name'),
            (secret, 2, "an absolute name outside the root"),
            ("/etc/passwd", 2, "an absolute name outside the root"),
            ("out", 2, "a link that leads out of the root"),
            ("absolute", 2, "a link that leads out of the root"),
            ("up/secret.txt", 2, "a link that leads out of the root"),
            ("sub", 2, "not a regular file"),
            ("fifo", 2, "not a regular file"),
            ("CON", 2, "a Windows device name"),
            ("nul.txt", 2, "a Windows device name"),
            ("COM1", 2, "a Windows device name"),
            ("LPT1.bin", 2, "a Windows device name"),
            ("file-0.bin:stream", 2, 'a stream name (":")'),
            ("", 2, "an empty name"),
            (long_name, 2, "a name of more than 255 bytes"),
            ("missing.bin", 1, "no such file"),
        ]
        sock = LAB.socket()
        port = sock.getsockname()[1]
        start = LAB.server.proc.line_count()
        for name, code, reason in cases:
            sock.sendto(request(1, name, "octet"), (SERVER, 69))
            data, _ = receive(sock)
            with self.subTest(name=name):
                self.assertEqual(data, error(code, reason))
        # Served: a link that stays inside, the whole path of a file inside.
        for name, content in (("inside", b"inner\n"), (LAB.root + "/sub/inner.txt", b"inner\n"),
                              ("sub\\inner.txt", b"inner\n")):
            got, _, received = fetch(sock, name)
            with self.subTest(name=name):
                self.assertEqual(got, content)
        # A name without its terminating zero.
        sock.sendto(b"\0\1file-0.bin", (SERVER, 69))
        self.assertEqual(receive(sock)[0], error(4, "the file name has no terminating zero"))
        sock.close()
        LAB.server.proc.wait_for(r"^TFTP request from 10\.50\.0\.2:%d refused with error 4" % port,
                                 after=start)
        log = LAB.log_after(start)
        for name, code, reason in cases:
            # Escaped, and cut to the 255 bytes of the longest name served.
            shown = name.replace("\\", "\\\\")[:255]
            line = 'TFTP request from 10.50.0.2:%d for "%s" refused with error %d: %s' % (
                port, shown, code, reason)
            with self.subTest(name=name):
                self.assertIn(line, log)

    def test_a_real_client_gets_nothing_from_outside(self):
        for name in ("../secret.txt", "out", "up/secret.txt", os.path.join(LAB.folder, "secret.txt")):
            out = os.path.join(LAB.downloads, "secret")
            result = LAB.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", name, out],
                                    check=False)
            got = b""
            if os.path.exists(out):
                with open(out, "rb") as f:
                    got = f.read()
                os.remove(out)
            with self.subTest(name=name):
                self.assertIn("Error code 2", result.stdout + result.stderr)
                self.assertNotIn(SECRET[:20], got)


# Below Linux's ephemeral ports (32768 up), which the other tests' sockets get.
FIRST_CASE_PORT = 21000


class MalformedDatagrams(TftpCase):
    """Each is answered with its error or dropped; none stops the server
    from serving the next request."""

    CASES = [
        (b"", None),
        (b"\0", None),
        (error(0, "stray"), None),
        (b"\0\1", error(4, "the file name has no terminating zero")),
        (b"\0\1file-0.bin\0", error(4, "the mode has no terminating zero")),
        (b"\0\1file-0.bin\0octet", error(4, "the mode has no terminating zero")),
        (request(1, "file-0.bin", "mail"), error(4, 'mode "mail" is not served: only octet and netascii')),
        (request(1, "file-0.bin", "octet") + b"blksize", error(4, "an option name has no terminating zero")),
        (request(1, "file-0.bin", "octet", "blksize"), error(4, 'option "blksize" has no value')),
        (request(1, "file-0.bin", "octet", "tsize", "0", "tsize", "0"), error(8, "option tsize given twice")),
        (request(1, "file-0.bin", "octet", "blksize", "0"), error(8, "option blksize 0 is not from 8 to 65464")),
        (request(1, "file-0.bin", "octet", "blksize", "7"), error(8, "option blksize 7 is not from 8 to 65464")),
        (request(1, "file-0.bin", "octet", "blksize", "65465"),
         error(8, "option blksize 65465 is not from 8 to 65464")),
        (request(1, "file-0.bin", "octet", "windowsize", "0"),
         error(8, "option windowsize 0 is not from 1 to 64")),
        (request(1, "file-0.bin", "octet", "windowsize", "65"),
         error(8, "option windowsize 65 is not from 1 to 64")),
        (request(1, "file-0.bin", "octet", "tsize", "big"), error(8, 'option tsize "big" is not a number')),
        (request(2, "file-0.bin", "octet"), error(2, "a write request: this server only sends files")),
        (struct.pack("!HH", 3, 1) + b"data", error(4, "opcode 3 is not a read request")),
        (ack(0), error(4, "opcode 4 is not a read request")),
        (struct.pack("!H", 6) + b"blksize\0512\0", error(4, "opcode 6 is not a read request")),
        (struct.pack("!H", 7), error(4, "opcode 7 is not a read request")),
        (b"\xff\xff" + bytes(1400), error(4, "opcode 65535 is not a read request")),
        (bytes(3000), None),  # longer than any request: dropped
    ]

    def test_each_is_answered_or_dropped(self):
        # Each from a port of its own: what a port sends after its refusal
        # belongs to that refusal and is dropped. The ports lie below the
        # system's ephemeral range, so that no case is given a port that this
        # suite's other tests were refused from or ended on a moment ago.
        for number, (datagram, reply) in enumerate(self.CASES):
            sock = LAB.socket(port=FIRST_CASE_PORT + number)
            sock.sendto(datagram, (SERVER, 69))
            got, _ = receive(sock, timeout=1.0 if reply is None else REPLY_TIMEOUT)
            sock.close()
            with self.subTest(datagram=datagram[:40]):
                self.assertEqual(got, reply)
        # Nothing is left behind: the server serves a good request, and a
        # write request wrote nothing.
        sock = LAB.socket()
        content, _, _ = fetch(sock, "file-513.bin")
        sock.close()
        self.assertEqual(content, file_bytes(513))
        self.assertTrue(LAB.server.proc.running())
        self.assertEqual(sorted(os.listdir(LAB.root)).count("file-0.bin"), 1)


# A transfer's end line: the bytes, the time it took, and its rate.
SENT_LINE = re.compile(
    r'^TFTP sent ".*" to \S+: (\d+) bytes in (\d+)\.(\d{3}) s(?:, (\d+) bytes/s)?$')


def has_unrated_end(lines):
    return any(SENT_LINE.match(line) and not SENT_LINE.match(line).group(4) for line in lines)


def check_rates(case, lines):
    """Each end line among lines tells its rate, the bytes a second, when
    the transfer took 10 ms or more, and none when it took less; lines
    hold both kinds."""
    rated = unrated = 0
    for line in lines:
        if not line.startswith("TFTP sent "):
            continue
        m = SENT_LINE.match(line)
        case.assertIsNotNone(m, line)
        size, ms = int(m.group(1)), int(m.group(2)) * 1000 + int(m.group(3))
        if ms < 10:
            case.assertIsNone(m.group(4), line)
            unrated += 1
        else:
            case.assertEqual(int(m.group(4)), size * 1000 // ms, line)
            rated += 1
    case.assertGreater(unrated, 0, "no transfer took under 10 ms")
    case.assertGreater(rated, 0, "no transfer took 10 ms or more")


def answer_on_connected(sock, datagram):
    """What a datagram sent on a connected socket brings back within half a
    second: a datagram, "port unreachable" (the system's answer for a
    closed port), or None."""
    sock.send(datagram)
    sock.settimeout(0.5)
    try:
        return sock.recv(70000)
    except socket.timeout:
        return None
    except ConnectionRefusedError:
        return "port unreachable"


class AfterTheEnd(TftpCase):
    """What a client sends once its request was refused or its transfer
    ended is dropped without an answer or a line; an end line tells a rate
    only for a transfer that took 10 ms or more."""

    def test_a_refused_real_client_leaves_one_line(self):
        start = LAB.server.proc.line_count()
        out = os.path.join(LAB.downloads, "refused")
        result = LAB.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "missing.bin", out],
                                check=False)
        self.assertIn("Error code 1: no such file", result.stdout + result.stderr)
        # tftp-hpa answers the error at once; its answer would be logged
        # by now.
        time.sleep(0.5)
        LAB.log_barrier()
        log = [line for line in LAB.log_after(start) if "barrier-" not in line]
        self.assertEqual(len(log), 1, log)
        self.assertRegex(log[0], r'^TFTP request from 10\.50\.0\.2:\d+ for "missing\.bin" '
                                 r'refused with error 1: no such file$')

    def test_the_ended_port_takes_what_the_client_still_sends(self):
        sock = LAB.socket()
        sock.sendto(request(1, "file-0.bin", "octet"), (SERVER, 69))
        data, port = receive(sock)
        self.assertEqual(data, struct.pack("!HH", 3, 1))
        sock.sendto(ack(1), (SERVER, port))
        time.sleep(0.1)  # the transfer has ended
        # A connected socket hears the port unreachable that a closed port
        # would have the system send.
        sock.connect((SERVER, port))
        for datagram in (ack(1), error(0, "answer")):
            with self.subTest(datagram=datagram):
                self.assertIsNone(answer_on_connected(sock, datagram))
        sock.close()

    def test_a_rate_only_for_a_transfer_of_10_ms_or_more(self):
        start = LAB.server.proc.line_count()
        tiny = os.path.join(LAB.downloads, "tiny")
        # A tiny file takes well under 10 ms, but a busy machine may hold
        # one transfer longer: a few tries.
        for _ in range(5):
            LAB.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "file-511.bin", tiny])
            LAB.server.proc.wait_for(r'^TFTP sent "file-511\.bin"', after=start)
            if has_unrated_end(LAB.log_after(start)):
                break
        LAB.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "file-%d.bin" % MIB, tiny])
        LAB.server.proc.wait_for(r'^TFTP sent "file-%d\.bin"' % MIB, after=start)
        os.remove(tiny)
        check_rates(self, LAB.log_after(start))


class TransferSource(TftpCase):
    """A transfer's blocks come from the address its request was sent to:
    here a second address of the server's interface, which the system would
    not choose to reach the client. A request to a broadcast or multicast
    address is answered from the address the system chooses."""

    SECOND = "10.50.0.9"

    def test_blocks_come_from_the_address_asked(self):
        server_if = LAB.server_host.ip("-o", "-4", "addr", "show", "to", SERVER).stdout.split()[1]
        LAB.server_host.add_address(server_if, self.SECOND + "/24")
        self.addCleanup(LAB.server_host.ip, "addr", "del", self.SECOND + "/24", "dev", server_if)
        cases = [(self.SECOND, self.SECOND), (SERVER, SERVER), ("10.50.0.255", SERVER),
                 ("255.255.255.255", SERVER), ("224.0.0.1", SERVER)]

        def make():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, LAB.client_if.encode())
            s.bind(("0.0.0.0", 0))
            return s
        for asked, source in cases:
            sock = crafted.in_namespace(LAB.client, make)
            sock.settimeout(REPLY_TIMEOUT)
            sock.sendto(request(1, "file-513.bin", "octet"), (asked, 69))
            sources, content = set(), b""
            try:
                while True:  # each block acknowledged to where it came from
                    data, peer = sock.recvfrom(70000)
                    sources.add(peer[0])
                    if data[:2] != b"\0\3":
                        break
                    content += data[4:]
                    sock.sendto(ack(struct.unpack("!H", data[2:4])[0]), peer)
                    if len(data) < 516:
                        break
            except socket.timeout:
                pass
            sock.close()
            with self.subTest(asked=asked):
                self.assertEqual(sources, {source})
                self.assertEqual(content, file_bytes(513))
        # A real client gets the file from the second address.
        out = os.path.join(LAB.downloads, "second-address")
        LAB.client.run(["curl", "-sS", "-o", out, "tftp://%s/file-%d.bin" % (self.SECOND, MIB)])
        self.assertEqual(sha256_of(out), LAB.digests["file-%d.bin" % MIB])
        os.remove(out)


class ManyClients(TftpCase):

    def test_64_real_clients_at_once_each_get_an_intact_file(self):
        start = LAB.server.proc.line_count()
        name = "file-%d.bin" % MIB
        outs = [os.path.join(LAB.downloads, "many-%d" % n) for n in range(64)]
        procs = [LAB.client.start(["curl", "-sS", "-o", out, "tftp://%s/%s" % (SERVER, name)],
                                  name="curl-%d" % n)
                 for n, out in enumerate(outs)]
        for proc in procs:
            self.assertEqual(proc.wait(timeout=120), 0, proc.tail())
        for out in outs:
            self.assertEqual(sha256_of(out), LAB.digests[name])
            os.remove(out)
        # How many ran at once, from the log's begun and ended lines.
        LAB.server.proc.wait_for(r"^TFTP sent", after=start)
        running = peak = 0
        deadline = time.monotonic() + 10
        while True:
            log = LAB.log_after(start)
            ended = sum(1 for line in log if line.startswith("TFTP sent "))
            if ended == 64 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        for line in log:
            if line.startswith("TFTP sending ") and " failed: " not in line:
                running += 1
                peak = max(peak, running)
            elif line.startswith("TFTP sent "):
                running -= 1
        self.assertEqual(ended, 64)
        self.assertFalse([line for line in log if "busy" in line or "failed" in line])
        self.assertGreaterEqual(peak, 8, "the clients did not overlap")

    def test_a_silent_client_holds_its_slot_until_its_resends_end_and_a_65th_is_busy(self):
        start = LAB.server.proc.line_count()
        silent = [LAB.socket() for _ in range(64)]
        for sock in silent:
            sock.sendto(request(1, "file-%d.bin" % MIB, "octet"), (SERVER, 69))
        first_blocks = [receive(sock)[0] for sock in silent]
        self.assertEqual([d[:4] if d else None for d in first_blocks],
                         [struct.pack("!HH", 3, 1)] * 64)
        began = time.monotonic()
        late = LAB.socket()
        late.sendto(request(1, "file-0.bin", "octet"), (SERVER, 69))
        self.assertEqual(receive(late)[0], error(0, "busy"))
        # One silent client: block 1 again, once a second, 5 times, then
        # the error that ends it.
        resent = []
        while True:
            data, _ = receive(silent[0], timeout=3.0)
            self.assertIsNotNone(data, "the transfer neither resent nor ended")
            if data[:2] == b"\0\5":
                break
            resent.append(data)
        self.assertEqual(resent, [first_blocks[0]] * 5)
        self.assertEqual(data, error(0, "no acknowledgement after 5 resends"))
        self.assertGreater(time.monotonic() - began, 4.0)
        # Once every silent transfer has given up, the slots are free.
        LAB.server.proc.wait_for(r"failed: no acknowledgement", after=start, timeout=10)
        deadline = time.monotonic() + 10
        while sum("failed: no acknowledgement after 5 resends" in line
                  for line in LAB.log_after(start)) < 64:
            self.assertLess(time.monotonic(), deadline, "the silent transfers did not all end")
            time.sleep(0.1)
        content, _, _ = fetch(late, "file-513.bin")
        self.assertEqual(content, file_bytes(513))
        for sock in silent + [late]:
            sock.close()
        log = LAB.log_after(start)
        busy = [line for line in log if line.endswith('refused: busy, 64 transfers at once')]
        self.assertEqual(len(busy), 1, log[-5:])


class DhcpBesideDownloads(TftpCase):
    """A fixed rate of discovers from a client with a fixed address (no
    probe) before and while 16 clients download: every one is answered,
    and about as fast: the bounds catch a reply that waits for the
    transfers (tens of milliseconds and more), not the scheduling noise of
    a machine that other work shares."""

    RATE = 100       # discovers a second
    SECONDS = 3.0

    def measure(self, client, first_xid):
        count = int(self.RATE * self.SECONDS)
        sent_at = {}
        chaddr = mac_bytes(FIXED_MAC)
        began = time.monotonic()
        for n in range(count):
            xid = first_xid + n
            while time.monotonic() < began + n / self.RATE:
                time.sleep(0.001)
            sent_at[xid] = time.monotonic()
            client.send(build(xid=xid, chaddr=chaddr, options=[(53, b"\x01")]))
            client._read(0.0)  # take what came meanwhile
        deadline = time.monotonic() + REPLY_TIMEOUT
        while time.monotonic() < deadline and \
                len({r.xid for r in client.received if r.xid in sent_at}) < count:
            client._read(0.05)
        delays = {}
        for item in client.received:
            if item.xid in sent_at and item.xid not in delays:
                delays[item.xid] = item.at - sent_at[item.xid]
        return count - len(delays), sorted(delays.values())

    def test_replies_stay_as_fast_while_16_clients_download(self):
        client = crafted.LinkClient(LAB.client, LAB.client_if)
        self.addCleanup(client.close)
        lost_before, before = self.measure(client, 0x10000)
        name = "file-%d.bin" % (33 * MIB + 1)
        outs = [os.path.join(LAB.downloads, "beside-%d" % n) for n in range(16)]
        # Each client fetches the file a few times over, so that the load
        # outlasts the measure on a server that uses every core.
        procs = [LAB.client.start(["sh", "-c", "for round in 1 2 3 4 5 6 7 8; do curl -sS "
                                   "--tftp-blksize 1432 -o %s tftp://%s/%s || exit 1; done"
                                   % (out, SERVER, name)], name="beside-%d" % n)
                 for n, out in enumerate(outs)]
        for proc in procs:
            self.addCleanup(proc.stop)
        time.sleep(0.5)
        lost_during, during = self.measure(client, 0x20000)
        still_running = sum(proc.running() for proc in procs)
        self.assertEqual((lost_before, lost_during), (0, 0))
        median_before, median_during = statistics.median(before), statistics.median(during)
        slowest_during = during[int(len(during) * 0.95)]
        self.assertLess(median_during, 3 * median_before + 0.05,
                        (median_before, median_during))
        self.assertLess(slowest_during, 0.25, slowest_during)
        self.assertGreaterEqual(still_running, 8, "the downloads ended before the load did")
        for proc in procs:
            self.assertEqual(proc.wait(timeout=300), 0, proc.tail())
        for out in outs:
            self.assertEqual(sha256_of(out), LAB.digests[name])
            os.remove(out)

class PortTaken(unittest.TestCase):
    """Port 69 held by another program: the start alerts, as it does for
    the BOOTP port, but DHCP goes on serving."""

    def test_dhcp_is_served_without_tftp(self):
        with netlab.Lab() as lab:
            server_host, client = lab.host("server"), lab.host("client")
            server_if, client_if = lab.link(server_host, client, "10.50.0.1/24")

            def hold_port():
                held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.bind(("0.0.0.0", 69))
                return held
            held = crafted.in_namespace(server_host, hold_port)
            self.addCleanup(held.close)
            root = lab.path("root")
            os.makedirs(root)
            server = dhcp_servers.Pelmora(os.environ["PELMORA_BIN"])
            server.start(lab, server_host, [link_subnet(server_if, 0)],
                         settings=["TftpRoot=" + root, "%s=%s" % (FIXED_MAC, FIXED_ADDRESS)])
            server.proc.wait_for(r"^Pelmora: Error Can't bind the TFTP port 69!$", stream="stderr")
            link = crafted.LinkClient(client, client_if)
            self.addCleanup(link.close)
            link.send(build(xid=0x6969, chaddr=mac_bytes(FIXED_MAC), options=[(53, b"\x01")]))
            self.assertIsNotNone(link.wait(0x6969), "no offer")
            self.assertTrue(server.proc.running())
            self.assertEqual(server.proc.lines("stderr"), [
                "Pelmora: Error Can't bind the TFTP port 69!",
                "Either you do not have necessary privilege",
                "or a TFTP server is already started",
                "",
                "bind returns error -1, GetLastError 98",
                "",
                "DHCP is served without TFTP"])
            self.assertFalse([line for line in server.proc.lines() if "TFTP" in line])


if __name__ == "__main__":
    unittest.main()
