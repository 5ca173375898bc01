"""Real clients against pelmora.exe under Wine: what the log pane and the
lease list of the dialog show for them."""

import datetime
import signal
import sys
import time
import unittest

import guilab
from guilab import GuiCase

sys.path.insert(0, guilab.os.path.join(guilab.HERE, "..", "net"))
from labcase import Udhcpc, have  # noqa: E402

LBN_KILLFOCUS = 5


setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module


def cell_time(text, near):
    """A lease list time ("mm/dd hh:mm:ss", local time, no year) as a
    datetime in the year of `near`."""
    stamp = datetime.datetime.strptime(text, "%m/%d %H:%M:%S")
    return stamp.replace(year=near.year)


class LeaseListTest(GuiCase):

    def assertTimeBetween(self, text, before, after, what):
        stamp = cell_time(text, before)
        self.assertTrue(before - datetime.timedelta(seconds=2) <= stamp
                        <= after + datetime.timedelta(seconds=2),
                        "%s %s is not between %s and %s" % (what, text, before, after))

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_udhcpc_lease_shows_in_the_list_with_its_four_cells(self):
        self.start_program(ini=guilab.ini_values(pool_start="10.70.0.100", pool_size=50,
                                                 gateway="10.70.0.1", dns="10.70.0.1"))
        self.wait_started()
        self.assertEqual(self.driver.leases(), [])
        mac = self.client.mac(self.c_if).upper()
        before = datetime.datetime.now().replace(microsecond=0)
        lease = Udhcpc(self.lab, self.client, self.c_if).bound(timeout=60)
        after = datetime.datetime.now()
        self.assertIn(lease["ip"], [guilab.pool_address("10.70.0.100", n) for n in range(50)])
        self.assertEqual(lease["serverid"], guilab.SERVER_ADDRESS)
        self.assertEqual(lease["router"], "10.70.0.1")

        rows = self.driver.wait_leases(lambda rows: rows and rows[0][3])
        self.assertEqual(len(rows), 1, rows)
        allocated, ip, shown_mac, renewed = rows[0]
        self.assertEqual(ip, lease["ip"])
        self.assertEqual(shown_mac, mac)
        self.assertTimeBetween(allocated, before, after, "allocated at")
        self.assertTimeBetween(renewed, cell_time(allocated, before), after, "renew at")

        log = self.driver.log_lines()
        self.assertEqual(log[:3], guilab.start_lines(self.program))
        self.assertIn("Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % mac, log)
        self.assertIn("DHCP: proposed address %s" % lease["ip"], log)
        self.assertIn("Previously allocated address acked", log)

    @unittest.skipUnless(have("busybox"), "busybox is not installed")
    def test_a_released_lease_keeps_its_row_with_cleared_times(self):
        self.start_program(ini=guilab.ini_values(pool_start="10.70.0.100", pool_size=50))
        self.wait_started()
        client = Udhcpc(self.lab, self.client, self.c_if)
        lease = client.bound(timeout=60)
        mark = client.proc.line_count()
        client.proc.signal(signal.SIGUSR2)  # udhcpc releases its lease
        client.wait(("deconfig",), timeout=10, after=mark)
        self.driver.wait_log("released")
        # The list follows the table a moment later: until then it may show
        # the offer, which has no renew time either.
        epoch = time.strftime("%m/%d %H:%M:%S", time.localtime(0))
        rows = self.driver.wait_leases(lambda rows: rows and rows[0][0] == epoch)
        self.assertEqual(rows, [(epoch, lease["ip"], self.client.mac(self.c_if).upper(), "")])

    def test_leases_are_listed_highest_address_first_and_offers_have_no_renew_time(self):
        self.start_program(ini=guilab.ini_values(pool_start="10.70.0.10", pool_size=20))
        self.wait_started()
        macs = [guilab.test_mac(n) for n in range(3)]
        self.send_discovers(macs)
        self.driver.wait_log("DHCP: proposed address 10.70.0.12")
        rows = self.driver.wait_leases(lambda rows: len(rows) >= 3)
        self.assertEqual([(r[1], r[2], r[3]) for r in rows], [
            ("10.70.0.12", guilab.mac_text(macs[2]), ""),
            ("10.70.0.11", guilab.mac_text(macs[1]), ""),
            ("10.70.0.10", guilab.mac_text(macs[0]), "")])


class LogPaneTest(GuiCase):

    def test_250_lines_leave_the_last_201_oldest_first(self):
        self.start_program(ini=guilab.ini_values(pool_start="10.70.0.10", pool_size=200))
        self.wait_started()
        macs = [guilab.test_mac(n) for n in range(125)]
        self.send_discovers(macs)
        expected = guilab.start_lines(self.program)
        for n, mac in enumerate(macs):
            expected += ["Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % guilab.mac_text(mac),
                         "DHCP: proposed address %s" % guilab.pool_address("10.70.0.10", n)]
        self.driver.wait_log(expected[-1], 60000)
        lines = self.settle_log()
        self.assertEqual(len(expected), len(guilab.start_lines(self.program)) + 250)
        self.assertEqual(lines, expected[-201:])
        self.assertEqual(len(self.driver.leases()), 125)

    def view(self):
        count, top, selected, page, extent = map(int, self.driver.one("log-view").split())
        return {"count": count, "top": top, "selected": selected, "page": page,
                "extent": extent}

    def test_the_pane_follows_its_newest_line_unless_one_is_selected(self):
        self.start_program(ini=guilab.ini_values(pool_start="10.70.0.10", pool_size=200))
        self.wait_started()
        self.send_discovers([guilab.test_mac(n) for n in range(20)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.29")
        self.settle_log()
        view = self.view()
        start = len(guilab.start_lines(self.program))
        self.assertEqual((view["count"], view["selected"]), (start + 40, -1))
        self.assertGreater(view["page"], 0)
        self.assertLess(view["page"], start + 40, "the pane shows every line: nothing to scroll")
        self.assertEqual(view["top"], view["count"] - view["page"], "the newest line is not in view")

        self.driver.call("log-select", 3)
        self.send_discovers([guilab.test_mac(n) for n in range(20, 25)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.34")
        self.settle_log()
        view = self.view()
        self.assertEqual((view["count"], view["top"], view["selected"]), (start + 50, 3, 3))

        # Losing the focus clears the selection; the pane follows again.
        self.driver.call("command", 1100, LBN_KILLFOCUS)
        deadline = time.monotonic() + 5
        while self.view()["selected"] != -1 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.view()["selected"], -1)
        self.send_discovers([guilab.test_mac(25)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.35")
        self.settle_log()
        view = self.view()
        self.assertEqual(view["top"], view["count"] - view["page"])

    def test_the_horizontal_extent_is_nine_tenths_of_the_widest_line(self):
        self.start_program(ini=guilab.ini_values())
        self.wait_started()
        self.send_discovers([guilab.test_mac(n) for n in range(3)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.12")
        lines = self.settle_log()
        widths = [int(self.driver.one("text-width", line)) for line in lines]
        self.assertGreater(max(widths), 0)
        self.assertEqual(self.view()["extent"], max(widths) * 9 // 10, lines)
        self.driver.click(guilab.CLEAR_LOG)
        self.send_discovers([guilab.test_mac(9)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.13")
        lines = self.settle_log()
        self.assertEqual(len(lines), 2, lines)
        widths = [int(self.driver.one("text-width", line)) for line in lines]
        self.assertEqual(self.view()["extent"], max(widths) * 9 // 10, lines)

    def test_clear_log_empties_the_pane_and_the_next_line_is_the_only_one(self):
        self.start_program(ini=guilab.ini_values())
        self.wait_started()
        self.driver.click(guilab.CLEAR_LOG)
        deadline = time.monotonic() + 5
        while self.driver.log_lines() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.driver.log_lines(), [])
        mac = guilab.test_mac(7)
        self.send_discovers([mac])
        self.driver.wait_log("DHCP: proposed address")
        self.assertEqual(self.settle_log(), [
            "Rcvd DHCP Discover Msg for IP 0.0.0.0, Mac %s" % guilab.mac_text(mac),
            "DHCP: proposed address 10.70.0.10"])


if __name__ == "__main__":
    unittest.main()
