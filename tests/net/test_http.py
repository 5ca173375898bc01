"""The console host's HTTP server (HttpPort) with curl and hostile clients.

One server with TftpRoot and HttpPort=8080 and one client link, eth0 to the
host "client" (10.52.0.1/24).  The root holds files of 0, 1, 65535 bytes,
1 MiB + 1 and 1 GiB + 1 byte (sparse: a few marks in holes, so that the
suite stays quick and the folder small); beside the root lies a secret
file that must never leave.  curl fetches each whole, in ranges, as a HEAD
and several over one connection, and every copy's SHA-256 must match; the
path tricks are refused; and while a slowed download of the largest file
and DHCP go on, a half request, a header of 1 MiB and 1,000 idle
connections are each answered or dropped without holding up either.
"""

import hashlib
import os
import re
import resource
import socket
import subprocess
import threading
import time
import unittest

import dhcp_servers
import netlab
import test_crafted as crafted
from bootp_packets import build, mac_bytes, parse
from labcase import link_subnet

SERVER = "10.52.0.1"
PORT = 8080
MIB = 1024 * 1024
GIB = 1024 * MIB
SIZES = (0, 1, 65535, MIB + 1, GIB + 1)
SECRET = b"the secret that lies beside the root " * 4
URL = "http://%s:%d/" % (SERVER, PORT)
FIXED_MAC = "02:5E:00:00:00:FE"
FIXED_ADDRESS = "10.52.0.250"

LAB = None


def setUpModule():
    crafted.setUpModule()  # the same reasons to skip
    if not any(os.access(os.path.join(d, "curl"), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep)):
        print("NETLAB UNAVAILABLE: curl is not installed", flush=True)
        raise unittest.SkipTest("curl is not installed")
    global LAB
    LAB = HttpLab()


def tearDownModule():
    if LAB is not None:
        LAB.close()


