"""pelmora.exe as a Windows service under Wine: /install and /uninstall
(each also a second time), the service's configuration in Wine's registry,
`net start` running the core with no dialog until `net stop`: a real
client (udhcpc) takes a lease, the lines are in pelmora.log, the lease is
in the lease file once the service has stopped and is renewed after the
next start; an edit of the ini file by hand is served without a restart,
and one that the checks of a save refuse is alerted once while the
settings in force are still served; a service started before its link has an address,
which answers once the link has one and names it; starts that fail (the
BOOTP port held, the ini file unreadable, a value in it that cannot be read) reported to the
service control manager with their alert in
pelmora.log and the event log; and an unknown argument.

Everything runs in network namespaces of its own (the service takes the
BOOTP port; the client is on a link to it) and a Wine prefix of its own:
Wine starts an auto-start service whenever it starts in a prefix, so the
shared prefix of the other Wine tests never sees this one. The wineserver is started with the event
log's debug channel on and its output in a file: under Wine, ReportEvent
writes there only.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import guilab
import netlab
from labcase import Sniffer, Udhcpc, have

SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\Pelmora"
SOURCE_KEY = r"HKLM\System\CurrentControlSet\Services\EventLog\Application\Pelmora"
EVENT_DEBUG = "-all,err+eventlog"

INSTALLED = ("The Pelmora service is installed: it starts with Windows, "
             "or now with net start Pelmora")
REMOVED = "The Pelmora service is removed"
STOPPED_AND_REMOVED = "The Pelmora service is stopped and removed"
ALREADY_INSTALLED = "The Pelmora service is already installed"
NOT_INSTALLED = "The Pelmora service is not installed"
POOL_START = "10.70.0.100"
FIXED_ADDRESS = "10.70.0.50"
# Broadcasts one datagram (hex) from port 68 of the interface.
DISCOVER = ("import socket,sys\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
            "s.setsockopt(socket.SOL_SOCKET,socket.SO_BINDTODEVICE,sys.argv[1].encode())\n"
            "s.bind(('0.0.0.0',68))\n"
            "s.sendto(bytes.fromhex(sys.argv[2]),('255.255.255.255',67))\n")
PORT_HELD_ALERT = ("Error Can't bind the BOOTP port to address !\n"
                   "Either you do not have necessary privilege\n"
                   "or a BOOTP daemon is already started\n"
                   "or IP configuration has changed\n\n"
                   "bind returns error -1, GetLastError 10048")  # WSAEADDRINUSE
NOT_READ_ALERT = "The settings could not be read from %s\nAccess denied."  # Wine's words
IN_FORCE = ("The settings of %s are read again and in force; LeaseFile, Interfaces, TftpRoot, "
            "TftpTransfers, HttpPort and ProxyDhcp take effect at the next start")
REFUSED = ("The settings of %s are not put in force: %s; the service goes on with the "
           "settings in force")
HOLD_PORT = ("import socket,time\n"
             "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
             "s.bind(('0.0.0.0',67))\n"
             "print('bound',flush=True)\n"
             "time.sleep(600)\n")


def setUpModule():
    guilab.require_gui(stale="svc", programs=("wine", "wineserver"), files=(guilab.EXE,))


class ServiceTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.lab = netlab.Lab(prefix="svc")
        cls.host = cls.lab.host("server")
        cls.client = cls.lab.host("client")
        cls.s_if, cls.c_if = cls.lab.link(cls.host, cls.client, guilab.SERVER_CIDR)
        # Wine's broadcast replies need a default route.
        cls.host.add_default_route(cls.s_if)
        cls.client.add_default_route(cls.c_if)
        cls.prefix = guilab.Prefix()
        cls.folder = cls.lab.path("program")
        os.makedirs(cls.folder)
        cls.exe = os.path.join(cls.folder, "pelmora.exe")
        shutil.copy2(guilab.EXE, cls.exe)
        cls.log_path = os.path.join(cls.folder, "pelmora.log")
        cls.ini_path = os.path.join(cls.folder, "pelmora.ini")
        cls.lease_path = os.path.join(cls.folder, "pelmora.leases.csv")
        cls.events_path = cls.lab.path("wineserver.err")
        cls.env = guilab.windowless_env(cls.prefix)
        cls.quiet(["wineboot", "-i"], timeout=180)
        cls.quiet(["wineserver", "-w"], timeout=120)
        # The wineserver that stays, and Wine's services, started by a
        # program whose error output the services inherit.
        cls.quiet(["wineserver", "-p"], timeout=30)
        with open(cls.events_path, "wb") as events:
            subprocess.run(cls.argv(["wine", "cmd", "/c", "exit"]), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=events, timeout=60,
                           env=dict(cls.env, WINEDEBUG=EVENT_DEBUG))

    @classmethod
    def tearDownClass(cls):
        try:
            cls.run_exe("/uninstall")
            cls.quiet(["wineserver", "-k"], timeout=30)
            cls.quiet(["wineserver", "-w"], timeout=30)
        finally:
            cls.lab.close()
            cls.prefix.remove()

    def setUp(self):
        # Each test begins and ends without the service, and begins
        # without a log file or a lease file, with the pool on the link.
        self.run_exe("/uninstall")
        self.addCleanup(self.run_exe, "/uninstall")
        for path in (self.log_path, self.log_path + ".1", self.log_path + ".2",
                     self.lease_path):
            if os.path.exists(path):
                os.remove(path)
        if os.path.isdir(self.ini_path):
            os.rmdir(self.ini_path)
        with open(self.ini_path, "w") as f:
            f.write("[DHCP]\n")
            for key, value in guilab.ini_values(pool_start=POOL_START, gateway="10.70.0.1",
                                                dns="10.70.0.1").items():
                f.write("%s=%s\n" % (key, value))

    @classmethod
    def argv(cls, argv):
        return ["ip", "netns", "exec", cls.host.ns] + list(argv)

    @classmethod
    def quiet(cls, argv, timeout):
        subprocess.run(cls.argv(argv), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=cls.env, timeout=timeout)

    @classmethod
    def wine(cls, argv, timeout=60):
        """Runs a Windows program to its end: (status, output). The output
        goes through a file, so that no Wine service holds a pipe of ours."""
        with tempfile.TemporaryFile() as out:
            status = subprocess.run(cls.argv(["wine"] + list(argv)), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, env=cls.env,
                                    timeout=timeout).returncode
            out.seek(0)
            return status, out.read().decode("latin-1").replace("\r\n", "\n")

    @classmethod
    def run_exe(cls, *arguments):
        return cls.wine([cls.exe] + list(arguments))

    def registry(self, key):
        """The values of a registry key, by name: (type, data); None when
        the key is missing."""
        status, out = self.wine(["reg", "query", key])
        if status != 0:
            return None
        return {m.group(1): (m.group(2), m.group(3).strip())
                for m in re.finditer(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", out, re.M)}

    def state(self):
        """The service's status as `sc query` tells it."""
        status, out = self.wine(["sc", "query", "Pelmora"])
        fields = dict(re.findall(r"^\s+(\w+)\s+:\s+(.*?)\s*$", out, re.M))
        return fields

    def wait_state(self, name, seconds=10):
        deadline = time.monotonic() + seconds
        while True:
            fields = self.state()
            if fields.get("STATE", "").endswith(name) or time.monotonic() > deadline:
                return fields
            time.sleep(0.1)

    def bootp_port_held(self):
        out = self.host.run(["ss", "-Hulpn", "sport = :67"]).stdout
        return bool(out.strip())

    def log_texts(self):
        """The texts of pelmora.log's lines, their time stamps checked and
        taken off; a line indented under the one before continues its
        text."""
        if not os.path.exists(self.log_path):
            return []
        texts = []
        indent = " " * len("2026-12-25 04:39:47 ")
        with open(self.log_path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                if texts and line.startswith(indent):
                    texts[-1] += "\n" + line[len(indent):]
                    continue
                m = re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$", line)
                self.assertTrue(m, "not stamped: %r" % line)
                texts.append(m.group(1))
        return texts

    def wait_log(self, text, after=0, seconds=15):
        """The log's texts once text is among them past the first `after`."""
        deadline = time.monotonic() + seconds
        while True:
            texts = self.log_texts()
            if text in texts[after:] or time.monotonic() > deadline:
                return texts
            time.sleep(0.1)

    def lease_rows(self):
        """The lease file's rows, its header taken off."""
        with open(self.lease_path, encoding="latin-1") as f:
            return f.read().splitlines()[1:]

    def start_lines(self):
        """The core's lines at every start with the pool on the link and
        the lease file beside the program, as the dialog logs them."""
        return [("Serving the interfaces on the pool's subnet, as Interfaces is not set: "
                 "eth0 (10.70.0.1/255.255.255.0)"),
                "%d leases restored from %s, %d rows skipped"
                % (self.restored, guilab.windows_path(self.lease_path), 0),
                "Starting DHCP thread"]

    def net(self, verb):
        """net start or net stop of the service, and the state it reaches:
        (net's status, `sc query`'s fields, seconds taken)."""
        began = time.monotonic()
        status, out = self.wine(["net", verb, "Pelmora"])
        fields = self.wait_state("RUNNING" if verb == "start" else "STOPPED")
        return status, fields, time.monotonic() - began

    def stop_within_bound(self):
        status, fields, took = self.net("stop")
        self.assertEqual((status, fields["STATE"], fields["WIN32_EXIT_CODE"]),
                         (0, "1  STOPPED", "0  (0x0)"))
        self.assertLess(took, 3.0)
        self.assertFalse(self.bootp_port_held())

    def wait_event(self, text, seconds=5):
        deadline = time.monotonic() + seconds
        while True:
            with open(self.events_path, encoding="latin-1") as f:
                events = f.read()
            if text in events or time.monotonic() > deadline:
                return events
            time.sleep(0.1)

    def assertStartFailed(self, alert):
        """The service stopped with its own exit code, the alert once in
        the log and in the event log."""
        fields = self.wait_state("STOPPED")
        # 1066: the service's own exit code follows.
        self.assertEqual((fields["STATE"], fields["WIN32_EXIT_CODE"], fields["SERVICE_EXIT_CODE"]),
                         ("1  STOPPED", "1066  (0x42a)", "1  (0x1)"))
        texts = self.log_texts()
        self.assertEqual(texts[0], "Pelmora service starting")
        self.assertEqual(texts.count("Pelmora: " + alert), 1, texts)
        self.assertNotIn("Pelmora service stopped", texts)
        self.assertFalse(self.bootp_port_held())
        # Wine's debug channel escapes the text as a C string.
        logged = alert.replace("\\", "\\\\").replace("\n", "\\n")
        self.assertIn('err:eventlog:ReportEventW L"%s"' % logged, self.wait_event(logged))

    def start_fresh(self):
        """Installs and starts the service with no lease file, and waits
        until it serves."""
        self.install()
        self.restored = 0
        self.net("start")
        self.wait_log("Starting DHCP thread")

    def udhcpc(self):
        """A udhcpc on the client's link, stopped at the test's end even when
        the test fails: a client left running asks the next test's service."""
        client = Udhcpc(self.lab, self.client, self.c_if)
        self.addCleanup(client.proc.stop)
        return client

    def install(self):
        self.assertEqual(self.run_exe("/install"), (0, INSTALLED + "\n"))

    def test_install_start_stop_uninstall_each_say_what_they_did(self):
        self.install()
        service = self.registry(SERVICE_KEY)
        self.assertEqual(service["ImagePath"],
                         ("REG_SZ", '"%s" /service' % guilab.windows_path(self.exe)))
        self.assertEqual(service["Start"], ("REG_DWORD", "0x2"))  # automatic
        self.assertEqual(service["ObjectName"], ("REG_SZ", "LocalSystem"))
        self.assertEqual(service["DisplayName"], ("REG_SZ", "Pelmora DHCP and BOOTP server"))
        self.assertEqual(self.registry(SOURCE_KEY)["EventMessageFile"],
                         ("REG_SZ", guilab.windows_path(self.exe)))
        self.assertEqual(self.run_exe("/install"), (1, ALREADY_INSTALLED + "\n"))
        self.assertEqual(self.state()["STATE"], "1  STOPPED")

        self.restored = 0
        status, fields, _ = self.net("start")
        self.assertEqual((status, fields["STATE"]), (0, "4  RUNNING"))
        self.assertTrue(self.bootp_port_held(), "the service's start took the BOOTP port")
        started = ["Pelmora service starting"] + self.start_lines()
        self.assertEqual(self.wait_log("Starting DHCP thread"), started)

        self.stop_within_bound()
        self.assertEqual(self.log_texts(), started + ["Pelmora service stopped"])

        self.assertEqual(self.run_exe("/uninstall"), (0, REMOVED + "\n"))
        self.assertIsNone(self.registry(SERVICE_KEY))
        self.assertIsNone(self.registry(SOURCE_KEY))
        self.assertEqual(self.run_exe("/uninstall"), (1, NOT_INSTALLED + "\n"))

    def test_uninstall_stops_a_running_service_first(self):
        self.install()
        self.wine(["net", "start", "Pelmora"])
        self.assertEqual(self.wait_state("RUNNING")["STATE"], "4  RUNNING")
        self.assertEqual(self.run_exe("/uninstall"), (0, STOPPED_AND_REMOVED + "\n"))
        self.assertFalse(self.bootp_port_held())
        self.assertEqual(self.log_texts()[-1], "Pelmora service stopped")
        self.assertIsNone(self.registry(SERVICE_KEY))

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_client_takes_a_lease_that_outlives_a_stop_and_is_renewed_after_the_next_start(self):
        self.start_fresh()
        client = self.udhcpc()
        lease = client.bound(timeout=60)
        self.assertEqual(lease["ip"], POOL_START)
        texts = self.wait_log("Previously allocated address acked")
        served = texts[len(self.start_lines()) + 1:]
        self.assertEqual([t.split(" Msg ")[0] for t in served if t.startswith("Rcvd ")],
                         ["Rcvd DHCP Discover", "Rcvd DHCP Rqst"], texts)
        self.assertIn("DHCP: proposed address %s" % POOL_START, served)

        self.stop_within_bound()
        rows = self.lease_rows()
        self.assertEqual([row.split(",")[0] for row in rows], [POOL_START], rows)

        self.restored = 1
        after = len(self.log_texts())
        self.net("start")
        texts = self.wait_log("Starting DHCP thread", after=after)
        self.assertEqual(texts[after:], ["Pelmora service starting"] + self.start_lines())
        mark = client.proc.line_count()
        client.proc.signal(signal.SIGUSR1)  # udhcpc renews at once, by unicast
        renewed = client.wait(("renew", "bound", "deconfig", "nak"), timeout=30, after=mark)
        self.assertEqual((renewed["reason"], renewed["ip"]), ("renew", lease["ip"]))
        self.assertIn("Previously allocated address acked",
                      self.wait_log("Previously allocated address acked", after=after)[after:])
        # No reply waits for a release's row: the stop writes it.
        client.proc.signal(signal.SIGUSR2)  # udhcpc releases its lease
        self.wait_log("Rcvd DHCP release Msg for IP %s, Mac %s"
                      % (POOL_START, served[0].split("Mac ")[1]), after=after)
        client.proc.stop()
        self.stop_within_bound()
        self.assertEqual(self.lease_rows()[-1].split(",")[9], "2", "the last row: released")

    def restore_the_address(self):
        if guilab.SERVER_CIDR not in self.host.addresses(self.s_if):
            self.host.add_address(self.s_if, guilab.SERVER_CIDR)
        self.host.ip("route", "replace", "default", "dev", self.s_if)

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_service_started_before_its_link_has_an_address_names_the_address_it_gets(self):
        # As at boot, before the network card has its address: nothing may
        # name 127.0.0.1, the only address Wine's resolver knows then.
        self.host.ip("addr", "del", guilab.SERVER_CIDR, "dev", self.s_if)
        self.addCleanup(self.restore_the_address)
        self.start_fresh()
        self.assertIn("Serving every interface, as Interfaces is not set and none is on the "
                      "pool's subnet", self.log_texts())
        sniffer = Sniffer(self.client, self.c_if)
        client = self.udhcpc()
        unanswered = ("Request on interface eth0 not answered: this host has no address "
                      "there to name as the server")
        self.assertIn(unanswered, self.wait_log(unanswered, seconds=20))
        self.restore_the_address()
        lease = client.bound(timeout=60)
        self.assertEqual((lease["ip"], lease["serverid"]), (POOL_START, guilab.SERVER_ADDRESS))
        narrowed = ("Serving the interfaces on the pool's subnet, as Interfaces is not set: "
                    "eth0 (10.70.0.1/255.255.255.0)")
        self.assertIn(narrowed, self.wait_log(narrowed))
        sniffer.settle()
        replies = sniffer.replies()
        self.assertTrue(replies, "no reply seen on the link")
        self.assertEqual({(p["server_id"], p["siaddr"]) for p in replies},
                         {(guilab.SERVER_ADDRESS, guilab.SERVER_ADDRESS)})

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_fixed_address_added_to_the_ini_file_while_it_runs_is_served(self):
        self.start_fresh()
        # A first request has the service read the fixed addresses (none).
        self.client.run(["/usr/bin/python3", "-c", DISCOVER, self.c_if,
                         guilab.discover_packet(guilab.test_mac(1), 0x7001).hex()])
        self.wait_log("DHCP: proposed address %s" % POOL_START)
        mac = self.client.run(["cat", "/sys/class/net/%s/address" % self.c_if]).stdout.strip()
        with open(self.ini_path, "a") as f:
            f.write("%s=%s\n" % (mac, FIXED_ADDRESS))
        lease = self.udhcpc().bound(timeout=60)
        self.assertEqual(lease["ip"], FIXED_ADDRESS)
        self.assertIn("%s: statically assigned to address %s" % (mac.upper(), FIXED_ADDRESS),
                      self.log_texts())

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_an_ini_edited_by_hand_is_served_and_a_value_the_checks_refuse_is_not(self):
        self.start_fresh()
        client = self.udhcpc()
        lease = client.bound(timeout=60)
        self.assertEqual((lease["dns"], lease["lease"]), ("10.70.0.1", "3600"), lease)
        ini = guilab.windows_path(self.ini_path)

        def edit(**changed):
            values = guilab.ini_values(pool_start=POOL_START, gateway="10.70.0.1",
                                       dns="10.70.0.1")
            values.update(changed)
            with open(self.ini_path, "w") as f:
                f.write("[DHCP]\n" + "".join("%s=%s\n" % item for item in values.items()))

        def renewed():
            mark = client.proc.line_count()
            client.proc.signal(signal.SIGUSR1)  # udhcpc renews at once, by unicast
            event = client.wait(("renew", "bound", "deconfig", "nak"), timeout=30, after=mark)
            self.assertEqual((event["reason"], event["ip"]), ("renew", POOL_START), event)
            return event["dns"], event["lease"]

        # A good edit is served from the next request on.
        after = len(self.log_texts())
        edit(**{"Lease (minutes)": 10, "DNS": "10.70.0.53"})
        texts = self.wait_log(IN_FORCE % ini, after=after)
        self.assertEqual(texts[after:].count(IN_FORCE % ini), 1, texts[after:])
        self.assertEqual(renewed(), ("10.70.0.53", "600"))

        # A mask cut off is refused: said once, in the log and the event log,
        # and the settings in force are still served.
        after = len(self.log_texts())
        edit(**{"Lease (minutes)": 20, "DNS": "10.70.0.99", "Mask": "255.255.255."})
        alert = REFUSED % (ini, 'Mask "255.255.255." is neither a whole number nor a dotted '
                                'address')
        texts = self.wait_log("Pelmora: " + alert, after=after)
        self.assertIn("Pelmora: " + alert, texts[after:])
        logged = alert.replace("\\", "\\\\").replace('"', '\\"')  # as a C string
        self.assertIn('err:eventlog:ReportEventW L"%s"' % logged, self.wait_event(logged))
        self.assertEqual(renewed(), ("10.70.0.53", "600"))
        # Once its file time has settled the file is read once more, and
        # says nothing new.
        time.sleep(4)
        self.assertEqual(self.log_texts()[after:].count("Pelmora: " + alert), 1,
                         self.log_texts()[after:])
        self.assertNotIn(IN_FORCE % ini, self.log_texts()[after:])
        client.proc.stop()

    def test_a_start_on_a_port_held_fails_with_its_alert_in_the_log_and_the_event_log(self):
        self.install()
        holder = self.host.start(["/usr/bin/python3", "-c", HOLD_PORT], name="holder")
        holder.wait_for(r"^bound$", timeout=10)
        try:
            self.wine(["net", "start", "Pelmora"])
            fields = self.wait_state("STOPPED")
            self.assertEqual(fields["STATE"], "1  STOPPED")
        finally:
            holder.stop()
        self.assertStartFailed(PORT_HELD_ALERT)

    def test_a_start_with_an_unreadable_ini_file_fails_with_its_alert(self):
        self.install()
        # A folder in the ini file's place cannot be read.
        os.remove(self.ini_path)
        os.mkdir(self.ini_path)
        self.wine(["net", "start", "Pelmora"])
        self.assertStartFailed(NOT_READ_ALERT % guilab.windows_path(self.ini_path))
        self.assertEqual(self.log_texts(),
                         ["Pelmora service starting",
                          "Pelmora: " + NOT_READ_ALERT % guilab.windows_path(self.ini_path)],
                         "nothing more is started")

    def test_a_start_with_a_value_that_cannot_be_read_fails_with_its_alert(self):
        self.install()
        with open(self.ini_path) as f:
            text = f.read()
        with open(self.ini_path, "w") as f:
            f.write(re.sub(r"(?m)^DNS=.*$", "DNS=8.8.8.8,1.1.1.300", text))
        self.wine(["net", "start", "Pelmora"])
        alert = ('DNS "8.8.8.8,1.1.1.300" in %s, section [DHCP] is neither a whole number nor '
                 "up to four dotted addresses separated by commas or blanks: nothing is served "
                 "until it is corrected; write the addresses dotted, such as "
                 "192.168.0.1,192.168.0.2" % guilab.windows_path(self.ini_path))
        fields = self.wait_state("STOPPED")
        self.assertEqual((fields["WIN32_EXIT_CODE"], fields["SERVICE_EXIT_CODE"]),
                         ("1066  (0x42a)", "1  (0x1)"))
        self.assertEqual(self.log_texts(), ["Pelmora service starting", "Pelmora: " + alert],
                         "nothing more is started")
        self.assertFalse(self.bootp_port_held())
        # Wine's debug channel escapes the text as a C string, and cuts it.
        logged = alert.replace("\\", "\\\\").replace('"', '\\"')[:150]
        self.assertIn('err:eventlog:ReportEventW L"%s' % logged, self.wait_event(logged))

    def test_an_unknown_argument_is_answered_with_the_usage_and_exit_code_2(self):
        for argument in ("/bogus", "install", "/install /service"):
            with self.subTest(argument=argument):
                status, out = self.wine([self.exe] + argument.split())
                self.assertEqual(status, 2)
                lines = out.splitlines()
                self.assertEqual(lines[0], 'pelmora.exe: unknown argument "%s"' % argument)
                self.assertTrue(lines[1].startswith("Usage: pelmora.exe "), out)
                self.assertIn("pelmora.exe /install ", out)
                self.assertIn("pelmora.exe /uninstall ", out)
        self.assertIsNone(self.registry(SERVICE_KEY), "nothing was installed")

    def test_service_started_by_hand_says_who_starts_it(self):
        self.assertEqual(self.run_exe("/service"),
                         (1, "pelmora.exe /service is started by the service control manager: "
                             "net start Pelmora starts the service\n"))


if __name__ == "__main__":
    unittest.main()
