"""What the GUI tests share: pelmora.exe's real dialog under Wine and Xvfb,
inside a network namespace of a netlab Lab, worked from another Windows
process by gui_driver.exe.

Every test gets a fresh lab: a server host (10.70.0.1/24, default route out
of its link, as Wine's broadcast replies need one) and a client host, an
Xvfb and a wineserver of its own started inside the server host.  The Wine
prefix is made once per test module (wineboot) and used by its tests in
turn; each test's wineserver is stopped before the next one starts.

Environment: PELMORA_WINDOWS_BUILD names the Windows build folder that
holds pelmora.exe, gui_driver.exe and gui_hook.dll (default build/windows).
Without root, Wine, Xvfb or those files every suite prints
"GUI UNAVAILABLE" and is skipped.
"""

import atexit
import configparser
import faulthandler
import importlib.util
import ipaddress
import itertools
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))

import netlab  # noqa: E402

WINDOWS_BUILD = os.path.abspath(os.environ.get(
    "PELMORA_WINDOWS_BUILD", os.path.join(HERE, "..", "..", "build", "windows")))
EXE = os.path.join(WINDOWS_BUILD, "pelmora.exe")
DRIVER = os.path.join(WINDOWS_BUILD, "gui_driver.exe")
HOOK = os.path.join(WINDOWS_BUILD, "gui_hook.dll")

WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
NOBODY = 65534
PREFIX_STEM = "gui-wine-prefix-"

# Control numbers of the main dialog.
POOL_START, MASK, DNS, POOL_SIZE, BOOT_FILE = 3002, 3003, 3004, 3005, 3006
GATEWAY, DOMAIN, OPTION_NUMBER, OPTION_VALUE = 3008, 3009, 3010, 3011
SETTINGS_FIELDS = (POOL_START, MASK, DNS, POOL_SIZE, BOOT_FILE, GATEWAY, DOMAIN,
                   OPTION_NUMBER, OPTION_VALUE)
ABOUT, CLEAR_LOG, SAVE = 1002, 1003, 3200

SERVER_CIDR = "10.70.0.1/24"
SERVER_ADDRESS = "10.70.0.1"
# What the log shows first at every start with the pool on the server's
# link: the interface on the pool's subnet, the leases restored from the
# program's lease file (a new one: none), then the service thread.
def start_lines(program):
    return [("Serving the interfaces on the pool's subnet, as Interfaces is not set: "
             "eth0 (10.70.0.1/255.255.255.0)"),
            "0 leases restored from %s, 0 rows skipped" % windows_path(program.lease_path),
            "Starting DHCP thread"]


def windows_path(path):
    """The name under Wine of a path of this host (drive Z: is its root)."""
    return "Z:" + path.replace("/", "\\")


GUI_PROGRAMS = ("wine", "wineserver", "Xvfb", "setpriv")
GUI_FILES = (EXE, DRIVER, HOOK)


def unavailable(programs=GUI_PROGRAMS, files=GUI_FILES):
    """Why the GUI tests (or a suite that needs only these programs and
    built files) cannot run here, or None."""
    reason = netlab.available()
    if reason:
        return reason
    for program in programs:
        if shutil.which(program) is None:
            return "%s is not installed" % program
    if importlib.util.find_spec("pefile") is None:  # program_file reads the exe with it
        return "python3-pefile is not installed"
    for path in files:
        if not os.path.exists(path):
            return "%s is missing (build the Windows build first)" % path
    return None