def write_file(path, size):
    """A file of that size, sparse past its first MiB: marks of its own
    every 64 MiB, so that a piece sent from the wrong place would show."""
    with open(path, "wb") as f:
        head = hashlib.sha256(str(size).encode()).digest() * (MIB // 32)
        f.write(head[:size])
        for at in range(MIB, size, 64 * MIB):
            f.seek(at)
            f.write(b"mark %d of %d" % (at, size))
        f.truncate(size)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


class HttpLab:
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
        server_if, self.client_if = lab.link(self.server_host, self.client,
                                              "10.52.0.1/24", "10.52.0.2/24")
        self.folder = lab.path("http")
        self.root = os.path.join(self.folder, "root")
        os.makedirs(os.path.join(self.root, "sub"))
        with open(os.path.join(self.folder, "secret.txt"), "wb") as f:
            f.write(SECRET)
        os.symlink("../secret.txt", os.path.join(self.root, "out"))
        os.mkfifo(os.path.join(self.root, "fifo"))
        self.digests = {}
        for size in SIZES:
            name = "file-%d.bin" % size
            write_file(os.path.join(self.root, name), size)
            self.digests[name] = sha256_of(os.path.join(self.root, name))
        self.server = dhcp_servers.Pelmora(os.environ["PELMORA_BIN"])
        self.server.start(lab, self.server_host, [link_subnet(server_if, 0)],
                          settings=["TftpRoot=" + self.root, "HttpPort=%d" % PORT,
                                    "%s=%s" % (FIXED_MAC, FIXED_ADDRESS)])
        self.server.proc.wait_for(r"^Starting HTTP thread: serving %s on port %d, at most 64 "
                                  r"connections at once$" % (re.escape(self.root), PORT),
                                  timeout=5)

    def close(self):
        self.lab.__exit__(None, None, None)

    def curl(self, *args, timeout=120):
        """curl in the client's namespace: (its exit status, stdout, stderr)."""
        done = subprocess.run(["ip", "netns", "exec", self.client.ns, "curl", "-s",
                               "--noproxy", "*"] + list(args), capture_output=True,
                              timeout=timeout, check=False)
        return done.returncode, done.stdout, done.stderr

    def curl_sha256(self, url, *args):
        """The SHA-256 of what curl fetches, hashed as it comes (a file of a
        GiB is never written out): (the digest, curl's exit status)."""
        proc = subprocess.Popen(["ip", "netns", "exec", self.client.ns, "curl", "-s",
                                 "--noproxy", "*", url] + list(args), stdout=subprocess.PIPE)
        digest = hashlib.sha256()
        for block in iter(lambda: proc.stdout.read(4 * MIB), b""):
            digest.update(block)
        return digest.hexdigest(), proc.wait(timeout=120)

    def connect(self):
        def make():
            return socket.create_connection((SERVER, PORT), timeout=5)
        return crafted.in_namespace(self.client, make)

    def mark(self):
        return len(self.server.proc.lines())

    def wait_line(self, pattern, after, timeout=15):
        return self.server.proc.wait_for(pattern, timeout=timeout, after=after)


def status_of(sock, timeout=15):
    """The status code of the answer on sock, or None when it closed first."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n" not in data:
        try:
            more = sock.recv(4096)
        except (socket.timeout, ConnectionResetError):
            return None
        if not more:
            return None
        data += more
    return int(data.split(b" ", 2)[1])


class DownloadTest(unittest.TestCase):
    def test_every_file_comes_byte_identical(self):
        for size in SIZES:
            name = "file-%d.bin" % size
            with self.subTest(size):
                digest, status = LAB.curl_sha256(URL + name)
                self.assertEqual(status, 0)
                self.assertEqual(digest, LAB.digests[name])

    def test_ranges_and_head(self):
        path = os.path.join(LAB.root, "file-%d.bin" % (MIB + 1))
        with open(path, "rb") as f:
            whole = f.read()
        for spec, expected in (("0-99", whole[:100]), ("1048000-", whole[1048000:]),
                               ("-10", whole[-10:]), ("1048576-1048576", whole[-1:])):
            with self.subTest(spec):
                status, out, _ = LAB.curl("-f", "-r", spec, URL + "file-%d.bin" % (MIB + 1))
                self.assertEqual(status, 0)
                self.assertEqual(out, expected)
        status, out, _ = LAB.curl("-o", "/dev/null", "-w", "%{http_code}", "-r", "2000000-",
                                  URL + "file-%d.bin" % (MIB + 1))
        self.assertEqual(out, b"416")
        status, out, _ = LAB.curl("-I", URL + "file-%d.bin" % (GIB + 1))
        self.assertEqual(status, 0)
        self.assertIn(b"Content-Length: %d\r\n" % (GIB + 1), out)
        self.assertIn(b"Accept-Ranges: bytes\r\n", out)

    def test_one_connection_serves_request_after_request(self):
        mark = LAB.mark()
        status, out, err = LAB.curl("-v", URL + "file-1.bin", URL + "file-65535.bin",
                                    URL + "file-1.bin")
        self.assertEqual(status, 0)
        self.assertEqual(len(out), 1 + 65535 + 1)
        self.assertEqual(err.count(b"Re-using existing connection"), 2)
        LAB.wait_line(r'^HTTP sent "file-1.bin" to .*: 200, 1 bytes$', mark)
        ports = set()
        deadline = time.monotonic() + 5
        while len([l for l in LAB.server.proc.lines()[mark:] if l.startswith("HTTP sent")]) < 3:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        for line in LAB.server.proc.lines()[mark:]:
            m = re.match(r'^HTTP sent ".*" to 10\.52\.0\.2:(\d+): 200', line)
            if m:
                ports.add(m.group(1))
        self.assertEqual(len(ports), 1)

    def test_path_tricks_are_refused_and_logged(self):
        cases = [("../secret.txt", 403), ("%2e%2e/secret.txt", 403), ("out", 403),
                 ("fifo", 403), ("sub", 403), ("NUL", 403), ("file-1.bin:x", 403),
                 ("missing.bin", 404), ("%252e%252e/secret.txt", 404)]
        for path, code in cases:
            with self.subTest(path):
                mark = LAB.mark()
                status, out, _ = LAB.curl("--path-as-is", "-w", "\n%{http_code}", URL + path)
                self.assertEqual(out.rsplit(b"\n", 1)[1], b"%d" % code)
                self.assertNotIn(SECRET[:20], out)
                LAB.wait_line(r'^HTTP request from 10\.52\.0\.2:\d+ for ".*" refused with %d: '
                              % code, mark)


class HostileClientsTest(unittest.TestCase):
    """Each hostile client is answered or dropped with its line, while a
    download of the largest file (slowed to last the whole test) and DHCP
    go on."""

    def test_hostile_clients_hold_up_neither_a_download_nor_dhcp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4096), max(hard, 4096)))
        result = {}

        def download():
            result["download"] = LAB.curl_sha256(URL + "file-%d.bin" % (GIB + 1),
                                                 "--limit-rate", "60M")
        downloading = threading.Thread(target=download)
        downloading.start()
        time.sleep(1)
        mark = LAB.mark()

        half = LAB.connect()
        half.sendall(b"GET /file-1.bin HTTP/1.1\r\nHost: x\r\n")
        huge = LAB.connect()
        try:  # the server answers, and stops reading, at the bound
            huge.sendall(b"GET /file-1.bin HTTP/1.1\r\nX-Big: " + b"a" * MIB + b"\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertEqual(status_of(huge), 431)
        idle = [LAB.connect() for _ in range(1000)]
        offers = self.offers_meanwhile(seconds=3)
        busy = sum(1 for s in idle[-100:] if status_of(s, timeout=5) == 503)
        self.assertGreater(busy, 90)  # past the 64 connections held
        self.assertEqual(status_of(half, timeout=15), 408)
        self.assertTrue(all(offers), "a DHCP discover got no offer while HTTP was busy")
        for s in idle + [half, huge]:
            s.close()
        LAB.wait_line(r"^HTTP connection from 10\.52\.0\.2:\d+ refused with 503: busy, 64 "
                      r"connections at once$", mark)
        LAB.wait_line(r"^HTTP request from 10\.52\.0\.2:\d+ refused with 431: a request line and "
                      r"headers of more than 16384 bytes$", mark)
        LAB.wait_line(r"^HTTP request from 10\.52\.0\.2:\d+ refused with 408: the request did "
                      r"not come whole within 10 s$", mark)
        # Once the idle connections are gone, a new client is served again.
        time.sleep(11)
        status, out, _ = LAB.curl("-f", URL + "file-1.bin")
        self.assertEqual((status, len(out)), (0, 1))
        downloading.join(timeout=60)
        self.assertEqual(result.get("download"),
                         (LAB.digests["file-%d.bin" % (GIB + 1)], 0))

    def offers_meanwhile(self, seconds):
        """Sends a discover every 200 ms from the client's link for that
        long: whether each got its offer."""
        client = crafted.LinkClient(LAB.client, LAB.client_if)
        got = []
        try:
            deadline = time.monotonic() + seconds
            n = 0
            while time.monotonic() < deadline:
                n += 1
                xid = 0x48540000 + n
                client.send(build(xid=xid, chaddr=mac_bytes(FIXED_MAC),
                                  options=[(53, b"\x01")]))
                reply = client.wait(xid, timeout=2)
                got.append(reply is not None and parse(reply.data).message_type == 2)
                time.sleep(0.2)
        finally:
            client.close()
        return got


if __name__ == "__main__":
    unittest.main()
