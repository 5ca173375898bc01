"""The settings form of pelmora.exe's dialog: Save writes every value to the
ini file when there is one and to Wine's registry when there is none, and
the form's warnings."""

import os
import re
import subprocess
import unittest

import guilab
from guilab import (BOOT_FILE, DNS, DOMAIN, GATEWAY, MASK, OPTION_NUMBER, OPTION_VALUE,
                    POOL_SIZE, POOL_START, SAVE, GuiCase, store_number)

KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\QUARVIN\DHCP"
SAVED = "DHCP Configuration has been saved"
BAD_POOL = "Bad format for field Address Pool"
BAD_MASK = "Bad format for field Mask"
BAD_ROUTER = "Bad format for field Default Router"
BAD_DNS = "Bad format for field DNS Server"
EMPTY_POOL = "DHCP Pool is empty\nDHCP server will only assign\nstatic leases"
REDUCING = "Reducing DHCP pool may cause duplicated addresses"
BAD_SIZE = "Bad format for field Size of pool\nIt must be a whole number from 0 to 2147483647"
BAD_OPTION = "Bad format for field Additional Option"
NO_MEMORY = "Can not allocate memory"
NOT_SAVED = "The settings could not be saved to %s"
SHIPPED = os.path.join(guilab.HERE, "..", "..", "packaging", "pelmora.ini")


setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module


# What the operator types, and what the store must hold afterwards.
TYPED = {POOL_START: "10.70.0.40", POOL_SIZE: "25", BOOT_FILE: "pxelinux.0",
         DNS: "10.70.0.2", GATEWAY: "10.70.0.3", MASK: "255.255.0.0",
         DOMAIN: "typed.lab.test", OPTION_NUMBER: "42", OPTION_VALUE: "10.70.0.4"}


def stored_after_typing(lease_minutes):
    values = {"IP_Pool": store_number("10.70.0.40"), "PoolSize": 25, "BootFile": "pxelinux.0",
              "DNS": store_number("10.70.0.2"), "Mask": store_number("255.255.0.0"),
              "Gateway": store_number("10.70.0.3"), "DomainName": "typed.lab.test",
              "Lease (minutes)": lease_minutes,
              "AddOptionNumber1": 42, "AddOptionValue1": "10.70.0.4"}
    for slot in range(2, 11):
        values["AddOptionNumber%d" % slot] = 0
        values["AddOptionValue%d" % slot] = ""
    return values


