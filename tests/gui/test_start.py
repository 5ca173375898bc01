"""The start of pelmora.exe as the operator sees it: an empty form at first,
the settings of pelmora.ini about one second later, the log's first line,
and the about box."""

import datetime
import os
import re
import time
import unittest

import guilab
import program_file
from guilab import (ABOUT, BOOT_FILE, DNS, DOMAIN, GATEWAY, MASK, OPTION_NUMBER,
                    OPTION_VALUE, POOL_SIZE, POOL_START, SETTINGS_FIELDS, GuiCase)

VK_RETURN, VK_ESCAPE = 0x0D, 0x1B
ABOUT_NOTICE = 5000
# The version that CMake gave the build.
VERSION = os.environ.get("PELMORA_VERSION", "")


setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module


def version_strings():
    """The version information of the program file."""
    return program_file.ProgramFile(guilab.EXE).version_strings()


def web_address():
    """The address the about box names, as the program's resources give it."""
    header = os.path.join(guilab.HERE, "..", "..", "resources", "resource_ids.h")
    with open(header) as f:
        return re.search(r'#define PELMORA_WEB_ADDRESS\s+"([^"]+)"', f.read()).group(1)


class StartTest(GuiCase):

    def test_fields_are_empty_at_first_and_show_the_ini_file_a_second_later(self):
        ini = guilab.ini_values(pool_start="10.70.0.20", pool_size=40, mask="255.255.255.0",
                                dns="10.70.0.53", gateway="10.70.0.254",
                                domain="start.lab.test", boot_file="boot/pxe.0",
                                option=(66, "tftp.lab.test"))
        self.start_program(ini=ini)
        shown = time.monotonic()
        first = self.driver.fields()
        self.assertEqual(sorted(first), sorted(SETTINGS_FIELDS))
        self.assertEqual(first, {field: "" for field in SETTINGS_FIELDS},
                         "the form is filled at once")
        self.assertEqual(self.driver.log_lines(), [])

        while not self.driver.field(POOL_START) and time.monotonic() - shown < 10:
            time.sleep(0.02)
        filled = time.monotonic() - shown
        self.assertGreaterEqual(filled, 0.5, "the settings came too soon")
        self.assertLess(filled, 5.0, "the settings came too late")
        self.assertEqual(self.driver.fields(), {
            POOL_START: "10.70.0.20", POOL_SIZE: "40", BOOT_FILE: "boot/pxe.0",
            DNS: "10.70.0.53", GATEWAY: "10.70.0.254", MASK: "255.255.255.0",
            DOMAIN: "start.lab.test", OPTION_NUMBER: "66", OPTION_VALUE: "tftp.lab.test"})
        # The lease list got its columns before the settings came.
        self.assertEqual(self.driver.call("lease-columns"), [
            "90\tallocated at", "100\tIP", "100\tMAC", "90\trenew at"])
        self.wait_started()
        self.assertEqual(self.driver.log_lines(), guilab.start_lines(self.program))
        self.driver.no_alert(500)

    def test_about_box_shows_the_version_information_and_build_time_and_closes_with_ok(self):
        program = self.start_program(ini=guilab.ini_values())
        self.wait_started()
        self.driver.click(ABOUT)
        text = self.driver.about_text()
        self.assertTrue(VERSION, "PELMORA_VERSION is not set")
        version = version_strings()
        self.assertEqual(version["ProductVersion"], VERSION)
        m = re.fullmatch(r"%s v%s Build ([A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d)"
                         r"\r\n(.+)" % (re.escape(version["ProductName"]), re.escape(VERSION)),
                         text)
        self.assertIsNotNone(m, "the about box shows %r" % text)
        built = datetime.datetime.strptime(m.group(1).replace("  ", " 0"),
                                           "%b %d %Y %H:%M:%S")
        linked = datetime.datetime.fromtimestamp(os.path.getmtime(guilab.EXE))
        self.assertLessEqual(built, linked + datetime.timedelta(minutes=2),
                             "build time %s after the program file's time %s" % (built, linked))
        self.assertEqual(m.group(2), web_address())
        notice = self.driver.one("about-text", 1000, ABOUT_NOTICE)
        self.assertEqual(notice.splitlines()[0], version["LegalCopyright"])
        self.assertIn(version["CompanyName"], version["LegalCopyright"])
        self.driver.call("about-ok")
        self.assertRaises(guilab.DriverError, self.driver.about_text, 300)
        self.assertTrue(program.proc.running())
        self.assertEqual(self.driver.log_lines(), guilab.start_lines(self.program))

    def test_enter_in_a_field_opens_the_about_box_and_escape_does_nothing(self):
        program = self.start_program(ini=guilab.ini_values())
        self.wait_started()
        self.driver.call("key", DOMAIN, VK_ESCAPE)
        self.assertRaises(guilab.DriverError, self.driver.about_text, 700)
        self.assertTrue(self.driver.visible(), "Escape closed the dialog")
        self.driver.call("key", DOMAIN, VK_RETURN)
        self.assertTrue(self.driver.about_text().startswith(
            "%s v%s Build " % (version_strings()["ProductName"], VERSION)))
        self.driver.call("about-ok")
        self.assertTrue(program.proc.running())


if __name__ == "__main__":
    unittest.main()