def require_gui(stale="gui", programs=GUI_PROGRAMS, files=GUI_FILES):
    """For setUpModule: skips the module, with a line that ctest
    recognises, when the GUI tests cannot run here; removes what suites
    that died left (labs named from `stale`, Wine prefixes)."""
    reason = unavailable(programs, files)
    if reason:
        print("GUI UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)
    netlab.remove_stale(stale)
    remove_stale_prefixes()
    # A SIGTERM (ctest's or the operator's) ends the whole run, which
    # unittest does only for KeyboardInterrupt; the labs and the prefixes
    # are then removed at exit.
    signal.signal(signal.SIGTERM, _interrupt)


def _interrupt(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def remove_stale_prefixes():
    """Removes the Wine prefixes of suites whose process has died."""
    for name in os.listdir(tempfile.gettempdir()):
        m = re.match(r"^%s(\d+)-" % PREFIX_STEM, name)
        if m and not os.path.exists("/proc/%s" % m.group(1)):
            shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)


def store_number(address):
    """An address as the settings store keeps it: its four bytes in network
    order read as a little-endian signed 32-bit number."""
    return struct.unpack("<i", socket.inet_aton(address))[0]


def unescape(text):
    """The driver's escaped text back to the original."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def quote(word):
    word = str(word)
    if word and not re.search(r'[\s"\\]', word):
        return word
    return '"%s"' % word.replace("\\", "\\\\").replace('"', '\\"').replace(
        "\n", "\\n").replace("\t", "\\t")


class DriverError(AssertionError):
    pass


class Driver:
    """gui_driver.exe serving verbs from a pipe (see gui_driver.cpp)."""

    def __init__(self, desk, program):
        self.popen = subprocess.Popen(
            desk.argv(["wine", program, "serve"]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, **desk.env), start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        # The pump closes the driver's output at its end, not close(): a
        # process that the driver left (Wine's crash debugger) may hold it
        # open, and closing it under a blocked read waits for that read.
        with self.popen.stdout:
            for raw in iter(self.popen.stdout.readline, b""):
                self.lines.put(raw.decode("latin-1").rstrip("\r\n"))
        self.lines.put(None)

    def call(self, *words, timeout=30.0):
        """Runs one verb; returns its result lines, unescaped.  Raises
        DriverError when the verb failed."""
        self.popen.stdin.write((" ".join(quote(w) for w in words) + "\n").encode("latin-1"))
        self.popen.stdin.flush()
        result, deadline = [], time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise DriverError("gui_driver: no answer to %r within %.0f s" % (words, timeout))
            if line is None:  # what it printed last: a crash's backtrace
                raise DriverError("gui_driver ended during %r\n%s" % (words, "\n".join(result)))
            if line == "OK":
                return [unescape(l) for l in result]
            if line.startswith("ERROR "):
                raise DriverError("gui_driver %s: %s" % (" ".join(map(str, words)),
                                                         unescape(line[6:])))
            result.append(line)

    def one(self, *words, **kw):
        lines = self.call(*words, **kw)
        return lines[0] if lines else ""

    # The verbs, as Python.
    def window(self, timeout_ms=15000):
        return self.one("window", timeout_ms, timeout=timeout_ms / 1000 + 10)

    def fields(self):
        return {int(k): v for k, _, v in (l.partition("=") for l in self.call("fields"))}

    def field(self, control):
        return self.one("field", control)

    def set_field(self, control, text):
        self.call("set-field", control, text)

    def wait_field(self, control, text, timeout_ms=10000):
        self.call("wait-field", control, text, timeout_ms, timeout=timeout_ms / 1000 + 10)

    def log_lines(self):
        return self.call("log-lines")

    def wait_log(self, text, timeout_ms=10000):
        self.call("wait-log", text, timeout_ms, timeout=timeout_ms / 1000 + 10)

    def leases(self):
        return [tuple(unescape(c) for c in raw.split("\t"))
                for raw in self.call("leases")]

    def wait_leases(self, done, timeout=10.0):
        """The lease list's rows once done(rows) holds, or as they are when
        `timeout` seconds have passed."""
        deadline = time.monotonic() + timeout
        rows = self.leases()
        while not done(rows) and time.monotonic() < deadline:
            time.sleep(0.1)
            rows = self.leases()
        return rows

    def click(self, control):
        self.call("click", control)

    def alert_text(self, timeout_ms=10000):
        return self.one("alert-text", timeout_ms, timeout=timeout_ms / 1000 + 10)

    def alert_ok(self, timeout_ms=10000):
        """Waits for an alert, presses its OK button and returns its text."""
        return self.one("alert-ok", timeout_ms, timeout=timeout_ms / 1000 + 10)

    def no_alert(self, ms):
        self.call("no-alert", ms, timeout=ms / 1000 + 10)

    def about_text(self, timeout_ms=10000):
        return self.one("about-text", timeout_ms, timeout=timeout_ms / 1000 + 10)

    def visible(self):
        return self.one("visible") == "1"

    def hide_mark(self):
        return self.one("hide-mark") == "1"

    def foreground(self):
        return self.one("foreground")

    def rect(self):
        return tuple(int(n) for n in self.one("rect").split())

    def text_sizes(self, window="main"):
        """Each text of the dialog (or of the about box) with the room it
        has: (id, class, (width, height) it takes, (width, height) it has,
        text)."""
        sizes = []
        for line in self.call("text-sizes", window):
            ident, kind, needed, room, text = line.split("\t", 4)
            sizes.append((ident, kind, tuple(int(n) for n in needed.split()),
                          tuple(int(n) for n in room.split()), text))
        return sizes

    def close(self):
        if self.popen.poll() is None:
            try:
                self.popen.stdin.write(b"quit\n")
                self.popen.stdin.flush()
                self.popen.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.popen.kill()
                self.popen.wait()
        try:
            self.popen.stdin.close()
        except OSError:
            pass


class Prefix:
    """A Wine prefix for the tests of one module, made on first use by
    wineboot inside the namespace of the first test that needs it."""

    def __init__(self, owner=0):
        self.owner = owner
        self.path = tempfile.mkdtemp(prefix="%s%d-" % (PREFIX_STEM, os.getpid()))
        # Wine wants its prefix and home owned by the user who runs it.
        self.home = os.path.join(self.path, "home")
        self.prefix = os.path.join(self.path, "prefix")
        os.makedirs(self.home)
        os.makedirs(self.prefix)
        if owner:
            os.chmod(self.path, 0o755)
            for path in (self.home, self.prefix):
                os.chown(path, owner, owner)
        self.booted = False
        atexit.register(self.remove)  # also after SIGTERM (netlab's handler exits)

    def remove(self):
        # At exit this runs before netlab's own clean-up: the labs go first,
        # so that no wineserver still writes into the prefix.
        for lab in list(netlab.Lab._open):
            lab.close()
        shutil.rmtree(self.path, ignore_errors=True)


def _as_user(uid, argv):
    if not uid:
        return list(argv)
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
            "--"] + list(argv)


def windowless_env(prefix):
    """The environment of Wine programs in prefix that open no window (the
    service and its commands): no display."""
    env = dict(os.environ, **WINE_ENV, WINEPREFIX=prefix.prefix, HOME=prefix.home)
    env.pop("DISPLAY", None)
    return env


_displays = itertools.count()


def next_display():
    """A display number of this process's own. An Xvfb that searches for a
    free one sees only its own namespace's sockets, so the suites' Xvfbs,
    each in a namespace of its own, would all take :0 and compile their
    keymaps into the same file at once."""
    return 1000 + (os.getpid() % 4000) * 8 + next(_displays) % 8


class Desk:
    """An Xvfb and a wineserver inside one host of a lab, and the Windows
    programs started there."""

    def __init__(self, lab, host, prefix, virtual_desktop=None, dpi=None):
        """`virtual_desktop`, e.g. "1024x768": every window of the prefix
        goes into one Wine desktop window of that size, with a taskbar and
        a notification area, and Wine draws the windows' frames.  `dpi`,
        e.g. 144: the screen's pixels per inch (LogPixels) for the programs
        started from now on, which the prefix keeps; the screen of 1024 x
        768 pixels at 96 DPI grows with it, as a monitor of that DPI has
        more pixels."""
        self.lab, self.host, self.prefix = lab, host, prefix
        self.uid = prefix.owner
        scale = dpi or 96
        self.screen = (1024 * scale // 96, 768 * scale // 96)
        self.xvfb = host.start(["Xvfb", ":%d" % next_display(), "-displayfd", "1",
                                "-screen", "0", "%dx%dx24" % self.screen, "-nolisten", "tcp"],
                               name="xvfb")
        display = self.xvfb.wait_for(r"^(\d+)$", timeout=15).group(1)
        self.display = ":" + display
        self.env = dict(WINE_ENV, WINEPREFIX=prefix.prefix, HOME=prefix.home,
                        DISPLAY=self.display)
        self.driver = None
        # The wineserver and the services that Wine starts on demand keep
        # the stdio of whoever started them: /dev/null here.
        if not prefix.booted:
            self._quiet(["wineboot", "-i"], timeout=180)
            # A program that crashes ends with its backtrace on its output,
            # instead of a crash dialog that waits for a click for ever.
            self._quiet(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v",
                         "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], timeout=60)
            if virtual_desktop:
                # Read when the desktop is made, so set before the next start.
                explorer = r"HKCU\Software\Wine\Explorer"
                self._quiet(["wine", "reg", "add", explorer, "/v", "Desktop", "/d", "Default",
                             "/f"], timeout=60)
                self._quiet(["wine", "reg", "add", explorer + r"\Desktops", "/v", "Default",
                             "/d", virtual_desktop, "/f"], timeout=60)
            self._quiet(["wineserver", "-w"], timeout=120)
            prefix.booted = True
        self._quiet(["wineserver", "-p"], timeout=30)
        if dpi:
            self._quiet(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                         "/t", "REG_DWORD", "/d", str(dpi), "/f"], timeout=60)
        self._quiet(["wine", "cmd", "/c", "exit"], timeout=60)

    def argv(self, argv):
        return ["ip", "netns", "exec", self.host.ns] + _as_user(self.uid, argv)

    def _quiet(self, argv, timeout):
        subprocess.run(self.argv(argv), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, **self.env), timeout=timeout)

    def start(self, argv, name, cwd=None):
        """Starts a Windows program (argv[0] a Linux path) under Wine."""
        return self.host.start(_as_user(self.uid, ["wine"] + list(argv)), name=name,
                               env=self.env, cwd=cwd)

    def run(self, argv, timeout=60):
        """Runs a Windows program to its end; returns (status, output).
        The output goes through a file, so that no Wine service can hold
        a pipe of ours open."""
        with tempfile.TemporaryFile() as out:
            status = subprocess.run(self.argv(["wine"] + list(argv)), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT,
                                    env=dict(os.environ, **self.env), timeout=timeout).returncode
            out.seek(0)
            return status, out.read().decode("latin-1")

    def open_driver(self):
        # The driver and its hook DLL work from a copy the test may read.
        folder = self.lab.path("driver")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for path in (DRIVER, HOOK):
                shutil.copy2(path, folder)
            os.chmod(self.lab.directory, 0o755)
        self.driver_program = os.path.join(folder, os.path.basename(DRIVER))
        self.driver = Driver(self, self.driver_program)
        return self.driver

    def picture(self, rect, path):
        """Writes the screen's rectangle (left, top, right, bottom), cut to
        the screen, to a PNG file."""
        left, top = max(rect[0], 0), max(rect[1], 0)
        right, bottom = min(rect[2], self.screen[0]), min(rect[3], self.screen[1])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # The X display is reached inside the namespace that holds it.
        self.host.run(["import", "-display", self.display, "-window", "root",
                       "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                       "+repage", path])

    def stop(self):
        if self.driver:
            self.driver.close()
        try:
            self._quiet(["wineserver", "-k"], timeout=30)
            self._quiet(["wineserver", "-w"], timeout=30)
        except subprocess.TimeoutExpired:
            pass


class Program:
    """pelmora.exe copied into a folder of its own, with or without a
    pelmora.ini beside it."""

    def __init__(self, desk, name="server", ini=None):
        self.desk = desk
        self.folder = desk.lab.path(name)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "pelmora.exe")
        shutil.copy2(EXE, self.exe)
        self.ini_path = os.path.join(self.folder, "pelmora.ini")
        self.lease_path = os.path.join(self.folder, "pelmora.leases.csv")
        if ini is not None:
            self.write_ini(ini)
        if desk.uid:
            os.chmod(desk.lab.directory, 0o755)
            for path in (self.folder, self.exe) + ((self.ini_path,) if ini else ()):
                os.chown(path, desk.uid, desk.uid)
        self.proc = None

    def write_ini(self, values):
        with open(self.ini_path, "w") as f:
            f.write("[DHCP]\n")
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))

    def read_ini(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(self.ini_path)
        return dict(parser["DHCP"]) if parser.has_section("DHCP") else {}

    def start(self, driver):
        """Starts the program and returns as soon as `driver` sees its dialog
        shown.  A start right after a new prefix's boot has been seen to end
        silently, so a program that ends before its dialog came is started
        once more."""
        for attempt in range(2):
            if attempt:
                print("pelmora.exe ended (status %s) before its dialog came; starting it again"
                      % self.proc.popen.returncode, file=sys.stderr, flush=True)
            self.proc = self.desk.start([self.exe], name="pelmora", cwd=self.folder)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                try:
                    driver.window(500)
                    return self.proc
                except DriverError:
                    if not self.proc.running():
                        break
            else:
                raise AssertionError("pelmora.exe shows no dialog within 20 s\n" +
                                     self.proc.tail())
        raise AssertionError("pelmora.exe ended twice before its dialog came (status %s)"
                             % self.proc.popen.returncode)


def ini_values(pool_start="10.70.0.10", pool_size=50, mask="255.255.255.0",
               dns="10.70.0.53", gateway="10.70.0.254", domain="gui.lab.test",
               boot_file="", lease_minutes=60, option=(0, "")):
    """A pelmora.ini's [DHCP] values, addresses given dotted."""
    values = {"IP_Pool": store_number(pool_start), "PoolSize": pool_size,
              "BootFile": boot_file, "DNS": store_number(dns), "Mask": store_number(mask),
              "Gateway": store_number(gateway), "DomainName": domain,
              "Lease (minutes)": lease_minutes,
              "AddOptionNumber1": option[0], "AddOptionValue1": option[1]}
    for slot in range(2, 11):
        values["AddOptionNumber%d" % slot] = 0
        values["AddOptionValue%d" % slot] = ""
    return values


def discover_packet(mac, xid):
    """A DHCP discover from `mac` (six bytes) with no ciaddr."""
    header = struct.pack("!BBBBIHHIIII16s64s128s", 1, 1, 6, 0, xid, 0, 0x8000,
                         0, 0, 0, 0, mac + bytes(10), b"", b"")
    return header + b"\x63\x82\x53\x63" + bytes([53, 1, 1, 255]) + bytes(60)


def test_mac(n):
    return bytes([0x02, 0x70, 0x00, 0x00, (n >> 8) & 0xFF, n & 0xFF])


def mac_text(mac):
    return ":".join("%02X" % b for b in mac)


class GuiCase(unittest.TestCase):
    """A fresh lab with the server and a client host, an Xvfb and a
    wineserver in the server host, and a driver; torn down whatever
    happens.  Subclasses name the prefix of their module in `PREFIX`."""

    maxDiff = None
    PREFIX = None  # set by the module: a Prefix
    DPI = None  # the screen's LogPixels, if not the prefix's
    client_address = None  # the client link's address, if any

    # A test that waits past this for something that never comes has every
    # thread's stack written out and ends, instead of holding up the run.
    STALL_SECONDS = 240

    def setUp(self):
        faulthandler.dump_traceback_later(self.STALL_SECONDS, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)
        self.lab = netlab.Lab(prefix="gui")
        self.addCleanup(self.lab.close)
        self.server_host = self.lab.host("server")
        self.client = self.lab.host("client")
        self.s_if, self.c_if = self.lab.link(self.server_host, self.client, SERVER_CIDR,
                                             self.client_address)
        self.server_host.add_default_route(self.s_if)
        self.client.add_default_route(self.c_if)
        self.desk = Desk(self.lab, self.server_host, self.PREFIX, dpi=self.DPI)
        self.addCleanup(self.desk.stop)
        self.driver = self.desk.open_driver()

    def start_program(self, ini=None, name="server"):
        program = Program(self.desk, name=name, ini=ini)
        program.start(driver=self.driver)
        self.program = program
        return program

    def wait_started(self, timeout_ms=15000):
        try:
            self.driver.wait_log("Starting DHCP thread", timeout_ms)
        except DriverError as e:
            raise AssertionError("%s\nwindows:\n%s" % (e, "\n".join(self.driver.call("windows"))))

    def send_discovers(self, macs, interval=0.01):
        """Broadcasts one discover per hardware address from the client
        host's port 68, in order."""
        script = ("import socket,sys,time\n"
                  "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                  "s.setsockopt(socket.SOL_SOCKET,socket.SO_BROADCAST,1)\n"
                  "s.setsockopt(socket.SOL_SOCKET,socket.SO_BINDTODEVICE,sys.argv[1].encode())\n"
                  "s.bind(('0.0.0.0',68))\n"
                  "for hexed in sys.argv[3:]:\n"
                  "    s.sendto(bytes.fromhex(hexed),('255.255.255.255',67))\n"
                  "    time.sleep(float(sys.argv[2]))\n")
        packets = [discover_packet(mac, 0x7000 + i).hex() for i, mac in enumerate(macs)]
        self.client.run(["/usr/bin/python3", "-c", script, self.c_if, str(interval)] + packets,
                        timeout=60 + interval * len(macs))

    def settle_log(self, quiet=1.0, timeout=30.0):
        """Waits until the log pane has not changed for `quiet` seconds and
        returns its lines."""
        deadline = time.monotonic() + timeout
        lines = self.driver.log_lines()
        still_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.2)
            now = self.driver.log_lines()
            if now != lines:
                lines, still_since = now, time.monotonic()
            elif time.monotonic() - still_since >= quiet:
                return lines
        return lines


def pool_address(first, n):
    return str(ipaddress.ip_address(first) + n)


def set_up_module():
    """A suite's module set-up: one prefix that every GuiCase of it uses."""
    require_gui()
    GuiCase.PREFIX = Prefix()


def tear_down_module():
    if GuiCase.PREFIX:
        GuiCase.PREFIX.remove()
        GuiCase.PREFIX = None