class SaveTest(GuiCase):

    def type_form(self, values):
        for control, text in values.items():
            self.driver.set_field(control, text)

    def registry(self):
        """The key's values as {name: int or text}, or None without the key."""
        status, out = self.desk.run(["reg", "query", KEY])
        if status != 0:
            return None
        values = {}
        for line in out.splitlines():
            m = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line.rstrip("\r"))
            if not m:
                continue
            name, kind, data = m.groups()
            if kind == "REG_DWORD":
                number = int(data, 16)
                values[name] = number - (1 << 32) if number >= 1 << 31 else number
            else:
                values[name] = data
        return values

    def delete_key(self):
        self.desk.run(["reg", "delete", KEY, "/f"])
        self.assertIsNone(self.registry())

    def test_save_writes_every_value_to_the_ini_file_and_not_the_registry(self):
        self.delete_key()
        ini = guilab.ini_values(lease_minutes=90)
        # Extra options beyond the first have no field; set by hand, they stay.
        ini.update({"AddOptionNumber2": 77, "AddOptionValue2": "kept-by-hand",
                    "AddOptionNumber10": 128, "AddOptionValue10": "last slot"})
        program = self.start_program(ini=ini)
        self.wait_started()
        self.type_form(TYPED)
        self.driver.click(SAVE)
        self.assertEqual(self.driver.alert_ok(), SAVED)
        self.driver.no_alert(500)
        expected = stored_after_typing(90)
        expected.update({"AddOptionNumber2": 77, "AddOptionValue2": "kept-by-hand",
                         "AddOptionNumber10": 128, "AddOptionValue10": "last slot"})
        stored = program.read_ini()
        self.assertEqual({k: stored.get(k) for k in expected},
                         {k: str(v) for k, v in expected.items()})
        self.assertIsNone(self.registry(), "a save with an ini file wrote to the registry")
        # The form keeps what was typed.
        self.assertEqual(self.driver.fields(), TYPED)

        # A boot file longer than the form reads is cut to 254 characters.
        self.driver.set_field(BOOT_FILE, "b" * 300)
        self.driver.click(SAVE)
        self.assertEqual(self.driver.alert_ok(), SAVED)
        self.assertEqual(program.read_ini()["BootFile"], "b" * 254)

    def console_check(self, text):
        """What the console host's --check reads from an ini file of text,
        from its Pool line on (the lines before name the files)."""
        folder = self.desk.lab.path("check")
        os.makedirs(folder, exist_ok=True)
        ini = os.path.join(folder, "pelmora.ini")
        with open(ini, "w") as f:
            f.write(text)
        run = subprocess.run([os.environ["PELMORA_BIN"], "--check", "--ini", ini],
                             env={"PELMORA_STORE": os.path.join(folder, "store.ini")},
                             capture_output=True, text=True, timeout=30)
        lines = run.stdout.splitlines()
        return [l for l in lines[lines.index(next(l for l in lines if l.startswith("Pool"))):]
                if not l.startswith("Warning: this host has no address")]

    def test_a_save_keeps_the_file_the_operator_wrote(self):
        """The shipped pelmora.ini, its addresses dotted for the lab's
        network, and a line Pelmora does not know: a save keeps its
        comments, its lines and their order, writes each address dotted as
        the file has it, adds no empty extra option, and the console host
        reads the file it leaves as the settings that the form saved."""
        with open(SHIPPED) as f:
            hand_written = f.read().replace("192.168.1.", "10.70.0.") + "Colour=blue\n"
        self.delete_key()
        program = guilab.Program(self.desk)
        with open(program.ini_path, "w") as f:
            f.write(hand_written)
        program.start(self.driver)
        self.program = program
        self.wait_started()

        def lines_of(text):
            return text.replace("\r", "").splitlines()

        def with_lines(*replaced):
            lines = lines_of(hand_written)
            for line in replaced:
                name = line.split("=")[0] + "="
                lines = [line if l.startswith(name) else l for l in lines]
            return "\n".join(lines) + "\n"

        cases = [
            ("saved as it is", {}, hand_written),
            ("a new pool start, router and first option",
             {POOL_START: "10.70.0.120", GATEWAY: "10.70.0.254", OPTION_NUMBER: "66",
              OPTION_VALUE: "boot"},
             with_lines("IP_Pool=10.70.0.120", "Gateway=10.70.0.254", "AddOptionNumber1=66",
                        "AddOptionValue1=boot")),
        ]
        for what, typed, expected in cases:
            with self.subTest(what):
                self.type_form(typed)
                self.driver.click(SAVE)
                self.assertEqual(self.driver.alert_ok(), SAVED)
                with open(program.ini_path, encoding="latin-1") as f:
                    saved = f.read()
                self.assertEqual(lines_of(saved), lines_of(expected))
                self.assertEqual(self.console_check(saved), self.console_check(expected))
        self.assertIn("Pool              10.70.0.120 to 10.70.0.169 (50 addresses)",
                      self.console_check(saved))
        self.assertIsNone(self.registry(), "a save with an ini file wrote to the registry")

    def test_a_save_that_cannot_be_written_says_where_instead_of_confirming(self):
        # Wine lets root write a read-only file, but not a folder in the
        # ini file's place: it exists, so the save goes there, and fails.
        # The folder comes after the start, which could not read it.
        self.delete_key()
        program = self.start_program(ini=None)
        self.wait_started()
        os.mkdir(program.ini_path)
        status, ini = self.desk.run(["winepath", "-w", program.ini_path])
        self.assertEqual(status, 0, ini)
        self.type_form(TYPED)
        self.driver.click(SAVE)
        self.assertEqual(self.driver.alert_ok(), NOT_SAVED % ini.strip())
        self.driver.no_alert(500)
        self.assertIsNone(self.registry(), "the failed save went to the registry")
        self.assertTrue(os.path.isdir(program.ini_path))

    def test_save_without_ini_file_writes_every_value_to_the_registry(self):
        self.delete_key()
        program = self.start_program(ini=None)
        self.wait_started()
        self.type_form(TYPED)
        self.driver.click(SAVE)
        self.assertEqual(self.driver.alert_ok(), SAVED)
        values = self.registry()
        self.assertIsNotNone(values, "the save made no registry key")
        # No lease time was stored before: the record's default goes back.
        expected = stored_after_typing(values.get("Lease (minutes)"))
        self.assertEqual({k: values.get(k) for k in expected}, expected)
        self.assertIsInstance(values["Lease (minutes)"], int)
        self.assertFalse(guilab.os.path.exists(program.ini_path), "the save made an ini file")

        # A second start reads the registry back into the form.
        self.driver.call("close")
        program.proc.wait(15)
        self.start_program(ini=None, name="again")
        self.driver.wait_field(POOL_START, TYPED[POOL_START])
        self.assertEqual(self.driver.fields(), TYPED)


