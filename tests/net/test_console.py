"""The console host as a process: what its signals do while a request holds
the service, and what becomes of it when the reader of its output goes or
stops reading.

One link as in test_crafted: the server at 10.50.0.1/24 and a socket on
port 68 of the client's end.  Every test starts a server of its own, since
it ends the server or takes its output away.  A discover that asks for a
free address holds the service for two probes of 500 ms that nothing
answers.
"""

import fcntl
import itertools
import os
import re
import select
import signal
import socket
import subprocess
import time
import unittest

import netlab
import test_crafted as crafted
from bootp_packets import build, ip, mac_bytes, parse
from labcase import link_subnet

FIXED_MAC = "02:5E:00:00:00:FE"
FIXED_ADDRESS = "10.50.0.250"
LEASE_LIST_HEADER = r"^allocated at\s+IP\s+MAC"
# The two lines of each discover from the fixed client.
FIXED_LINES = ["Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % FIXED_MAC,
               "%s: statically assigned to address %s" % (FIXED_MAC, FIXED_ADDRESS)]
DROPPED = r"^(\d+) log lines dropped: the output was blocked$"
# What the host keeps for an output that does not move before it drops
# lines (kMostHeld, shell/linux/console_window.cpp), and the least room a
# pipe can be given.
HELD_BY_THE_HOST = 64 * 1024
PIPE_SIZE = 4096


def setUpModule():
    crafted.setUpModule()  # the same reasons to skip


class PipedHost:
    """A lab host whose programs write their standard output into a reader
    that, as `head` does, passes the first lines on (those of the start, up
    to "Starting DHCP thread") and goes away; then "reader gone" comes on
    standard error."""

    SHELL = ('"$0" "$@" | { sed "/ Starting DHCP thread$/q"; exec <&-; '
             'echo "reader gone" >&2; }')

    def __init__(self, host):
        self.host = host

    def __getattr__(self, name):
        return getattr(self.host, name)

    def start(self, argv, **kwargs):
        return self.host.start(["sh", "-c", self.SHELL, *argv], **kwargs)


class FifoHost:
    """A lab host whose programs write their standard output (or, with
    `fd` 2, their standard error) into a FIFO that the test has opened for
    reading but reads only in `read_until`: once the FIFO's pipe is full, a
    write to it blocks."""

    def __init__(self, host, path, fd=1):
        self.host = host
        self.path = path
        self.fd = fd
        os.mkfifo(path)
        # Open before the program, so that its open finds a reader at once.
        self.reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.reader, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
        self.unread = b""

    def __getattr__(self, name):
        return getattr(self.host, name)

    def start(self, argv, **kwargs):
        shell = 'exec "$@" %d>"$0"' % self.fd
        return self.host.start(["sh", "-c", shell, self.path, *argv], **kwargs)

    def fill(self):
        """Fills the pipe, so that the program's first write blocks."""
        writer = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(writer, b"filler\n")
        except BlockingIOError:
            pass
        finally:
            os.close(writer)

    def close(self):
        os.close(self.reader)

    def read_until(self, pattern, timeout=5.0):
        """Reads lines until one matches `pattern`; returns them, that one
        last."""
        regex = re.compile(pattern)
        lines = []
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.unread:
                line, self.unread = self.unread.split(b"\n", 1)
                lines.append(netlab.unstamped(line.decode("utf-8", "replace")))
                if regex.search(lines[-1]):
                    return lines
            left = deadline - time.monotonic()
            data = None
            if left > 0 and select.select([self.reader], [], [], left)[0]:
                data = os.read(self.reader, 65536)
            if not data:
                raise AssertionError("no line matching %r within %.1f s (%s); the last read:\n%s"
                                     % (pattern, timeout, "timed out" if data is None else
                                        "the writer closed it", "\n".join(lines[-10:])))
            self.unread += data


