"""pelmora.exe as a Windows service under Wine: /install and /uninstall
(each also a second time), the service's configuration in Wine's registry,
`net start` running the real /service path until `net stop`, a start that
fails (the BOOTP port held) reported to the service control manager with
its alert in pelmora.log and the event log, and an unknown argument.

Everything runs in a network namespace of its own (the service takes the
BOOTP port) and a Wine prefix of its own: Wine starts an auto-start
service whenever it starts in a prefix, so the shared prefix of the other
Wine tests never sees this one. The wineserver is started with the event
log's debug channel on and its output in a file: under Wine, ReportEvent
writes there only.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import guilab
import netlab

SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\Pelmora"
SOURCE_KEY = r"HKLM\System\CurrentControlSet\Services\EventLog\Application\Pelmora"
EVENT_DEBUG = "-all,err+eventlog"

INSTALLED = ("The Pelmora service is installed: it starts with Windows, "
             "or now with net start Pelmora")
REMOVED = "The Pelmora service is removed"
STOPPED_AND_REMOVED = "The Pelmora service is stopped and removed"
ALREADY_INSTALLED = "The Pelmora service is already installed"
NOT_INSTALLED = "The Pelmora service is not installed"
PORT_HELD_ALERT = "The BOOTP port 67 could not be bound: error 10048"


def unavailable():
    reason = netlab.available()
    if reason:
        return reason
    for program in ("wine", "wineserver"):
        if shutil.which(program) is None:
            return "%s is not installed" % program
    if not os.path.exists(guilab.EXE):
        return "%s is missing (build the Windows build first)" % guilab.EXE
    return None


def setUpModule():
    reason = unavailable()
    if reason:
        print("GUI UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)
    netlab.remove_stale("svc")
    guilab.remove_stale_prefixes()


class ServiceTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.lab = netlab.Lab(prefix="svc")
        cls.host = cls.lab.host("server")
        cls.prefix = guilab.Prefix()
        cls.folder = cls.lab.path("program")
        os.makedirs(cls.folder)
        cls.exe = os.path.join(cls.folder, "pelmora.exe")
        shutil.copy2(guilab.EXE, cls.exe)
        cls.log_path = os.path.join(cls.folder, "pelmora.log")
        cls.events_path = cls.lab.path("wineserver.err")
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix.prefix, HOME=cls.prefix.home,
                       WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        cls.env.pop("DISPLAY", None)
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
        # without a log file.
        self.run_exe("/uninstall")
        self.addCleanup(self.run_exe, "/uninstall")
        for suffix in ("", ".1", ".2"):
            if os.path.exists(self.log_path + suffix):
                os.remove(self.log_path + suffix)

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
        taken off."""
        if not os.path.exists(self.log_path):
            return []
        texts = []
        with open(self.log_path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                m = re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$", line)
                self.assertTrue(m, "not stamped: %r" % line)
                texts.append(m.group(1))
        return texts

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

        status, out = self.wine(["net", "start", "Pelmora"])
        self.assertEqual(status, 0, out)
        self.assertEqual(self.wait_state("RUNNING")["STATE"], "4  RUNNING")
        self.assertTrue(self.bootp_port_held(), "the service's start took the BOOTP port")
        self.assertEqual(self.log_texts(), ["Pelmora service starting"])

        began = time.monotonic()
        status, out = self.wine(["net", "stop", "Pelmora"])
        fields = self.wait_state("STOPPED")
        took = time.monotonic() - began
        self.assertEqual((status, fields["STATE"], fields["WIN32_EXIT_CODE"]),
                         (0, "1  STOPPED", "0  (0x0)"), out)
        self.assertLess(took, 3.0)
        self.assertFalse(self.bootp_port_held())
        self.assertEqual(self.log_texts(), ["Pelmora service starting", "Pelmora service stopped"])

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

    def test_a_start_that_fails_stops_with_its_alert_in_the_log_and_the_event_log(self):
        self.install()
        # Another server holds the BOOTP port.
        holder = self.host.start(["/usr/bin/python3", "-c",
                                  "import socket,sys,time\n"
                                  "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                  "s.bind(('0.0.0.0',67))\n"
                                  "print('bound',flush=True)\n"
                                  "time.sleep(600)\n"], name="holder")
        holder.wait_for(r"^bound$", timeout=10)
        try:
            self.wine(["net", "start", "Pelmora"])
            fields = self.wait_state("STOPPED")
        finally:
            holder.stop()
        # 1066: the service's own exit code follows.
        self.assertEqual((fields["STATE"], fields["WIN32_EXIT_CODE"], fields["SERVICE_EXIT_CODE"]),
                         ("1  STOPPED", "1066  (0x42a)", "1  (0x1)"))
        self.assertEqual(self.log_texts(),
                         ["Pelmora service starting", "Pelmora: " + PORT_HELD_ALERT])
        deadline = time.monotonic() + 5
        while True:
            with open(self.events_path, encoding="latin-1") as f:
                events = f.read()
            if PORT_HELD_ALERT in events or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertIn('err:eventlog:ReportEventW L"%s"' % PORT_HELD_ALERT, events)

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