class WarningTest(GuiCase):

    def setUp(self):
        super().setUp()
        self.program = self.start_program(ini=guilab.ini_values(pool_start="10.70.0.10",
                                                                pool_size=50))
        self.wait_started()
        with open(self.program.ini_path, "rb") as f:
            self.original = f.read()

    def save_and_read_alerts(self, quiet_ms=700):
        """Presses Save; returns the texts of the boxes that follow, in
        order, pressing OK on each."""
        self.driver.click(SAVE)
        texts = []
        while True:
            try:
                texts.append(self.driver.alert_ok(3000 if not texts else quiet_ms))
            except guilab.DriverError:
                return texts

    def assertIniUnchanged(self):
        with open(self.program.ini_path, "rb") as f:
            self.assertEqual(f.read(), self.original, "the refused save wrote the ini file")

    def test_refused_forms(self):
        loaded = {POOL_START: "10.70.0.10", MASK: "255.255.255.0", POOL_SIZE: "50",
                  DNS: "10.70.0.53", GATEWAY: "10.70.0.254", OPTION_NUMBER: "0",
                  OPTION_VALUE: ""}
        cases = [
            ("empty pool start", {POOL_START: "", POOL_SIZE: "10"}, [BAD_POOL]),
            ("zero mask", {MASK: "0.0.0.0", POOL_SIZE: "10"}, [BAD_MASK]),
            ("both", {POOL_START: "0.0.0.0", MASK: "", POOL_SIZE: "10"}, [BAD_POOL, BAD_MASK]),
            ("router with a letter l", {GATEWAY: "10.70.0.l"}, [BAD_ROUTER]),
            ("DNS server with a part past 255", {DNS: "10.70.0.256"}, [BAD_DNS]),
            ("no pool and no start", {POOL_START: "0.0.0.0", POOL_SIZE: "0"}, []),
            ("pool size with a separator", {POOL_SIZE: "1,000"}, [BAD_SIZE]),
            ("pool size no number", {POOL_SIZE: "abc"}, [BAD_SIZE]),
            ("negative pool size", {POOL_SIZE: "-5"}, [BAD_SIZE]),
            ("pool size past 32 signed bits", {POOL_SIZE: "3000000000"}, [BAD_SIZE]),
            ("pool size past memory", {POOL_SIZE: "600000000"}, [NO_MEMORY]),
            ("option that ends the options", {OPTION_NUMBER: "255"}, [BAD_OPTION]),
            ("option that every reply carries", {OPTION_NUMBER: "51", OPTION_VALUE: "0x10"},
             [BAD_OPTION]),
            ("option value past 32 bits", {OPTION_NUMBER: "66", OPTION_VALUE: "0x1FFFFFFFF"},
             [BAD_OPTION]),
        ]
        for name, typed, alerts in cases:
            with self.subTest(name):
                for control, text in {**loaded, **typed}.items():
                    self.driver.set_field(control, text)
                self.assertEqual(self.save_and_read_alerts(), alerts)
                self.assertIniUnchanged()
        # None of them reached the service: a client still gets its offer.
        self.send_discovers([guilab.test_mac(1)])
        self.driver.wait_log("DHCP: proposed address 10.70.0.10")

    def test_empty_pool_is_warned_about_and_saved(self):
        self.driver.set_field(POOL_SIZE, "0")
        self.assertEqual(self.save_and_read_alerts(), [EMPTY_POOL, SAVED])
        self.assertEqual(self.program.read_ini()["PoolSize"], "0")
        # Blanks around the number and a plus sign are no part of it.
        for text in ("50 ", "+40"):
            with self.subTest(text):
                self.driver.set_field(POOL_SIZE, text)
                self.assertEqual(self.save_and_read_alerts(), [SAVED])
                self.assertEqual(self.program.read_ini()["PoolSize"], text.strip(" +"))

    def test_pool_below_the_leases_held_is_warned_about_and_cuts_the_list(self):
        macs = [guilab.test_mac(n) for n in range(3)]
        self.send_discovers(macs)
        self.driver.wait_log("DHCP: proposed address 10.70.0.12")
        self.assertEqual(len(self.driver.wait_leases(lambda rows: len(rows) >= 3)), 3)

        self.driver.set_field(POOL_SIZE, "3")
        self.assertEqual(self.save_and_read_alerts(), [SAVED], "3 leases fit a pool of 3")
        self.driver.set_field(POOL_SIZE, "2")
        self.assertEqual(self.save_and_read_alerts(), [REDUCING, SAVED])
        self.assertEqual(self.program.read_ini()["PoolSize"], "2")
        rows = self.driver.wait_leases(lambda rows: len(rows) == 2, timeout=5)
        self.assertEqual([(r[1], r[2]) for r in rows],
                         [("10.70.0.11", guilab.mac_text(macs[1])),
                          ("10.70.0.10", guilab.mac_text(macs[0]))])


if __name__ == "__main__":
    unittest.main()