class ConsoleHostTest(unittest.TestCase):

    _macs = itertools.count(1)
    _xids = itertools.count(0x5C000001)

    def setUp(self):
        self.lab = netlab.Lab()
        self.addCleanup(self.lab.close)
        self.server_host = self.lab.host("server")
        client_host = self.lab.host("client")
        s_if, c_if = self.lab.link(self.server_host, client_host)
        subnet = link_subnet(s_if, 0)
        self.server_host.add_address(s_if, subnet.cidr)
        self.settings = crafted.Settings(subnet, fixed={FIXED_MAC: FIXED_ADDRESS})
        self.client = crafted.LinkClient(client_host, c_if)
        self.addCleanup(self.client.close)

    def start(self, host=None, **kwargs):
        server = crafted.CraftedPelmora(os.environ["PELMORA_BIN"])
        return server.start(self.lab, host or self.server_host, self.settings, **kwargs)

    def start_on_unread_fifo(self):
        fifo = FifoHost(self.server_host, self.lab.path("stdout.fifo"))
        self.addCleanup(fifo.close)
        return self.start(fifo, log_on_stdout=False), fifo

    def discover(self, mac=None, requested=None):
        options = [(53, bytes([crafted.DISCOVER]))]
        if requested:
            options.append((50, ip(requested)))
        mac = mac or "02:C1:00:00:00:%02X" % next(self._macs)
        return build(xid=next(self._xids), chaddr=mac_bytes(mac), options=options)

    def exchange(self, data):
        self.client.send(data)
        got = self.client.wait(crafted.CraftedCase.xid_of(data))
        self.assertIsNotNone(got, "no reply")
        return parse(got.data)

    def test_stop_is_taken_while_requests_wait_for_their_probes(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                server = self.start()
                # Four requests that wait a second each for their probes.
                for n in range(4):
                    self.client.send(self.discover(requested="10.50.0.%d" % (120 + n)))
                server.proc.wait_for(r"^Client requested address 10\.50\.0\.120$", timeout=5)
                server.proc.signal(signal.SIGUSR1)
                time.sleep(0.2)  # the lease list and the probes under way
                asked = time.monotonic()
                server.proc.signal(sig)
                status = server.proc.wait(10)
                seconds = time.monotonic() - asked
                self.assertEqual(status, 0, server.proc.tail())
                self.assertLess(seconds, 1.5, "the stop waited for the requests")

    def test_lease_list_asked_while_a_request_waits_for_its_probes_comes_at_once(self):
        # The request waits for its probes without holding the service: the
        # list shows the table as it is, without the address being probed,
        # and the offer follows once the probes end.
        server = self.start()
        mac, wanted = "02:C1:00:00:01:30", "10.50.0.130"
        data = self.discover(mac, requested=wanted)
        self.client.send(data)
        server.proc.wait_for(r"^Client requested address %s$" % re.escape(wanted), timeout=5)
        mark = server.proc.line_count()
        server.proc.signal(signal.SIGUSR1)
        server.proc.wait_for(LEASE_LIST_HEADER, timeout=5, after=mark)
        self.assertIsNotNone(self.client.wait(crafted.CraftedCase.xid_of(data)), "no offer")
        server.proc.wait_for(r"^DHCP: proposed address %s$" % re.escape(wanted), timeout=5,
                             after=mark)
        lines = server.proc.lines()[mark:]
        headers = [i for i, line in enumerate(lines) if re.match(LEASE_LIST_HEADER, line)]
        self.assertEqual(len(headers), 1, lines)
        proposed = lines.index("DHCP: proposed address %s" % wanted)
        self.assertGreater(proposed, headers[0], "the list waited for the probes")
        self.assertEqual(lines[headers[0] + 1:proposed], [], "the list has no row")

    def test_log_lines_of_a_batch_come_in_order_while_the_host_waits(self):
        server = self.start()
        server.proc.wait_for(r"^Starting DHCP thread$", timeout=5)
        mark = server.proc.line_count()
        reply = build(op=2, xid=next(self._xids), chaddr=mac_bytes(FIXED_MAC))
        # Sent back to back, so that the host takes them together.
        for data in (b"\x01" * 100, self.discover(FIXED_MAC), reply):
            self.client.send(data)
        # Nothing follows them: the lines must not wait for another request.
        server.proc.wait_for(r"^\d+ Request 2 not processed$", timeout=2, after=mark)
        lines = server.proc.lines()[mark:]
        expected = [r"^Message truncated \(length was 100\)$",
                    r"^Rcvd DHCP Discover Msg for IP 0\.0\.0\.0, Mac %s$" % FIXED_MAC,
                    r"^%s: statically assigned to address %s$" % (FIXED_MAC, FIXED_ADDRESS),
                    r"^\d+ Request 2 not processed$"]
        self.assertEqual(len(lines), len(expected), lines)
        for line, pattern in zip(lines, expected):
            self.assertRegex(line, pattern)

    def answer_past_a_full_output(self):
        """Discovers from the fixed client, each answered, until their lines
        are twice what the FIFO and the host hold; returns how many."""
        count = 2 * (PIPE_SIZE + HELD_BY_THE_HOST) // len("\n".join(FIXED_LINES) + "\n")
        for n in range(count):
            offer = self.exchange(self.discover(FIXED_MAC))
            self.assertEqual(offer.yiaddr, FIXED_ADDRESS, "discover %d" % n)
        return count

    def test_an_output_nobody_reads_costs_lines_that_are_counted_once_it_moves(self):
        server, fifo = self.start_on_unread_fifo()
        sent = self.answer_past_a_full_output()
        lines = fifo.read_until(DROPPED)
        first = lines.index(FIXED_LINES[0])
        self.assertEqual(lines[first - 1], "Starting DHCP thread", "the start's lines come first")
        # The lines in their order, whole, up to the first one dropped; the
        # count of the rest after them.
        written = lines[first:-1]
        self.assertEqual(written, (FIXED_LINES * sent)[:len(written)])
        dropped = int(re.match(DROPPED, lines[-1]).group(1))
        self.assertEqual(len(written) + dropped, 2 * sent, "a line neither written nor counted")
        # The output moves again: nothing more is dropped.
        self.exchange(self.discover(FIXED_MAC))
        self.assertEqual(fifo.read_until("^" + re.escape(FIXED_LINES[1]) + "$"), FIXED_LINES)
        self.assertTrue(server.proc.running(), server.proc.tail())

    def test_stop_is_taken_while_nobody_reads_the_output(self):
        server, _ = self.start_on_unread_fifo()
        self.answer_past_a_full_output()
        asked = time.monotonic()
        server.proc.signal(signal.SIGTERM)
        try:
            status = server.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("SIGTERM did not end the host")
        self.assertEqual(status, 0, server.proc.tail())
        self.assertLess(time.monotonic() - asked, 1.5, "the stop waited for the output")

    def test_a_start_alert_that_standard_error_cannot_take_does_not_hold_the_host(self):
        def bind_the_bootp_port():
            taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            taken.bind(("0.0.0.0", 67))
            return taken
        self.addCleanup(crafted.in_namespace(self.server_host, bind_the_bootp_port).close)
        fifo = FifoHost(self.server_host, self.lab.path("stderr.fifo"), fd=2)
        self.addCleanup(fifo.close)
        fifo.fill()
        server = self.start(fifo)  # its start lines still on standard output
        started = time.monotonic()
        try:
            status = server.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("the bind alert held the host")
        self.assertEqual(status, 1, server.proc.tail())
        self.assertLess(time.monotonic() - started, 1.5, "the end waited for standard error")

    def test_reader_of_the_output_that_goes_away_does_not_end_the_host(self):
        server = self.start(PipedHost(self.server_host))
        server.proc.wait_for(r"^reader gone$", stream="stderr", timeout=5)
        for n in range(3):
            with self.subTest(discover=n):
                offer = self.exchange(self.discover(FIXED_MAC))
                self.assertEqual(offer.yiaddr, FIXED_ADDRESS)
        # The shell in front of the host waits for it.
        self.assertTrue(server.proc.running(), server.proc.tail())


if __name__ == "__main__":
    unittest.main()
