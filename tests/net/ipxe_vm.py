"""A machine that boots from the network: qemu (TCG, no disk) with an e1000
card whose option ROM is Debian's iPXE, its link a tap on a bridge inside
one host of a netlab Lab.  Its screen is read two ways: the VGA text
memory at 0xb8000 (pmemsave over qemu's QMP socket) gives the characters
exactly, and a screendump (PPM) is the picture, which must show them:
each cell of the line found is drawn as the other cells of the same
character on the screen are, and unlike those of any other character.

    vm = BootingMachine(lab, host, uplink="eth0", mac="52:54:00:50:00:01")
    line = vm.wait_for_line(r"^booted by .*$", timeout=120)

The tap and the bridge live in `host` alone, so nothing the machine sends
leaves the lab's namespaces.
"""

import json
import os
import re
import shutil
import socket
import tempfile
import time

QEMU = "qemu-system-x86_64"
ROM = "/usr/lib/ipxe/qemu/efi-e1000.rom"
TUN = "/dev/net/tun"
TEXT_MEMORY, COLUMNS, ROWS = 0xB8000, 80, 25
CURSOR_POSITION = 0x450           # BIOS data area: page 0's column, row
CELL_WIDTH, CELL_HEIGHT = 9, 16   # qemu's VGA text mode: 720x400 pixels


def unavailable():
    """Why no such machine can run here, or None."""
    if shutil.which(QEMU) is None:
        return "%s is not installed (qemu-system-x86)" % QEMU
    if not os.path.exists(ROM):
        return "%s is missing (ipxe-qemu)" % ROM
    if not os.path.exists(TUN):
        return "%s is missing: no tap device can be made" % TUN
    return None


