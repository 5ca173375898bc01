"""The lease file against the console host: what a restart keeps, and what
the host does with a file it finds damaged.

The server runs from a folder of its own (test_crafted's CraftedPelmora),
so its lease file is pelmora.leases.csv beside its settings file.  A
restart starts the same program in the same folder.
"""

import dataclasses
import os
import shutil
import signal
import subprocess
import time
import unittest

import test_crafted
from test_crafted import ACK, NAK, OFFER, CraftedCase, parse
from test_lease_crash import Trace, sent
from bootp_packets import build, ip, mac_bytes

setUpModule = test_crafted.setUpModule

HEADER = ("address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,"
          "fqdn_rev,hostname,state,user_context")


class LeaseFileCase(CraftedCase):
    """Helpers to restart the class's server and read its lease file."""

    @property
    def lease_path(self):
        return os.path.join(self.server.directory, "pelmora.leases.csv")

    def rows(self):
        with open(self.lease_path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], HEADER)
        return [dict(zip(HEADER.split(","), line.split(","))) for line in lines[1:]]

    def restart(self, sig=signal.SIGTERM):
        """Ends the server with `sig` and starts it again in its folder;
        returns the new run's log lines up to its start."""
        self.server.proc.signal(sig)
        self.server.proc.wait(10)
        self.server.start(self.lab, self.server_host, self.settings)
        return self.server.proc.lines()

    def renew(self, mac, address):
        """A renewing request: ciaddr, neither option 50 nor 54."""
        return parse(self.exchange(self.request(mac, ciaddr=address)).data)

    def tearDown(self):
        # Each test leaves a running server behind for the next.
        if not self.server.proc.running():
            self.server.start(self.lab, self.server_host, self.settings)


class RestartTest(LeaseFileCase):
    """Pool 10.50.0.100-149; clients acknowledged, released and declined
    before a restart."""

    def test_clients_keep_their_addresses_across_a_restart(self):
        kept = self.new_mac()
        first = self.offer_and_ack(kept)
        named = self.new_mac()
        offer = parse(self.exchange(self.discover(named)).data)
        ack = parse(self.exchange(self.packet(
            named, [(53, bytes([3])), (50, ip(offer.yiaddr)), (54, ip(self.server_id())),
                    (12, b"bench,7")])).data)
        self.assertEqual((ack.message_type, ack.yiaddr), (ACK, offer.yiaddr))
        rebooting = self.new_mac()
        third = self.offer_and_ack(rebooting)
        offered_only = self.new_mac()
        never_acked = parse(self.exchange(self.discover(offered_only)).data).yiaddr

        rows = {row["address"]: row for row in self.rows()}
        self.assertEqual(set(rows), {first, offer.yiaddr, third}, "offers are not written")
        self.assertEqual(rows[offer.yiaddr]["hostname"], "bench&#x2c7")
        self.assertEqual(rows[first]["hwaddr"], kept.lower())
        self.assertEqual(rows[first]["valid_lifetime"], str(self.LEASE_MINUTES * 60))

        lines = self.restart()
        self.assertIn("3 leases restored from %s, 0 rows skipped" % self.lease_path, lines)
        # A renewal, an INIT-REBOOT request and a discover find their leases.
        self.assertEqual((self.renew(kept, first).message_type, first), (ACK, first))
        reboot = parse(self.exchange(self.request(rebooting, third)).data)
        self.assertEqual((reboot.message_type, reboot.yiaddr), (ACK, third))
        again = parse(self.exchange(self.discover(named)).data)
        self.assertEqual((again.message_type, again.yiaddr), (OFFER, offer.yiaddr))
        # Nobody else is offered a restored address; the offer that was
        # never acknowledged is free again.
        newcomer = parse(self.exchange(self.discover(self.new_mac())).data)
        self.assertEqual(newcomer.yiaddr, never_acked)
        self.assertNotIn(newcomer.yiaddr, {first, offer.yiaddr, third})


