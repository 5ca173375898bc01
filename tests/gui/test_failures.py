"""Starts that fail: the BOOTP port already taken, and no right to open raw
sockets.  The alert shows, the start sequence still runs to its end, and
the service window's close follows.  Settings that cannot be read end the
start at once: the alert, the close, and nothing started.  A value that
cannot be read ends it too, but the dialog waits for the value to be
mended in its form and saved, and then starts."""

import os
import time
import unittest

import guilab
from guilab import POOL_SIZE, POOL_START, SAVE, GuiCase

PREFIX = None
NOBODY_PREFIX = None

PORT_TAKEN = ("Error Can't bind the BOOTP port to address !\n"
              "Either you do not have necessary privilege\n"
              "or a BOOTP daemon is already started\n"
              "or IP configuration has changed\n\n"
              "bind returns error -1, GetLastError 10048")  # WSAEADDRINUSE
NO_PRIVILEGE = "Can not initialize DHCP server\nInsufficient privileges to run\n"
NOT_READ = "The settings could not be read from %s\nAccess denied."  # Wine's words
KEY = r"HKLM\SOFTWARE\QUARVIN\DHCP"
HOLD_PORT = ("import socket,time\n"
             "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
             "s.bind(('0.0.0.0',67))\n"
             "print('bound',flush=True)\n"
             "time.sleep(600)\n")


def setUpModule():
    global PREFIX, NOBODY_PREFIX
    guilab.require_gui()
    PREFIX = guilab.Prefix()
    NOBODY_PREFIX = guilab.Prefix(owner=guilab.NOBODY)
    PortTakenTest.PREFIX = PREFIX
    UnreadableSettingsTest.PREFIX = PREFIX
    UnreadableValueTest.PREFIX = PREFIX
    UnprivilegedTest.PREFIX = NOBODY_PREFIX


def tearDownModule():
    for prefix in (PREFIX, NOBODY_PREFIX):
        if prefix:
            prefix.remove()


class ClosedServiceChecks:

    def assertServiceClosed(self, program):
        """Only receive errors may follow the start's lines, and once the
        log has settled a discover, a Save and time add nothing."""
        lines = self.settle_log(quiet=1.5)
        start = guilab.start_lines(program)
        self.assertEqual(lines[:len(start)], start)
        self.assertEqual([l for l in lines[len(start):] if not l.startswith("Recv error ")], [], lines)
        self.send_discovers([guilab.test_mac(1)])
        with open(program.ini_path, "rb") as f:
            ini = f.read()
        self.driver.set_field(POOL_SIZE, "33")
        self.driver.click(SAVE)
        self.driver.no_alert(1500)
        with open(program.ini_path, "rb") as f:
            self.assertEqual(f.read(), ini, "Save still wrote the ini file")
        time.sleep(1.0)
        self.assertEqual(self.driver.log_lines(), lines, "the closed service still logs")
        self.assertTrue(program.proc.running(), "the dialog ended")
        self.assertTrue(self.driver.visible())


class PortTakenTest(ClosedServiceChecks, GuiCase):

    def test_bind_alert_then_the_start_goes_on_and_the_service_closes(self):
        holder = self.server_host.start(["/usr/bin/python3", "-c", HOLD_PORT], name="holder")
        holder.wait_for("bound", timeout=10)
        program = self.start_program(ini=guilab.ini_values())
        self.assertEqual(self.driver.alert_ok(15000), PORT_TAKEN)
        self.wait_started()
        # As root the privilege probe passes: no second alert.
        self.driver.no_alert(700)
        self.assertServiceClosed(program)


class UnreadableSettingsTest(GuiCase):
    """A folder in place of pelmora.ini, which Wine's root cannot read as a
    file either, and a pool in the registry that must not stand in."""

    def test_the_alert_names_the_file_and_nothing_is_started(self):
        self.desk.run(["reg", "add", KEY, "/v", "PoolSize", "/t", "REG_DWORD", "/d", "50",
                       "/f"])
        self.addCleanup(self.desk.run, ["reg", "delete", KEY, "/f"])
        program = guilab.Program(self.desk, ini=None)
        os.mkdir(program.ini_path)
        program.start(driver=self.driver)
        status, ini = self.desk.run(["winepath", "-w", program.ini_path])
        self.assertEqual(status, 0, ini)
        self.assertEqual(self.driver.alert_ok(15000), NOT_READ % ini.strip())
        self.driver.no_alert(700)
        self.assertEqual(self.settle_log(quiet=1.5), [], "the start went on")
        self.assertEqual(self.driver.field(POOL_SIZE), "", "the registry's pool was shown")
        self.send_discovers([guilab.test_mac(1)])
        self.driver.click(SAVE)
        self.driver.no_alert(1500)
        self.assertEqual(self.driver.log_lines(), [], "a request or a save was handled")
        self.assertTrue(os.path.isdir(program.ini_path))
        self.assertTrue(program.proc.running(), "the dialog ended")


class UnreadableValueTest(GuiCase):
    """A pool start that is no address: the alert, nothing served, the
    field showing the stored text; once it is mended and saved the service
    starts and serves."""

    def test_the_alert_names_the_value_and_a_mended_save_starts_the_service(self):
        values = guilab.ini_values()
        values["IP_Pool"] = "10.70.0.300"
        program = guilab.Program(self.desk, ini=values)
        program.start(driver=self.driver)
        status, ini = self.desk.run(["winepath", "-w", program.ini_path])
        self.assertEqual(status, 0, ini)
        self.assertEqual(self.driver.alert_ok(15000),
                         'IP_Pool "10.70.0.300" in %s, section [DHCP] is neither a whole number '
                         "nor a dotted address: nothing is served until it is corrected; write "
                         "the address dotted, such as 192.168.0.1" % ini.strip())
        self.driver.no_alert(700)
        self.assertEqual(self.driver.field(POOL_START), "10.70.0.300")
        self.send_discovers([guilab.test_mac(1)])
        self.assertNotIn("Starting DHCP thread", self.settle_log(quiet=1.5))
        self.assertFalse(any(l.startswith("Rcvd") for l in self.driver.log_lines()))

        self.driver.set_field(POOL_START, "10.70.0.10")
        self.driver.click(SAVE)
        self.assertEqual(self.driver.alert_ok(), "DHCP Configuration has been saved")
        self.wait_started()
        # The line was written dotted, and stays so.
        self.assertEqual(program.read_ini()["IP_Pool"], "10.70.0.10")
        self.send_discovers([guilab.test_mac(1)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.10")
        self.assertTrue(program.proc.running(), "the dialog ended")


class UnprivilegedTest(ClosedServiceChecks, GuiCase):
    """pelmora.exe as the user nobody, in a prefix of its own.  The server
    namespace lets every user bind the low ports, so that the one step that
    fails is the raw socket of the privilege probe."""

    def setUp(self):
        super().setUp()
        self.server_host.run(["sysctl", "-q", "-w", "net.ipv4.ip_unprivileged_port_start=0"])

    def test_privilege_alert_then_the_start_goes_on_and_the_service_closes(self):
        program = self.start_program(ini=guilab.ini_values())
        self.assertEqual(self.driver.alert_ok(15000), NO_PRIVILEGE)
        self.wait_started()
        self.driver.no_alert(700)
        self.assertServiceClosed(program)


if __name__ == "__main__":
    unittest.main()
