"""The lease file under a storm of clients: the console host killed with
SIGKILL in the middle of thousands of four-way exchanges keeps every
client it acknowledged, and, under strace, every acknowledgement leaves
only after the write of its row and an fdatasync of the lease file.

One link as in test_crafted, on a /16 so that the pool holds a few thousand
addresses: the server at 10.50.0.1 with a pool of 4096 from 10.50.16.0,
run from a folder of its own (CraftedPelmora), its lease file
pelmora.leases.csv beside its settings file; the clients come from one
socket on port 68 of the client's end (dhcp_storm).

PELMORA_CRASH_SEED chooses the moment of the kill; each run prints the seed
it used, so that a failure can be run again.
"""

import collections
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import dhcp_servers
import netlab
import test_crafted
from bootp_packets import parse
from dhcp_storm import ACK, OFFER, Storm
from test_crafted import CraftedPelmora, LinkClient, Settings

setUpModule = test_crafted.setUpModule

STORM_CLIENTS = 3000
TRACED_CLIENTS = 300
LEASE_FILE = "pelmora.leases.csv"
# One system call that strace saw: wall times of its start and end, the
# path of its file descriptor, the bytes of its data (one item a datagram)
# and what it returned.
Call = collections.namedtuple("Call", "start end name path data result")


def storm_subnet(iface):
    return dhcp_servers.Subnet(iface=iface, address="10.50.0.1", prefix=16,
                               pool_start="10.50.16.0", pool_size=4096,
                               router="10.50.0.254", dns="10.50.0.53")


def macs(stem, count):
    return ["02:%02X:00:00:%02X:%02X" % (stem, n >> 8, n & 0xFF) for n in range(count)]


class StormCase(unittest.TestCase):
    """A fresh lab, server and client socket for each test."""

    def setUp(self):
        self.lab = netlab.Lab()
        self.addCleanup(self.lab.close)
        self.server_host = self.lab.host("server")
        client_host = self.lab.host("client")
        s_if, c_if = self.lab.link(self.server_host, client_host)
        self.subnet = storm_subnet(s_if)
        self.server_host.add_address(s_if, self.subnet.cidr)
        self.settings = Settings(self.subnet)
        self.server = CraftedPelmora(os.environ["PELMORA_BIN"])
        self.server.start(self.lab, self.server_host, self.settings)
        client = LinkClient(client_host, c_if)
        self.addCleanup(client.close)
        self.storm = Storm(client)

    @property
    def lease_path(self):
        return os.path.join(self.server.directory, LEASE_FILE)


