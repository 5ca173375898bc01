"""The dialog as the Windows service's window, under Wine: pelmora.exe
/install and net start run the service with no dialog open while a real
client (udhcpc) takes a lease; the dialog started then serves nothing
itself, shows the service's log lines, its lease list and a caption that
says so; a setting saved from it is served to the next client, a pool
saved with another start and size gives addresses of the new pool while
a lease taken before stays its client's; closing it leaves the service
serving; a net stop while it shows the service is told in its log
and its caption. Hostile clients of the pipe (garbage, an oversized length,
half a message then silence, one that never reads) cost the service
nothing: the client keeps renewing its lease. A plain program that made
\\\\.\\pipe\\pelmora first (pipe_squatter.exe, no service installed) is not
taken for the service: the dialog serves itself, says so in its log, and a
client (udhcpc) takes a lease from it.

Its own Wine prefix (Wine starts an installed service whenever it starts
in a prefix) and its own namespaces; each test installs the service and
removes it again.
"""

import os
import re
import signal
import struct
import sys
import time
import unittest

import guilab
from guilab import GuiCase

sys.path.insert(0, os.path.join(guilab.HERE, "..", "net"))
from labcase import Udhcpc, have  # noqa: E402

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

POOL_START = "10.70.0.100"
SERVING_CAPTION = "Pelmora by Vestrand"
SHOWN_CAPTION = "Pelmora by Vestrand - the Pelmora service"
GONE_CAPTION = "Pelmora by Vestrand - the Pelmora service is gone"
SAVED = "DHCP Configuration has been saved"
# The service's line once it has read a save.
IN_FORCE = (r"The settings of .*\\pelmora\.ini are read again and in force; LeaseFile, "
            r"Interfaces, TftpRoot, TftpTransfers, HttpPort and ProxyDhcp take effect at the "
            r"next start")


def frame(kind, body=b"", length=None):
    """A message of the pipe: 'PM', its type, its body's length, the body."""
    return b"PM" + struct.pack("<HI", kind, len(body) if length is None else length) + body


HELLO = frame(1, struct.pack("<I", 1))