class LeaseListsTest(LeaseFileCase):
    """The leases as an operator reads them: the running host's list on
    SIGUSR1, and --leases, which reads the lease file whether or not a host
    has it open.  A client that names itself and one that does not."""

    def test_both_lists_give_each_lease_its_host_name_and_expiry(self):
        named, plain = self.new_mac(), self.new_mac()
        offer = parse(self.exchange(self.discover(named)).data)
        ack = parse(self.exchange(self.packet(
            named, [(53, bytes([3])), (50, ip(offer.yiaddr)), (54, ip(self.server_id())),
                    (12, b"bench,7")])).data)
        self.assertEqual(ack.message_type, ACK)
        addresses = {named: offer.yiaddr, plain: self.offer_and_ack(plain)}
        names = {named: "bench,7", plain: ""}
        expires = {row["address"]: int(row["expire"]) for row in self.rows()}

        header, *rows = self.server.lease_list()
        self.assertRegex(header, r"^allocated at +IP +MAC +acknowledged at +expires +host name$")
        listed = {fields[2]: fields for fields in (row.split(None, 8) for row in rows)}
        for mac, address in addresses.items():
            # allocated at, IP, MAC, acknowledged at, expires: two words each
            # but IP and MAC; then the host name.
            fields = listed[address]
            self.assertEqual(fields[3], mac)
            self.assertEqual(" ".join(fields[6:8]), time.strftime(
                "%m/%d %H:%M:%S", time.localtime(expires[address])))
            self.assertEqual(fields[8:], [names[mac]] if names[mac] else [])

        program = os.path.join(self.server.directory, "crafted-dhcpd")
        ini = os.path.join(self.server.directory, "pelmora.ini")
        for running in (True, False):
            if not running:
                self.server.proc.signal(signal.SIGTERM)
                self.assertEqual(self.server.proc.wait(10), 0)
            with self.subTest(running=running):
                # Three hours east of UTC: the expiry is local time.
                result = subprocess.run([program, "--leases", "--ini", ini],
                                        capture_output=True, text=True, timeout=10,
                                        env=dict(os.environ, TZ="EAST-03:00"))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                lines = result.stdout.splitlines()
                self.assertRegex(lines[0], r"^IP +MAC +state +expires +host name$")
                self.assertEqual([line.split(None, 5) for line in lines[1:]], [
                    [address, mac, "leased", *time.strftime(
                        "%Y-%m-%d %H:%M:%S", time.gmtime(expires[address] + 3 * 3600)).split(),
                     *([names[mac]] if names[mac] else [])]
                    for mac, address in sorted(addresses.items(),
                                               key=lambda item: ip(item[1]))])


class BootpTest(LeaseFileCase):
    """A BOOTP client asks once and keeps what it is given: its reply is a
    lease, written and flushed before the reply leaves, and a restart keeps
    it, so that a newcomer is not given its address."""

    def bootp_requests(self):
        """(what, MAC, request): one without the cookie, one with the cookie
        and a host name but no message type."""
        plain, named = self.new_mac(), self.new_mac()
        return [("without the cookie", plain,
                 build(xid=self.new_xid(), chaddr=mac_bytes(plain), cookie=b"", end=False)),
                ("with the cookie and a host name", named,
                 self.packet(named, [(12, b"bootp-host")]))]

    def test_a_bootp_lease_is_kept_across_a_kill(self):
        given = {}
        for what, mac, request in self.bootp_requests():
            reply = parse(self.exchange(request).data)
            self.assertTrue(self.subnet.in_pool(reply.yiaddr), what)
            given[mac] = reply.yiaddr
        rows = {row["address"]: row for row in self.rows()}
        self.assertEqual({a: rows[a]["hwaddr"] for a in given.values() if a in rows},
                         {a: mac.lower() for mac, a in given.items()}, "a row for each")
        lines = self.restart(signal.SIGKILL)
        self.assertIn("2 leases restored from %s, 0 rows skipped" % self.lease_path, lines)
        # The lowest free addresses went to the BOOTP clients: a start that
        # lost them would give them to the first newcomer.
        newcomer = parse(self.exchange(self.discover(self.new_mac())).data)
        self.assertEqual(newcomer.message_type, OFFER)
        self.assertNotIn(newcomer.yiaddr, given.values())
        for mac, address in given.items():
            again = parse(self.exchange(build(xid=self.new_xid(), chaddr=mac_bytes(mac),
                                              cookie=b"", end=False)).data)
            self.assertEqual(again.yiaddr, address, mac)

    @unittest.skipIf(shutil.which("strace") is None,
                     "strace is not installed (Debian package strace)")
    def test_a_bootp_reply_leaves_after_its_row_is_written_and_flushed(self):
        trace = Trace(self.lab, self.server.proc.pid)
        asked = {}
        try:
            for what, mac, request in self.bootp_requests():
                asked[self.xid_of(request)] = (what, mac.lower())
                self.exchange(request)
        finally:
            calls = trace.stop(until=lambda calls: {self.xid_of(data) for _, data in sent(calls)}
                               >= set(asked))
        on_file = [c for c in calls if c.path == self.lease_path]
        seen = []
        for send, data in sent(calls):
            reply = parse(data)
            if reply.op != 2 or self.xid_of(data) not in asked:
                continue
            what, mac = asked[self.xid_of(data)]
            row = ("\n%s,%s," % (reply.yiaddr, mac)).encode()
            writes = [w for w in on_file if w.name == "write" and w.end <= send.start
                      and any(row in b"\n" + d for d in w.data)]
            self.assertTrue(writes, "%s: the reply left with no write of its row" % what)
            flushes = [f for f in on_file if f.name == "fdatasync" and f.result == 0
                       and writes[-1].end <= f.start and f.end <= send.start]
            self.assertTrue(flushes, "%s: the reply left before its row was flushed" % what)
            seen.append(what)
        self.assertEqual(sorted(seen), sorted(what for what, _ in asked.values()))


