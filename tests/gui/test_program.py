"""pelmora.exe as Windows and its users see the program file: a GUI
program (the subsystem of its PE header), its manifest (the elevation it
asks for, Common Controls 6, per-monitor DPI awareness, the systems it
supports) and its version information, read back from the file; and its
console commands under Wine, which print to the console they were started
from, or to the file their output goes to, with their exit codes: /install
and /uninstall from a script of cmd, from a console program that starts
it as cmd's prompt starts a GUI program (no console, no standard handles:
it attaches to its parent's), and /?, /help, -h, --help, /version and
--version."""

import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree

import guilab
import netlab
import program_file

VERSION = os.environ.get("PELMORA_VERSION", "")
INSTALLED = ("The Pelmora service is installed: it starts with Windows, "
             "or now with net start Pelmora")
REMOVED = "The Pelmora service is removed"
HELP = ["Usage: pelmora.exe              opens the dialog",
        "       pelmora.exe /install     installs the Pelmora service (as administrator)",
        "       pelmora.exe /uninstall   stops and removes it (as administrator)",
        "       pelmora.exe /version     prints the version",
        "       pelmora.exe /?           prints this help"]
NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "compat": "urn:schemas-microsoft-com:compatibility.v1",
      "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
      "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
SUPPORTED_OS = {  # Vista, 7, 8, 8.1, 10 and 11
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
# What a terminal shows of Wine's console: a move of the cursor forward
# stands for blanks; other escape sequences show nothing.
FORWARD = re.compile(r"\x1b\[(\d*)C")
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")


def setUpModule():
    guilab.require_gui(stale="prog", programs=("wine", "wineserver"),
                       files=(guilab.EXE, guilab.DRIVER))


def version_numbers():
    major, minor = VERSION.split(".")
    return (int(major), int(minor), 0, 0)


class ProgramFileTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.file = program_file.ProgramFile(guilab.EXE)

    def test_it_is_a_gui_program(self):
        self.assertEqual(self.file.subsystem(), program_file.SUBSYSTEM_GUI)

    def test_its_manifest_asks_for_elevation_visual_styles_and_per_monitor_dpi(self):
        manifests = self.file.resources(program_file.RT_MANIFEST)
        self.assertEqual([name for name, _ in manifests], [1], "one manifest, number 1")
        root = ElementTree.fromstring(next(iter(manifests.values())))
        identity = root.find("v1:assemblyIdentity", NS)
        self.assertEqual(identity.get("version"), "%d.%d.%d.%d" % version_numbers())
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", NS)
        self.assertEqual((level.get("level"), level.get("uiAccess")),
                         ("highestAvailable", "false"))
        controls = [(a.get("name"), a.get("version"), a.get("publicKeyToken"))
                    for a in root.findall("v1:dependency/v1:dependentAssembly/"
                                          "v1:assemblyIdentity", NS)]
        self.assertEqual(controls, [("Microsoft.Windows.Common-Controls", "6.0.0.0",
                                     "6595b64144ccf1df")])
        settings = root.find("v3:application/v3:windowsSettings", NS)
        self.assertEqual(settings.find("ws2005:dpiAware", NS).text, "true/pm")
        self.assertEqual([w.strip() for w in settings.find("ws2016:dpiAwareness", NS).text.split(",")],
                         ["PerMonitorV2", "PerMonitor"])
        self.assertEqual({os_.get("Id") for os_ in root.findall(
            "compat:compatibility/compat:application/compat:supportedOS", NS)}, SUPPORTED_OS)

    def test_its_version_information_names_the_program_its_version_and_maker(self):
        self.assertTrue(VERSION, "PELMORA_VERSION is not set")
        strings = self.file.version_strings()
        self.assertEqual({k: strings.get(k) for k in (
            "ProductName", "ProductVersion", "FileVersion", "CompanyName", "FileDescription",
            "OriginalFilename", "LegalCopyright")}, {
            "ProductName": "Pelmora", "ProductVersion": VERSION, "FileVersion": VERSION,
            "CompanyName": "The Pelmora developers",
            "FileDescription": "Pelmora DHCP and BOOTP server",
            "OriginalFilename": "pelmora.exe",
            "LegalCopyright": "Copyright (c) 2026 The Pelmora developers. MIT License."})
        self.assertEqual(self.file.fixed_version(), (version_numbers(), version_numbers()))


class ConsoleTest(unittest.TestCase):
    """The commands under Wine, in a namespace and a prefix of their own,
    with no display: a command that found no console would show a message
    box that nobody sees, and print nothing."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.lab = netlab.Lab(prefix="prog")
        cls.host = cls.lab.host("server")
        cls.prefix = guilab.Prefix()
        cls.folder = cls.lab.path("program")
        os.makedirs(cls.folder)
        cls.exe = os.path.join(cls.folder, "pelmora.exe")
        shutil.copy2(guilab.EXE, cls.exe)
        cls.driver = os.path.join(cls.folder, "gui_driver.exe")
        shutil.copy2(guilab.DRIVER, cls.driver)
        cls.env = guilab.windowless_env(cls.prefix)
        cls.quiet(["wineboot", "-i"], timeout=180)
        cls.quiet(["wineserver", "-w"], timeout=120)
        # The wineserver that stays and Wine's services, started with no
        # terminal, so that none of them holds a test's console open.
        cls.quiet(["wineserver", "-p"], timeout=30)
        cls.quiet(["wine", "cmd", "/c", "exit"], timeout=60)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.quiet(["wine", cls.exe, "/uninstall"], timeout=60)
            cls.quiet(["wineserver", "-k"], timeout=30)
            cls.quiet(["wineserver", "-w"], timeout=30)
        finally:
            cls.lab.close()
            cls.prefix.remove()

    def setUp(self):
        self.quiet(["wine", self.exe, "/uninstall"], timeout=60)

    @classmethod
    def argv(cls, argv):
        return ["ip", "netns", "exec", cls.host.ns] + list(argv)

    @classmethod
    def quiet(cls, argv, timeout):
        subprocess.run(cls.argv(argv), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=cls.env, timeout=timeout)

    def redirected(self, *arguments):
        """pelmora.exe's exit code and output, its output going to a file."""
        with tempfile.TemporaryFile() as out:
            status = subprocess.run(self.argv(["wine", self.exe] + list(arguments)),
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.DEVNULL, env=self.env,
                                    timeout=60).returncode
            out.seek(0)
            return status, out.read().decode("latin-1").replace("\r\n", "\n")

    def in_console(self, argv, timeout=60):
        """Runs a Windows program in a terminal of its own, which Wine makes
        its console: its exit code and the console's lines (escape
        sequences taken out)."""
        master, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
        process = subprocess.Popen(self.argv(["wine"] + list(argv)), stdin=terminal,
                                   stdout=terminal, stderr=terminal, env=self.env,
                                   cwd=self.folder)
        os.close(terminal)
        # Wine's console (conhost) draws what the program wrote a moment
        # after it: the terminal is read until it closes, or until it has
        # been quiet for a second since the program ended.
        shown, deadline, heard, ended = b"", time.monotonic() + timeout, 0.0, None
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        data = os.read(master, 65536)
                    except OSError:  # every writer has closed the terminal
                        break
                    if not data:
                        break
                    shown, heard = shown + data, time.monotonic()
                elif process.poll() is not None:
                    ended = ended or time.monotonic()
                    if time.monotonic() - max(heard, ended) >= 1.0:
                        break
            else:
                process.kill()
                self.fail("%r did not end within %d s: %r" % (argv, timeout, shown))
            status = process.wait(10)
        finally:
            os.close(master)
        text = FORWARD.sub(lambda m: " " * int(m.group(1) or 1), shown.decode("latin-1"))
        text = ESCAPES.sub("", text)
        return status, [line.rstrip() for line in text.split("\n") if line.strip()]

    def test_help_and_version_print_with_exit_code_0(self):
        for argument, lines in (("/?", HELP), ("/help", HELP), ("-h", HELP), ("--help", HELP),
                                ("/HELP", HELP), ("/version", ["Pelmora " + VERSION]),
                                ("--version", ["Pelmora " + VERSION])):
            with self.subTest(argument=argument):
                self.assertEqual(self.redirected(argument), (0, "\n".join(lines) + "\n"))
        self.assertEqual(self.in_console([self.exe, "/?"]), (0, HELP))

    def test_install_and_uninstall_print_to_a_script_s_console_and_set_its_errorlevel(self):
        status, lines = self.in_console(
            ["cmd", "/c", "pelmora.exe /install & echo exit code %errorlevel%"])
        self.assertEqual((status, lines), (0, [INSTALLED, "exit code 0"]))
        status, lines = self.in_console(
            ["cmd", "/c", "pelmora.exe /uninstall & echo exit code %errorlevel%"])
        self.assertEqual((status, lines), (0, [REMOVED, "exit code 0"]))

    def test_started_with_no_console_the_commands_attach_to_their_parent_s(self):
        status, lines = self.in_console([self.driver, "run-detached", "pelmora.exe /install"])
        self.assertEqual((status, lines), (0, [INSTALLED, "exit 0", "OK"]))
        status, lines = self.in_console([self.driver, "run-detached", "pelmora.exe /uninstall"])
        self.assertEqual((status, lines), (0, [REMOVED, "exit 0", "OK"]))
        status, lines = self.in_console([self.driver, "run-detached", "pelmora.exe /bogus"])
        self.assertEqual((status, lines),
                         (0, ['pelmora.exe: unknown argument "/bogus"'] + HELP + ["exit 2", "OK"]))


if __name__ == "__main__":
    unittest.main()