@unittest.skipUnless(have("busybox"), "busybox is not installed")
class ServiceWindowTest(GuiCase):

    def setUp(self):
        super().setUp()
        self.program = guilab.Program(self.desk, ini=guilab.ini_values(
            pool_start=POOL_START, gateway="10.70.0.1", dns="10.70.0.1"))
        self.log_path = os.path.join(self.program.folder, "pelmora.log")
        status, out = self.desk.run([self.program.exe, "/install"])
        self.assertEqual(status, 0, out)
        self.addCleanup(self.desk.run, [self.program.exe, "/uninstall"])
        self.desk.run(["net", "start", "Pelmora"])
        self.assertEqual(self.wait_state("RUNNING"), "4  RUNNING")
        self.udhcpc = Udhcpc(self.lab, self.client, self.c_if)
        self.addCleanup(self.udhcpc.proc.stop)
        self.lease = self.udhcpc.bound(timeout=60)
        self.assertEqual(self.lease["ip"], POOL_START)

    def wait_state(self, name, seconds=10):
        """The service's STATE as `sc query` tells it, once it ends with
        name or the time is up."""
        deadline = time.monotonic() + seconds
        while True:
            _, out = self.desk.run(["sc", "query", "Pelmora"])
            m = re.search(r"^\s+STATE\s+:\s+(.*?)\s*$", out, re.M)
            state = m.group(1) if m else out
            if state.endswith(name) or time.monotonic() > deadline:
                return state
            time.sleep(0.1)

    def udhcpc_mac(self):
        return self.client.run(["cat", "/sys/class/net/%s/address" % self.c_if]).stdout.strip(
            ).upper()

    def wait_caption(self, caption, seconds=10):
        deadline = time.monotonic() + seconds
        while True:
            now = self.driver.one("caption")
            if now == caption or time.monotonic() > deadline:
                return now
            time.sleep(0.1)

    def service_log(self):
        with open(self.log_path, encoding="latin-1") as f:
            return [line[20:] for line in f.read().splitlines()]

    def wait_service_log(self, pattern, seconds=15):
        """The service's log once a line matches pattern."""
        deadline = time.monotonic() + seconds
        while True:
            texts = self.service_log()
            if any(re.fullmatch(pattern, t) for t in texts) or time.monotonic() > deadline:
                return texts
            time.sleep(0.1)

    def wait_in_force(self, count, seconds=15):
        """The service's log once it has put a save in force count times."""
        deadline = time.monotonic() + seconds
        while True:
            texts = self.service_log()
            done = sum(1 for t in texts if re.fullmatch(IN_FORCE, t)) >= count
            if done or time.monotonic() > deadline:
                return texts
            time.sleep(0.1)

    def renews(self):
        """udhcpc renews its lease at once, by unicast, and the service acks
        it; the renewal's event."""
        mark = self.udhcpc.proc.line_count()
        self.udhcpc.proc.signal(signal.SIGUSR1)
        renewed = self.udhcpc.wait(("renew", "bound", "deconfig", "nak"), timeout=30, after=mark)
        self.assertEqual((renewed["reason"], renewed["ip"]), ("renew", self.lease["ip"]))
        return renewed

    def save(self, fields):
        """Types the fields into the form and saves it."""
        for control, text in fields:
            self.driver.set_field(control, text)
        self.driver.click(guilab.SAVE)
        self.assertEqual(self.driver.alert_ok(), SAVED)

    def test_the_dialog_shows_the_service_serves_its_saves_and_leaves_it_serving(self):
        self.program.start(self.driver)
        self.assertEqual(self.wait_caption(SHOWN_CAPTION), SHOWN_CAPTION)
        # The service's lines from its start on: the dialog started nothing.
        self.driver.wait_log("Previously allocated address acked")
        lines = self.driver.log_lines()
        self.assertEqual(lines[:3], guilab.start_lines(self.program), lines)
        self.assertEqual(lines.count("Starting DHCP thread"), 1, lines)
        self.assertIn("DHCP: proposed address %s" % POOL_START, lines)
        rows = self.driver.wait_leases(lambda rows: len(rows) == 1)
        self.assertEqual([(row[1], bool(row[3])) for row in rows], [(POOL_START, True)], rows)
        self.driver.no_alert(1500)  # no bind of its own failed

        # A new lease of the service comes to the list, its lines to the pane.
        offered = guilab.test_mac(1)
        self.send_discovers([offered])
        rows = self.driver.wait_leases(lambda rows: len(rows) == 2)
        self.assertEqual([row[2] for row in rows if not row[3]], [guilab.mac_text(offered)], rows)
        self.driver.wait_log("Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s"
                             % guilab.mac_text(offered))

        # A setting saved from the dialog is served to the next client.
        self.driver.wait_field(guilab.DNS, "10.70.0.1")
        self.save([(guilab.DNS, "10.70.0.53"), (guilab.GATEWAY, "10.70.0.254"),
                   (guilab.DOMAIN, "saved.example")])
        self.assertEqual(self.program.read_ini()["DNS"], str(guilab.store_number("10.70.0.53")))
        texts = self.wait_in_force(1)
        self.assertEqual(sum(1 for t in texts if re.fullmatch(IN_FORCE, t)), 1, texts[-10:])
        renewed = self.renews()
        self.assertEqual((renewed["dns"], renewed["router"], renewed["domain"]),
                         ("10.70.0.53", "10.70.0.254", "saved.example"), renewed)

        # A pool saved with another start and size (the table resized): a
        # new client is offered an address of the new pool, and the lease
        # taken before the save stays its client's.
        self.save([(guilab.POOL_START, "10.70.0.90"), (guilab.POOL_SIZE, "20")])
        texts = self.wait_in_force(2)
        self.assertEqual(sum(1 for t in texts if re.fullmatch(IN_FORCE, t)), 2, texts[-10:])
        newcomer = guilab.test_mac(2)
        self.send_discovers([newcomer])
        self.driver.wait_log("DHCP: proposed address 10.70.0.90")
        self.renews()
        rows = self.driver.wait_leases(lambda rows: len(rows) == 3)
        self.assertEqual(sorted((row[1], row[2]) for row in rows),
                         [("10.70.0.100", self.udhcpc_mac()), ("10.70.0.101",
                          guilab.mac_text(offered)), ("10.70.0.90", guilab.mac_text(newcomer))],
                         rows)

        # Closing the dialog leaves the service serving.
        self.driver.call("close")
        self.assertEqual(self.program.proc.wait(15), 0)
        self.assertEqual(self.wait_state("RUNNING"), "4  RUNNING")
        self.renews()

        # A second dialog shows the service too, and tells when it stops.
        self.program.start(self.driver)
        self.assertEqual(self.wait_caption(SHOWN_CAPTION), SHOWN_CAPTION)
        self.desk.run(["net", "stop", "Pelmora"])
        self.assertEqual(self.wait_caption(GONE_CAPTION), GONE_CAPTION)
        self.driver.wait_log("The Pelmora service is gone: ")
        gone = [l for l in self.driver.log_lines() if l.startswith("The Pelmora service is gone")]
        self.assertIn(gone, (["The Pelmora service is gone: the service said bye: the service "
                              "stops"], ["The Pelmora service is gone: the service closed the "
                                         "pipe"]))

    def test_hostile_pipe_clients_cost_the_service_nothing(self):
        cases = [
            ("garbage", bytes(range(0x20, 0x60)), r"Pipe client (\d+) dropped: .*magic.*"),
            ("an oversized length", frame(1, length=0x7FFFFFF0),
             r"Pipe client (\d+) dropped: .*"),
            # After its hello, so that it is not dropped for the want of one.
            ("half a message then silence", HELLO + frame(7)[:5],
             r"Pipe client (\d+) dropped: half a message and then nothing for 5000 ms"),
        ]
        never_reads = self.driver.one("pipe-open")
        self.driver.call("pipe-send", never_reads, HELLO.hex())
        for what, sent, dropped in cases:
            with self.subTest(what):
                client = self.driver.one("pipe-open")
                self.driver.call("pipe-send", client, sent.hex())
                texts = self.wait_service_log(dropped, seconds=15)
                self.assertTrue(any(re.fullmatch(dropped, t) for t in texts), texts[-10:])
                self.renews()
                self.driver.call("pipe-close", client)
        # The one that never reads has its lines waiting, and is still served.
        self.renews()
        self.assertNotIn("Pipe client 1 dropped", "\n".join(self.service_log()))
        self.driver.call("pipe-close", never_reads)
        self.desk.run(["net", "stop", "Pelmora"])
        self.assertEqual(self.wait_state("STOPPED"), "1  STOPPED")
        with open(self.program.lease_path) as f:
            rows = f.read().splitlines()[1:]
        self.assertEqual({row.split(",")[0] for row in rows}, {POOL_START}, rows)


