"""The dialog's window: "Hide Window" in the system menu, and a second start
of pelmora.exe, which brings the first instance's dialog back."""

import time
import unittest

import guilab
from guilab import GuiCase

CAPTION = "Pelmora by Vestrand"
WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN = 0x201, 0x203, 0x204
VK_RETURN, VK_ESCAPE, VK_UP, VK_C = 0x0D, 0x1B, 0x26, 0x43


setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module


class WindowTest(GuiCase):

    def setUp(self):
        super().setUp()
        self.program = self.start_program(ini=guilab.ini_values())
        self.wait_started()

    def wait_visible(self, visible, timeout=5.0):
        deadline = time.monotonic() + timeout
        while self.driver.visible() != visible and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.driver.visible()

    def second_start(self):
        """Starts pelmora.exe once more, from the same folder; it must end by
        itself with status 0 and show no box."""
        second = self.desk.start([self.program.exe], name="second", cwd=self.program.folder)
        self.assertEqual(second.wait(30), 0, second.tail())
        self.driver.no_alert(500)

    def test_hide_window_hides_and_shows_the_dialog_and_checks_the_entry(self):
        self.assertTrue(self.driver.visible())
        self.assertFalse(self.driver.hide_mark())
        self.driver.call("hide")
        self.assertFalse(self.wait_visible(False), "Hide Window left the dialog visible")
        self.assertTrue(self.driver.hide_mark())
        self.driver.call("hide")
        self.assertTrue(self.wait_visible(True), "Hide Window did not show the dialog again")
        self.assertFalse(self.driver.hide_mark())
        # The service goes on while the dialog is hidden.
        self.driver.call("hide")
        self.assertFalse(self.wait_visible(False))
        self.send_discovers([guilab.test_mac(1)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.10")

    def stable_alert_rect(self):
        """The alert's rectangle once it has stopped moving."""
        rect = tuple(int(n) for n in self.driver.one("alert-rect").split())
        for _ in range(20):
            time.sleep(0.1)
            again = tuple(int(n) for n in self.driver.one("alert-rect").split())
            if again == rect:
                return rect
            rect = again
        return rect

    def test_alerts_are_centred_over_the_visible_dialog_only(self):
        # Over a hidden dialog the alert stays where the system puts it (Wine:
        # the middle of the screen, well away from the dialog's middle).
        left, top, right, bottom = self.driver.rect()
        self.driver.click(guilab.SAVE)
        box = self.stable_alert_rect()
        width, height = box[2] - box[0], box[3] - box[1]
        self.assertEqual(box[:2], (left + (right - left) // 2 - width // 2,
                                   top + (bottom - top) // 2 - height // 2),
                         "dialog %r, alert %r" % ((left, top, right, bottom), box))
        self.assertEqual(self.driver.alert_ok(), "DHCP Configuration has been saved")

        self.driver.call("hide")
        self.assertFalse(self.wait_visible(False))
        self.driver.click(guilab.SAVE)
        hidden_box = self.stable_alert_rect()
        self.assertNotEqual(hidden_box[:2], box[:2],
                            "the alert was centred over the hidden dialog")
        self.assertEqual(self.driver.alert_ok(), "DHCP Configuration has been saved")

    def test_double_click_on_the_tray_icon_shows_the_hidden_dialog_and_clears_the_mark(self):
        self.driver.call("hide")
        self.assertFalse(self.wait_visible(False))
        self.assertTrue(self.driver.hide_mark())
        self.driver.call("tray-notify", WM_LBUTTONDOWN)  # not a double click: ignored
        time.sleep(0.5)
        self.assertFalse(self.driver.visible())
        self.driver.call("tray-notify", WM_LBUTTONDBLCLK)
        self.assertTrue(self.wait_visible(True))
        self.assertFalse(self.driver.hide_mark())
        self.assertEqual(self.driver.foreground(), CAPTION)

    def tray_shown(self):
        # Without a desktop Wine shows notification icons in a window of
        # its own, there only while some icon exists.
        return any(w.split("\t")[0] == "__winex11_standalone_tray" and w.split("\t")[2] == "1"
                   for w in self.driver.call("windows"))

    def test_closing_the_dialog_ends_the_program_and_takes_its_tray_icon(self):
        self.assertTrue(self.tray_shown(), "no notification icon")
        self.driver.call("close")
        self.assertEqual(self.program.proc.wait(15), 0)
        deadline = time.monotonic() + 5
        while self.tray_shown() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(self.tray_shown(), "the notification icon stayed")
        self.assertEqual([w for w in self.driver.call("windows") if CAPTION in w], [])

    def tray_menu(self, *keys):
        """A right-button press on the notification icon opens the system
        menu at the cursor; `keys` are then pressed in it."""
        self.driver.call("tray-notify", WM_RBUTTONDOWN)
        self.driver.call("popup")
        for key in keys:
            self.driver.call("key", 0, key)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                self.driver.call("no-popup", 100)
                return
            except guilab.DriverError:
                pass
        self.fail("the menu stayed open")

    def test_tray_menu_hides_shows_and_closes_and_a_dismissed_menu_does_nothing(self):
        self.tray_menu(VK_ESCAPE)
        time.sleep(0.5)
        self.assertTrue(self.driver.visible())
        self.assertFalse(self.driver.hide_mark())
        # "Hide Window" is the menu's last entry (Wine puts its own "About
        # Wine" before it): Up from no selection.
        self.tray_menu(VK_UP, VK_RETURN)
        self.assertFalse(self.wait_visible(False), "Hide Window from the tray menu")
        self.assertTrue(self.driver.hide_mark())
        self.tray_menu(VK_UP, VK_RETURN)
        self.assertTrue(self.wait_visible(True))
        self.assertFalse(self.driver.hide_mark())
        # Close (its mnemonic C) ends the program.
        self.tray_menu(VK_C)
        self.assertEqual(self.program.proc.wait(15), 0)

    def test_second_start_brings_the_visible_dialog_to_the_front(self):
        holder = self.desk.start([self.desk.driver_program, "hold-foreground", "60000"],
                                 name="holder")
        holder.wait_for("holding", timeout=20)
        deadline = time.monotonic() + 10
        while self.driver.foreground() == CAPTION and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertNotEqual(self.driver.foreground(), CAPTION,
                            "another window could not take the foreground")
        self.second_start()
        deadline = time.monotonic() + 5
        while self.driver.foreground() != CAPTION and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.driver.foreground(), CAPTION)
        self.assertTrue(self.driver.visible())
        self.assertTrue(self.program.proc.running())
        windows = [w for w in self.driver.call("windows") if w.split("\t")[1] == CAPTION]
        self.assertEqual(len(windows), 1, windows)

    def test_second_start_shows_the_hidden_dialog_and_the_check_mark_stays(self):
        self.driver.call("hide")
        self.assertFalse(self.wait_visible(False))
        self.assertTrue(self.driver.hide_mark())
        self.second_start()
        self.assertTrue(self.wait_visible(True), "the second start left the dialog hidden")
        self.assertTrue(self.driver.hide_mark(), "the check mark follows only the menu")
        self.assertTrue(self.program.proc.running())


if __name__ == "__main__":
    unittest.main()