class ThreeStartsTest(LeaseFileCase):
    """Pool 10.50.0.100-102, then a start with a pool of 1, then 3 again: a
    lease that the middle start has no room for ends in the file, so the
    last start brings back one lease per client."""

    POOL_SIZE = 3

    def start_with_pool(self, size):
        self.server.proc.signal(signal.SIGTERM)
        self.assertEqual(self.server.proc.wait(10), 0)
        subnet = dataclasses.replace(self.subnet, pool_size=size)
        self.server.start(self.lab, self.server_host,
                          dataclasses.replace(self.settings, subnet=subnet))
        return self.server.proc.lines()

    def test_a_lease_that_a_start_has_no_room_for_never_comes_back(self):
        moved, kept = self.new_mac(), self.new_mac()
        first = self.offer_and_ack(moved)
        time.sleep(1.1)  # acknowledged a second later: the lease a pool of 1 keeps
        second = self.offer_and_ack(kept)
        self.assertEqual((first, second), ("10.50.0.100", "10.50.0.101"))

        lines = self.start_with_pool(1)
        self.assertIn("1 leases restored from %s, 0 rows skipped" % self.lease_path, lines)
        # The pool is full: the client left out takes the other's lease,
        # after its probes.
        offer = parse(self.exchange(self.discover(moved), timeout=10).data)
        self.assertEqual(offer.yiaddr, second)
        ack = parse(self.exchange(self.request(moved, second, self.server_id())).data)
        self.assertEqual((ack.message_type, ack.yiaddr), (ACK, second))

        lines = self.start_with_pool(3)
        self.assertIn("1 leases restored from %s, 0 rows skipped" % self.lease_path, lines)
        self.assertEqual(sorted(self.leases()), [(moved.lower(), second)], "one entry per client")
        renewal = self.renew(moved, second)
        self.assertEqual((renewal.message_type, renewal.yiaddr), (ACK, second))
        ended = [row for row in self.rows() if row["address"] == first][-1]
        self.assertEqual((ended["hwaddr"], ended["valid_lifetime"]), (moved.lower(), "0"),
                         "the lease left out is ended in the file")


class StopTest(LeaseFileCase):
    """SIGTERM: the stop writes the rows that no reply waited for."""

    def test_a_release_just_before_a_stop_is_in_the_file(self):
        mac = self.new_mac()
        lease = self.offer_and_ack(mac)
        remove = self.add_client_address(lease)
        release = self.packet(mac, [(53, bytes([test_crafted.RELEASE])),
                                    (54, ip(self.server_id()))], ciaddr=lease)
        self.dropped(release, to=self.server_id())
        remove()
        self.restart()
        last = [row for row in self.rows() if row["address"] == lease][-1]
        self.assertEqual((last["hwaddr"], last["state"]), (mac.lower(), "2"), "released")


class KillTest(LeaseFileCase):
    """SIGKILL: no stop runs, the file holds what each reply waited for."""

    def test_a_kill_loses_no_acknowledged_lease(self):
        macs = [self.new_mac() for _ in range(5)]
        acked = {mac: self.offer_and_ack(mac) for mac in macs}
        self.restart(signal.SIGKILL)
        for mac, address in acked.items():
            self.assertEqual(self.renew(mac, address).message_type, ACK, mac)


ROW = "%s,%s,,3600,2000000000,1,0,0,,0,\n"