class Qmp:
    """qemu's machine protocol on a unix socket: one command at a time,
    events passed over."""

    def __init__(self, path, timeout=30.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.stream = self.sock.makefile("rb")
        self._message()  # the greeting
        self.execute("qmp_capabilities")

    def _message(self):
        line = self.stream.readline()
        if not line:
            raise ConnectionError("qemu closed its QMP socket")
        return json.loads(line)

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            message = self._message()
            if "error" in message:
                raise RuntimeError("QMP %s: %s" % (command, message["error"]))
            if "return" in message:
                return message["return"]

    def close(self):
        self.stream.close()
        self.sock.close()


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM as screendump writes it."""
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        raise ValueError("%s is no PPM of 8-bit colours" % path)
    width, height = int(m.group(1)), int(m.group(2))
    return width, height, data[m.end():m.end() + width * height * 3]


def cells(width, height, pixels):
    """The picture cut into text cells: rows of COLUMNS cells, each the
    bytes of its CELL_WIDTH x CELL_HEIGHT pixels."""
    if (width, height) != (COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT):
        raise AssertionError("the screen is %dx%d, not the text mode's %dx%d" % (
            width, height, COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT))
    stride = width * 3
    grid = []
    for row in range(ROWS):
        line = []
        for column in range(COLUMNS):
            x = column * CELL_WIDTH * 3
            line.append(b"".join(
                pixels[(row * CELL_HEIGHT + y) * stride + x:
                       (row * CELL_HEIGHT + y) * stride + x + CELL_WIDTH * 3]
                for y in range(CELL_HEIGHT)))
        grid.append(line)
    return grid


def picture_shows_row(grid, memory, row, cursor):
    """Whether the picture draws text row `row` as the text memory holds
    it: each of its cells is drawn as every other cell of the same character
    and colours, and unlike every cell of another character in the same
    colours.  The cursor's cell (row, column), which blinks, is left out."""
    drawn = {}
    for r in range(ROWS):
        for c in range(COLUMNS):
            if (r, c) != cursor:
                key = memory[(r * COLUMNS + c) * 2:(r * COLUMNS + c) * 2 + 2]
                drawn.setdefault(key, set()).add(grid[r][c])
    for c in range(COLUMNS):
        if (row, c) == cursor:
            continue
        key = memory[(row * COLUMNS + c) * 2:(row * COLUMNS + c) * 2 + 2]
        cell = grid[row][c]
        if drawn[key] != {cell}:
            return False
        if any(cell in shapes for other, shapes in drawn.items()
               if other != key and other[1] == key[1]):
            return False
    return True


def bridge_tap(host, uplink):
    """Makes a tap device and a bridge in `host` whose ports are the tap
    and `uplink` (an interface, or a list of them); returns the tap's name,
    for qemu's netdev."""
    host.ip("link", "add", "br0", "type", "bridge")
    host.ip("tuntap", "add", "dev", "tap0", "mode", "tap")
    for port in ([uplink] if isinstance(uplink, str) else list(uplink)) + ["tap0"]:
        host.ip("link", "set", port, "master", "br0")
        host.ip("link", "set", port, "up")
    host.ip("link", "set", "br0", "up")
    return "tap0"


def artifacts_stem(lab, folder):
    """The start of the names that a failure's files are kept under, in
    the artifacts folder (PELMORA_ARTIFACTS, else the system's temporary
    folder), for the machine whose folder is `folder`."""
    artifacts = os.environ.get("PELMORA_ARTIFACTS") or tempfile.gettempdir()
    os.makedirs(artifacts, exist_ok=True)
    return os.path.join(artifacts, "%s-%s" % (lab.tag, os.path.basename(folder)))


class BootingMachine:
    """qemu in `host`, its tap and `uplink` (the host's end of the link to
    the server, or a list of links) ports of one bridge; it boots from the
    network at once."""

    def __init__(self, lab, host, uplink, mac, name="vm"):
        self.lab, self.host, self.mac = lab, host, mac
        self.folder = lab.path(name)
        os.makedirs(self.folder)
        tap = bridge_tap(host, uplink)
        qmp_path = os.path.join(self.folder, "qmp.sock")
        self.proc = host.start([
            QEMU, "-accel", "tcg", "-nodefaults", "-machine", "pc", "-m", "64",
            "-vga", "std", "-display", "none",
            "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
            "-netdev", "tap,id=boot,ifname=%s,script=no,downscript=no" % tap,
            "-device", "e1000,netdev=boot,mac=%s,romfile=%s" % (mac, ROM),
            "-boot", "order=n"], name="qemu-%s" % name)
        deadline = time.monotonic() + 30
        while not os.path.exists(qmp_path):
            if not self.proc.running() or time.monotonic() > deadline:
                raise AssertionError("qemu made no QMP socket\n" + self.proc.tail())
            time.sleep(0.05)
        self.qmp = Qmp(qmp_path)

    def text_memory(self):
        """The 80x25 text screen's character and attribute bytes."""
        path = os.path.join(self.folder, "text.bin")
        self.qmp.execute("pmemsave", val=TEXT_MEMORY, size=COLUMNS * ROWS * 2, filename=path)
        with open(path, "rb") as f:
            return f.read()

    def cursor(self):
        """The cursor's (row, column), as the BIOS data area keeps it for
        page 0."""
        path = os.path.join(self.folder, "cursor.bin")
        self.qmp.execute("pmemsave", val=CURSOR_POSITION, size=2, filename=path)
        with open(path, "rb") as f:
            column, row = f.read()
        return row, column

    def screen_lines(self, memory=None):
        memory = self.text_memory() if memory is None else memory
        text = memory[0::2].decode("cp437")
        return [text[r * COLUMNS:(r + 1) * COLUMNS].rstrip() for r in range(ROWS)]

    def screendump(self, path):
        self.qmp.execute("screendump", filename=path)
        return path

    def wait_for_line(self, pattern, timeout=120.0):
        """Polls the screen until a line matches `pattern`, then checks
        that the screendump shows that line, and returns the match.  On a
        failure the screendump and the text are kept (see keep_screen)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        lines = []
        while time.monotonic() < deadline and self.proc.running():
            lines = self.screen_lines()
            if any(regex.search(line) for line in lines):
                return self._shown(regex)
            time.sleep(0.25)
        raise AssertionError("no screen line matching %r within %.0f s%s; the screen:\n%s\n%s" % (
            pattern, timeout, "" if self.proc.running() else " (qemu ended)",
            "\n".join(lines), self.keep_screen()))

    def _shown(self, regex):
        """The match of `regex` on the screen, once the screendump is seen
        to show its line.  The machine is paused meanwhile, so that the
        text, the cursor and the picture are of one moment."""
        self.qmp.execute("stop")
        try:
            memory = self.text_memory()
            lines = self.screen_lines(memory)
            row, m = next((r, regex.search(line)) for r, line in enumerate(lines)
                          if regex.search(line))
            cursor = self.cursor()
            path = self.screendump(os.path.join(self.folder, "screen.ppm"))
            if not picture_shows_row(cells(*read_ppm(path)), memory, row, cursor):
                raise AssertionError("the screendump does not show screen line %d %r\n%s" % (
                    row, lines[row], self.keep_screen()))
            return m
        finally:
            self.qmp.execute("cont")

    def keep_screen(self):
        """Copies the last screendump (a new one while qemu runs) and the
        text to the artifacts folder (PELMORA_ARTIFACTS, else the system's
        temporary folder); returns a line that names them."""
        stem = artifacts_stem(self.lab, self.folder)
        kept = []
        try:
            if self.proc.running():
                self.screendump(os.path.join(self.folder, "screen.ppm"))
            shutil.copy2(os.path.join(self.folder, "screen.ppm"), stem + ".ppm")
            kept.append(stem + ".ppm")
            with open(stem + ".txt", "w") as f:
                f.write("\n".join(self.screen_lines()) + "\n")
            kept.append(stem + ".txt")
        except (OSError, RuntimeError, ConnectionError) as e:
            kept.append("(not all kept: %s)" % e)
        return "screen kept: " + " ".join(kept)

    def close(self):
        self.qmp.close()
        self.proc.stop()


# What a boot puts on the screen and in the server's log.
SCRIPT_NAME = "boot.ipxe"


def boot_script(token):
    """The script the machine is told to run: it shows `token` with the
    address and server that iPXE was given (its own settings, filled in by
    its interpreter alone), then holds the screen at iPXE's prompt."""
    return ("#!ipxe\n"
            "echo Booted by Pelmora, run %s: ${ip} from ${next-server}\n"
            "shell\n" % token)


def plant_script(root, name=SCRIPT_NAME):
    """Puts the boot script of a new token into the TFTP root `root` (made
    when it is missing) as `name`: (the token, the script's bytes)."""
    os.makedirs(root, exist_ok=True)
    token = os.urandom(4).hex()
    script = boot_script(token).encode()
    with open(os.path.join(root, name), "wb") as f:
        f.write(script)
    return token, script


def marker(token):
    """The screen line of boot_script(token): groups the address, the server."""
    return r"^Booted by Pelmora, run %s: (\d+\.\d+\.\d+\.\d+) from (\d+\.\d+\.\d+\.\d+)$" % token


def boot_log(mac, address, script_size):
    """The server's log lines of one boot, as patterns in their order: the
    offer, the acknowledged request, the script's transfer begun (iPXE asks
    for blocks of 1432 bytes) and ended."""
    mac, address = re.escape(mac.upper()), re.escape(address)
    client = r"%s:\d+" % address
    return [r"^Rcvd DHCP Discover Msg for IP 0\.0\.0\.0, Mac %s$" % mac,
            r"^DHCP: proposed address %s$" % address,
            r"^Rcvd DHCP Rqst Msg for IP 0\.0\.0\.0, Mac %s$" % mac,
            r"^Previously allocated address acked$",
            r'^TFTP sending "%s" to %s: %d bytes, block size 1432, window 1$' % (
                SCRIPT_NAME, client, script_size),
            r'^TFTP sent "%s" to %s: %d bytes in ' % (SCRIPT_NAME, client, script_size)]


def first_missing(lines, patterns):
    """The first of `patterns` that no line matches after the line of the
    pattern before it, or None when all match in order."""
    at = 0
    for pattern in patterns:
        regex = re.compile(pattern)
        while at < len(lines) and not regex.search(lines[at]):
            at += 1
        if at == len(lines):
            return pattern
        at += 1
    return None