@unittest.skipUnless(have("busybox"), "busybox is not installed")
class PipeSquatterTest(GuiCase):

    def test_a_pipe_another_program_made_first_is_not_taken_for_the_service(self):
        squatter = self.desk.start([os.path.join(guilab.WINDOWS_BUILD, "pipe_squatter.exe"),
                                    "120"], name="squatter")
        self.addCleanup(squatter.stop)
        holder = squatter.wait_for(r"^listening as process (\d+)$", timeout=30).group(1)
        program = self.start_program(ini=guilab.ini_values(pool_start=POOL_START))
        self.wait_started()
        self.assertEqual(self.driver.one("caption"), SERVING_CAPTION)
        lines = self.driver.log_lines()
        self.assertIn("The pipe \\\\.\\pipe\\pelmora is not the Pelmora service's: process %s "
                      "holds it, while the service does not run; the dialog serves itself"
                      % holder, lines)
        self.assertNotIn("A line of the program that made the pipe first", lines)
        # The dialog looked at the pipe's process and left it unheard.
        squatter.wait_for(r"^Pipe client 1 left$", timeout=10)
        udhcpc = Udhcpc(self.lab, self.client, self.c_if)
        self.addCleanup(udhcpc.proc.stop)
        self.assertEqual(udhcpc.bound(timeout=60)["ip"], POOL_START)
        self.driver.wait_log("Previously allocated address acked")
        self.assertTrue(program.proc.running())


if __name__ == "__main__":
    unittest.main()