class DamagedFileTest(LeaseFileCase):
    """Lease files that a crash, a disk or a person left behind: the start
    never fails, the log says what was skipped, and what was readable is
    kept."""

    def start_with(self, make, lease_path=None):
        """Stops the server, lets `make(path)` lay out the lease file, and
        starts the server on it; returns the new run's log."""
        self.server.proc.signal(signal.SIGTERM)
        self.server.proc.wait(10)
        path = lease_path or self.lease_path
        for leftover in (path, path + ".unreadable"):
            if os.path.isdir(leftover):
                os.rmdir(leftover)
            elif os.path.exists(leftover):
                os.chmod(leftover, 0o644)
                os.remove(leftover)
        make(path)
        settings = self.settings
        if lease_path:
            settings = dataclasses.replace(settings, extra_lines=("LeaseFile=" + lease_path,))
        self.server.start(self.lab, self.server_host, settings)
        return self.server.proc.lines()

    def write(self, text):
        def make(path):
            with open(path, "w") as f:
                f.write(text)
        return make

    def test_each_damage_is_named_and_the_rest_kept(self):
        kept_mac, kept = "02:DA:00:00:00:01", "10.50.0.120"
        good = HEADER + "\n" + ROW % (kept, kept_mac.lower())
        path = self.lease_path
        cases = [
            ("a torn last row", self.write(good + "10.50.0.121,02:da:00:00"),
             ["Lease file %s, row 3 skipped: no line end: a torn row" % path,
              "1 leases restored from %s, 1 rows skipped" % path]),
            ("too few columns", self.write(good + "10.50.0.121,02:da:00:00:00:02,,3600\n"),
             ["Lease file %s, row 3 skipped: too few columns (4, the header has 11)" % path]),
            ("a bad address", self.write(good + ROW % ("10.50.0.300", "02:da:00:00:00:02")),
             ["Lease file %s, row 3 skipped: bad address" % path]),
            ("an unknown header", self.write("ip,mac\n" + ROW % (kept, kept_mac)),
             ["Lease file %s has no header that can be read: it is kept as %s.unreadable "
              "and a new one is begun" % (path, path),
              "0 leases restored from %s, 0 rows skipped" % path]),
            ("an empty file", self.write(""),
             ["0 leases restored from %s, 0 rows skipped" % path]),
            ("no file", lambda p: None, ["0 leases restored from %s, 0 rows skipped" % path]),
        ]
        for what, make, expected in cases:
            with self.subTest(what):
                lines = self.start_with(make)
                for line in expected:
                    self.assertIn(line, lines)
                offer = parse(self.exchange(self.discover(self.new_mac())).data)
                self.assertEqual(offer.message_type, OFFER)
                if what in ("a torn last row", "too few columns", "a bad address"):
                    self.assertEqual(self.renew(kept_mac, kept).message_type, ACK)
                if what == "an unknown header":
                    with open(path + ".unreadable") as f:
                        self.assertEqual(f.read(), "ip,mac\n" + ROW % (kept, kept_mac))

    def test_a_file_that_cannot_be_written_costs_no_client(self):
        cases = [
            ("a folder in its place", os.mkdir),
            ("a read-only file", lambda p: (self.write(HEADER + "\n")(p), os.chmod(p, 0o444))),
        ]
        for what, make in cases:
            with self.subTest(what):
                lines = self.start_with(make)
                self.assertTrue(any(line.startswith("Leases cannot be saved: lease file %s: "
                                                    % self.lease_path) for line in lines),
                                "\n".join(lines))
                self.assertTrue(any(line.startswith("Pelmora: Leases cannot be saved to ")
                                    for line in self.server.proc.lines("stderr")))
                address = self.offer_and_ack(self.new_mac())
                self.assertTrue(self.subnet.in_pool(address))

    def test_a_full_disk_is_got_over_once_there_is_room(self):
        folder = self.lab.path("small-disk")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        lease_path = os.path.join(folder, "leases.csv")
        self.start_with(lambda p: None, lease_path)
        filler = os.path.join(folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"x" * 512) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        # The file's last page has room for a few rows: long host names
        # fill it, and each client is answered though its row is not saved.
        acked = {}
        for _ in range(40):
            mac = self.new_mac()
            offer = parse(self.exchange(self.discover(mac)).data)
            ack = parse(self.exchange(self.packet(
                mac, [(53, bytes([3])), (50, ip(offer.yiaddr)), (54, ip(self.server_id())),
                      (12, b"h" * 200)])).data)
            self.assertEqual(ack.message_type, ACK)
            acked[mac] = ack.yiaddr
            if any(l.startswith("Leases cannot be saved: ") for l in self.server.proc.lines()):
                break
        self.server.proc.wait_for(r"^Leases cannot be saved: ", timeout=5)
        os.remove(filler)
        second_mac = self.new_mac()
        second = self.offer_and_ack(second_mac)
        self.server.proc.wait_for(r"^Leases are saved again to " + lease_path, timeout=5)
        with open(lease_path) as f:
            text = f.read()
        acked[second_mac] = second
        for mac, address in acked.items():
            self.assertIn("%s,%s," % (address, mac.lower()), text)
        self.server.proc.signal(signal.SIGTERM)
        self.server.proc.wait(10)


if __name__ == "__main__":
    unittest.main()
