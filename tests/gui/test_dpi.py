"""The dialog and the about box at 96, 144 and 192 DPI (Wine's LogPixels):
pelmora.exe is per-monitor DPI aware, and every label, button, field and
column heading has room for its text in its own font, measured inside the
dialog's thread; a WM_DPICHANGED moves the dialog to the rectangle it
suggests and scales the lease list's columns. A picture of the dialog at
each DPI is kept in test-artifacts/ of the build folder."""

import os
import unittest

import guilab
from guilab import ABOUT, GuiCase

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

PER_MONITOR = 2  # DPI_AWARENESS_PER_MONITOR_AWARE
# The pixels at 96 DPI that a button's frame and a heading's or a field's
# margins take from the text's room, on each side; scaled with the DPI.
MARGIN = {"Button": 3, "Header": 6, "Edit": 2, "Static": 0}
# Values as wide as the fields are given in use.
WIDE_VALUES = guilab.ini_values(pool_start="255.255.255.254", pool_size=65535,
                                mask="255.255.255.255", dns="255.255.255.253",
                                gateway="255.255.255.252", domain="site.example",
                                boot_file="pxelinux.0", option=(252, "x"))


def clipped(sizes, dpi):
    """The texts that have less room than they take, with their sizes."""
    out = []
    for ident, kind, (width, height), (room_width, room_height), text in sizes:
        if not text:
            continue
        margin = 2 * MARGIN[kind] * dpi // 96
        if width + margin > room_width or height > room_height:
            out.append("%s %s %r: takes %dx%d, has %dx%d" % (
                kind, ident, text, width + margin, height, room_width, room_height))
    return out


class DpiCase:
    DPI = None

    def test_every_text_has_room_in_the_dialog_and_the_about_box(self):
        self.start_program(ini=WIDE_VALUES)
        self.wait_started()
        self.driver.wait_field(guilab.POOL_START, "255.255.255.254")
        self.assertEqual(self.driver.one("dpi"), "%d %d" % (PER_MONITOR, self.DPI))
        sizes = self.driver.text_sizes()
        self.assertEqual(sorted(kind for _, kind, *_ in sizes).count("Static"), 8, sizes)
        self.assertEqual(sorted(kind for _, kind, *_ in sizes).count("Header"), 4, sizes)
        self.keep_picture()
        self.assertEqual(clipped(sizes, self.DPI), [])
        # The log pane scrolls far enough to its longest line's end.
        extent = int(self.driver.one("log-view").split()[4])
        self.assertGreaterEqual(extent, max(int(w) for w in self.driver.call("log-widths")))
        self.driver.click(ABOUT)
        self.driver.about_text()
        about = self.driver.text_sizes("about")
        self.assertEqual(clipped(about, self.DPI), [])
        self.driver.call("about-ok")

    def keep_picture(self):
        """The dialog's picture, for the eye: test-artifacts/dialog-DPI.png."""
        folder = os.environ.get("PELMORA_ARTIFACTS")
        if folder:
            self.desk.picture(self.driver.rect(),
                              os.path.join(folder, "dialog-%d.png" % self.DPI))


class At96(DpiCase, GuiCase):
    DPI = 96

    def test_a_dpi_change_moves_the_dialog_and_scales_the_lease_columns(self):
        self.start_program(ini=guilab.ini_values())
        self.wait_started()
        left, top, right, bottom = self.driver.rect()
        suggested = (left + 10, top + 10, left + 10 + (right - left) * 3 // 2,
                     top + 10 + (bottom - top) * 3 // 2)
        self.driver.call("dpi-changed", 144, *suggested)
        self.assertEqual(self.driver.rect(), suggested)
        self.assertEqual(self.driver.call("lease-columns"), [
            "135\tallocated at", "150\tIP", "150\tMAC", "135\trenew at"])


class At144(DpiCase, GuiCase):
    DPI = 144


class At192(DpiCase, GuiCase):
    DPI = 192


if __name__ == "__main__":
    unittest.main()