class CrashTest(StormCase):

    def test_a_kill_in_a_storm_loses_no_acknowledged_client(self):
        seed = int(os.environ.get("PELMORA_CRASH_SEED") or random.randrange(1 << 32))
        kill_at = random.Random(seed).randint(STORM_CLIENTS // 5, STORM_CLIENTS * 4 // 5)
        print("\nseed %d: SIGKILL at the %dth of %d acknowledgements (PELMORA_CRASH_SEED=%d)"
              % (seed, kill_at, STORM_CLIENTS, seed), file=sys.stderr, flush=True)
        note = "seed %d" % seed

        def kill():
            self.server.proc.signal(signal.SIGKILL)

        acked = self.storm.dora(macs(0xC1, STORM_CLIENTS), kill_at, kill)
        self.server.proc.wait(10)
        self.assertEqual(self.server.proc.popen.returncode, -signal.SIGKILL, note)
        self.assertGreaterEqual(len(acked), kill_at, note)
        self.assertLess(len(acked), STORM_CLIENTS, "the storm ended before the kill; " + note)

        self.server.start(self.lab, self.server_host, self.settings)
        restored = self.server.proc.wait_for(
            r"^(\d+) leases restored from %s, \d+ rows skipped$" % re.escape(self.lease_path))
        self.assertGreaterEqual(int(restored.group(1)), len(acked), note)

        # Newcomers first, as many as the pool has room for beside the
        # clients: a lease that the file lost would be the first one offered.
        newcomers = macs(0xC2, self.subnet.pool_size - STORM_CLIENTS)
        offered, unanswered = self.storm.discover(newcomers)
        self.assertEqual(len(unanswered), 0, "%d newcomers unanswered; %s" % (
            len(unanswered), note))
        self.assertEqual({kind for kind, _ in offered.values()}, {OFFER}, note)
        taken = sorted(set(address for _, address in offered.values()) & set(acked.values()))
        self.assertEqual(len(taken), 0, "newcomers offered %d acknowledged addresses, such "
                         "as %s; %s" % (len(taken), taken[:3], note))

        renewed, unanswered = self.storm.renew(acked)
        self.assertEqual(len(unanswered), 0, "%d acknowledged clients unanswered, such as %s; "
                         "%s" % (len(unanswered), unanswered[:3], note))
        wrong = {mac: (renewed[mac], address) for mac, address in acked.items()
                 if renewed[mac] != (ACK, address)}
        self.assertEqual(wrong, {}, "(reply type, yiaddr), address acknowledged; " + note)


class Trace:
    """strace attached to every thread of a running process, each thread's
    calls into a file of its own (-ff), with the wall time of each call's
    start and its duration (-ttt -T), file descriptors named, a socket by
    its protocol (-yy), and the data written or sent in full, as every
    string, in hexadecimal escapes (-xx)."""

    CALLS = "write,fdatasync,sendmmsg,sendto,sendmsg"
    # 1700000000.123456 fdatasync(5</x/pelmora.leases.csv>) = 0 <0.000123>
    LINE = re.compile(r"^(\d+\.\d+) (\w+)\(\d+<([^>]*)>,? ?(.*)\) += (-?\d+)"
                      r"(?: [A-Z]\w+ \([^)]*\))? <(\d+\.\d+)>$")
    # The data: a write's or sendto's first argument, each datagram of a
    # sendmsg or sendmmsg.
    BYTES = re.compile(r'(?:^|iov_base=)"((?:\\x[0-9a-f]{2})*)"')

    def __init__(self, lab, pid, timeout=10.0):
        self.stem = lab.path("strace-%d" % pid)
        self.log = self.stem + ".err"
        with open(self.log, "wb") as err:
            self.proc = subprocess.Popen(
                ["strace", "-ff", "-ttt", "-T", "-yy", "-xx", "-s", "1048576", "-qq",
                 "-e", "trace=" + self.CALLS, "-o", self.stem, "-p", str(pid)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        # strace makes the file of each thread once it has attached it.
        threads = len(os.listdir("/proc/%d/task" % pid))
        deadline = time.monotonic() + timeout
        while len(glob.glob(self.stem + ".*")) - 1 < threads:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.proc.kill()
                raise RuntimeError("strace did not attach %d threads" % threads)
            time.sleep(0.05)

    def stop(self, until=None, timeout=10.0):
        """Detaches once `until(calls)` holds for the calls written so far,
        or after `timeout` seconds: strace writes a call once it has seen
        it return, which may come after the datagram that the call sent has
        arrived, and what it has not written when it detaches is lost.
        Returns every Call, ordered by start."""
        deadline = time.monotonic() + timeout
        while until is not None and not until(self.calls()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)
        return self.calls()

    def calls(self):
        """Every Call written so far, ordered by start."""
        calls = []
        for path in glob.glob(self.stem + ".*"):
            if path == self.log:
                continue
            with open(path) as f:
                for line in f:
                    m = self.LINE.match(line.rstrip("\n"))
                    if not m:
                        continue
                    start, name, where, args, result, took = m.groups()
                    data = [unescape(text) for text in self.BYTES.findall(args)]
                    calls.append(Call(float(start), float(start) + float(took), name,
                                      unescape(where).decode("utf-8", "replace"), data,
                                      int(result)))
        return sorted(calls)


def unescape(text):
    """strace's -xx text back to its bytes (a socket's name is not escaped)."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes.fromhex(m.group(1).decode()),
                  text.encode())


def sent(calls):
    """(send call, datagram) for each datagram that the calls sent: sendmmsg
    sends the first `result` of its datagrams."""
    for call in calls:
        if call.name in ("sendmmsg", "sendto", "sendmsg"):
            for data in call.data[:call.result] if call.name == "sendmmsg" else call.data:
                yield call, data


def acknowledgements(datagrams):
    """(yiaddr, hardware address) of each DHCP ack among the datagrams."""
    found = []
    for data in datagrams:
        try:
            reply = parse(data)
        except ValueError:
            continue
        if reply.op == 2 and reply.message_type == ACK:
            found.append((reply.yiaddr, ":".join("%02x" % b for b in reply.chaddr[:6])))
    return found


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed (Debian package strace)")
class SyscallOrderTest(StormCase):

    def test_every_acknowledgement_goes_out_after_its_row_is_written_and_flushed(self):
        trace = Trace(self.lab, self.server.proc.pid)
        acked = {}
        try:
            acked = self.storm.dora(macs(0xC3, TRACED_CLIENTS), tries=3)
        finally:
            calls = trace.stop(until=lambda calls: len(acknowledgements(
                data for _, data in sent(calls))) >= len(acked))
        self.assertEqual(len(acked), TRACED_CLIENTS)
        on_file = [c for c in calls if c.path == self.lease_path]
        # Every send counts, whatever socket strace names: -yy names a socket
        # by its protocol only when the system answers strace's query about
        # it, which a busy machine may not do in time ("socket:[inode]").
        # What is no DHCP ack is not read as one.
        self.assertTrue(on_file, "no call on %s among %d calls" % (self.lease_path, len(calls)))
        seen = []
        for send, data in sent(calls):
            for address, mac in acknowledgements([data]):
                row = ("\n%s,%s," % (address, mac)).encode()
                # Every client of the storm is new: its row is in one write
                # alone, which one flush may share with the rows of others.
                writes = [w for w in on_file if w.name == "write"
                          and w.end <= send.start and any(row in b"\n" + d for d in w.data)]
                self.assertTrue(writes, "the ack of %s to %s left with no write of its row "
                                        "before it" % (address, mac))
                flushes = [f for f in on_file if f.name == "fdatasync" and f.result == 0
                           and writes[-1].end <= f.start and f.end <= send.start]
                self.assertTrue(flushes, "the ack of %s to %s left before an fdatasync of "
                                         "its row" % (address, mac))
                seen.append(address)
        self.assertEqual(sorted(seen), sorted(acked.values()), "acks seen in the trace")


if __name__ == "__main__":
    unittest.main()
