"""A UEFI machine that boots from the network: qemu (TCG, no disk) with
Debian's OVMF, its link a virtio-net card with no option ROM (`romfile=`
empty), so that OVMF's own network driver and PXE client boot it (option 93
= 7, no user class), and a tap on a bridge inside one host of a netlab Lab,
as ipxe_vm.py makes it.  Its console is the serial port alone (no display),
to which OVMF and the programs it starts (iPXE's ipxe.efi) write; it goes
to a file, read back as lines without the terminal's control sequences.

    vm = UefiMachine(lab, host, uplink="eth0", mac="52:54:00:50:00:07")
    line = vm.wait_for_line(r"^booted by .*$", timeout=120)
"""

import os
import re
import shutil
import time

import ipxe_vm

CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# ANSI control sequences (colours, cursor moves, screen modes) and the
# carriage returns that redraw a line.
CONTROL = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[()][0-9A-Za-z]")
LINE_END = re.compile(r"[\r\n]+")


def unavailable():
    """Why no such machine can run here, or None."""
    reason = ipxe_vm.unavailable()
    if reason:
        return reason
    for path in (CODE, VARS):
        if not os.path.exists(path):
            return "%s is missing (ovmf)" % path
    return None


def console_lines(raw):
    """The serial console's bytes as lines of text."""
    text = CONTROL.sub("", raw.decode("latin-1"))
    return [line.rstrip() for line in LINE_END.split(text)]


class UefiMachine:
    """qemu with OVMF in `host`, its tap and `uplink` (one link or a list)
    ports of one bridge;
    it boots from the network at once, with variables of its own (a copy
    of OVMF's empty ones).  OVMF tries PXE over IPv4, then over IPv6, then
    UEFI HTTP boot over IPv4, each given up after about 60 s without an
    answer; without `pxe` both PXE clients are turned off (OVMF reads that
    from fw_cfg), so that HTTP boot comes first."""

    def __init__(self, lab, host, uplink, mac, name="uefi", pxe=True):
        self.lab, self.mac = lab, mac
        self.folder = lab.path(name)
        os.makedirs(self.folder)
        tap = ipxe_vm.bridge_tap(host, uplink)
        variables = os.path.join(self.folder, "vars.fd")
        shutil.copy(VARS, variables)
        self.console = os.path.join(self.folder, "console.txt")
        open(self.console, "wb").close()
        argv = [
            ipxe_vm.QEMU, "-accel", "tcg", "-nodefaults", "-machine", "q35", "-m", "256",
            "-vga", "none", "-display", "none", "-serial", "file:%s" % self.console,
            "-drive", "if=pflash,format=raw,readonly=on,file=%s" % CODE,
            "-drive", "if=pflash,format=raw,file=%s" % variables,
            "-netdev", "tap,id=boot,ifname=%s,script=no,downscript=no" % tap,
            "-device", "virtio-net-pci,netdev=boot,mac=%s,romfile=" % mac,
            "-boot", "order=n"]
        if not pxe:
            argv += ["-fw_cfg", "name=opt/org.tianocore/IPv4PXESupport,string=n",
                     "-fw_cfg", "name=opt/org.tianocore/IPv6PXESupport,string=n"]
        self.proc = host.start(argv, name="qemu-%s" % name)

    def console_lines(self):
        with open(self.console, "rb") as f:
            return console_lines(f.read())

    def wait_for_line(self, pattern, timeout=120.0):
        """Reads the console until a line matches `pattern`; returns the
        match.  On a failure the console is kept (see keep_console)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        lines = []
        while time.monotonic() < deadline and self.proc.running():
            lines = self.console_lines()
            found = next((m for m in map(regex.search, lines) if m), None)
            if found:
                return found
            time.sleep(0.25)
        raise AssertionError("no console line matching %r within %.0f s%s; the console:\n%s\n%s" % (
            pattern, timeout, "" if self.proc.running() else " (qemu ended)",
            "\n".join(lines[-40:]), self.keep_console()))

    def keep_console(self):
        """Copies the console to the artifacts folder; returns a line that
        names it."""
        kept = ipxe_vm.artifacts_stem(self.lab, self.folder) + ".txt"
        try:
            shutil.copy2(self.console, kept)
        except OSError as e:
            return "console not kept: %s" % e
        return "console kept: " + kept

    def close(self):
        self.proc.stop()
