"""The firmware cases that the console host's suite (test_firmware.py) and
pelmora.exe's (tests/gui/test_firmware.py) boot alike: the boot-file
settings of each, the TFTP root they name, the machine, and what the
firmware must then ask for and run.

Every setting a case writes names a file of its own: an iPXE script that
echoes a token of its own (ipxe_vm.boot_script), or Debian's ipxe.efi.  So
the script that runs, and the files that the server's log shows asked for
by TFTP, tell which setting the firmware was given; the discovers seen on
the machine's link tell that the firmware is the kind of client the case
is about.
"""

import collections
import os
import re
import shutil
import sys
import time
import unittest

import ipxe_vm
import uefi_vm

IPXE_EFI = "/usr/lib/ipxe/ipxe.efi"
# TCG boots the firmware slowly; a stall shows as no marker at all.
BOOT_SECONDS = 120

# firmware: "bios" (SeaBIOS and iPXE's ROM, ipxe_vm) or "uefi" (OVMF's own
# PXE, uefi_vm); files: each boot-file setting and the file it names;
# requests: the files the firmware asks TFTP for, in order; runs: the
# script that runs at the end; clients: (option 93, option 77) of the
# machine's discovers, in order, each once; settings: the case's other
# settings.
Case = collections.namedtuple("Case", "firmware files requests runs clients settings",
                              defaults=({},))

CASES = {
    "bios_ipxe_file": Case(
        "bios", {"BootFileIpxe": "ipxe.ipxe", "BootFileBios": "bios.ipxe",
                 "BootFileUefi": "uefi.ipxe", "BootFile": "every.ipxe"},
        ["ipxe.ipxe"], "ipxe.ipxe", [(0, "iPXE")]),
    "bios_no_ipxe_file": Case(
        "bios", {"BootFileBios": "bios.ipxe", "BootFileUefi": "uefi.ipxe",
                 "BootFile": "every.ipxe"},
        ["bios.ipxe"], "bios.ipxe", [(0, "iPXE")]),
    # OVMF is told ipxe.efi, which asks again as iPXE and is told its
    # script: the chain ends there.
    "uefi_chain": Case(
        "uefi", {"BootFileUefi": "ipxe.efi", "BootFileIpxe": "ipxe.ipxe",
                 "BootFileBios": "bios.ipxe", "BootFile": "every.ipxe"},
        ["ipxe.efi", "ipxe.ipxe"], "ipxe.ipxe", [(7, None), (7, "iPXE")]),
}

# The same firmware beside another server that gives the addresses
# (other_server.py): the proxy mode tells the boot files alone.
PROXY_CASES = {name: CASES[name]._replace(settings={"ProxyDhcp": 1})
               for name in ("bios_ipxe_file", "uefi_chain")}


def unavailable():
    """Why the cases cannot run here, or None."""
    reason = uefi_vm.unavailable()
    if reason:
        return reason
    if not os.path.exists(IPXE_EFI):
        return "%s is missing (ipxe)" % IPXE_EFI
    return None


def require(suites):
    """For setUpModule: skips the module when the cases cannot run here,
    with the line that ctest recognises for `suites` ("NETLAB", "GUI")."""
    reason = unavailable()
    if reason:
        print("%s UNAVAILABLE: %s" % (suites, reason), file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


def plant(case, root):
    """Fills the TFTP root `root` with the case's files; returns the token
    of each script that echoes one, by its name."""
    os.makedirs(root, exist_ok=True)
    tokens = {}
    for name in set(case.files.values()):
        if name == os.path.basename(IPXE_EFI):
            shutil.copy(IPXE_EFI, root)
        else:
            tokens[name], _ = ipxe_vm.plant_script(root, name)
    return tokens


def ini_settings(case):
    """The case's settings other than BootFile, as an ini file's values."""
    values = {setting: name for setting, name in case.files.items() if setting != "BootFile"}
    values.update(case.settings)
    return values


def start_machine(case, lab, host, uplink, mac):
    machine = ipxe_vm.BootingMachine if case.firmware == "bios" else uefi_vm.UefiMachine
    return machine(lab, host, uplink, mac)


# The screen line of any script that plant() writes: groups its token, the
# address, the server.
ANY_SCRIPT = ipxe_vm.marker("([0-9a-f]{8})")
REQUESTED = re.compile(r'^TFTP (?:sending "(.*?)" to |request from \S+ for "(.*?)" refused)')


def tftp_requests(lines):
    """The files asked for by TFTP, in the order of the log `lines`."""
    return [m.group(1) or m.group(2) for m in map(REQUESTED.search, lines) if m]


def discovering_clients(sniffer, mac):
    """(option 93, option 77) of the discovers from `mac` that the sniffer
    saw, in order, a repeat of the one before left out."""
    clients = []
    for packet in sniffer.packets():
        if packet["op"] == 1 and packet["type"] == 1 and packet["chaddr"] == mac.lower():
            client = (packet["arch"], packet["user_class"])
            if not clients or clients[-1] != client:
                clients.append(client)
    return clients


def wait_for_log(log_lines, text, timeout=10.0):
    """The server's log lines (log_lines() reads them) once one holds
    `text`, or as they are after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    lines = log_lines()
    while not any(text in line for line in lines) and time.monotonic() < deadline:
        time.sleep(0.2)
        lines = log_lines()
    return lines


def check_boot(test, case, machine, tokens, sniffer, log_lines, server):
    """Checks that the machine ran the case's last script, its next server
    `server`, after asking for the case's files alone; that the sniffer
    saw the case's kinds of client.  Returns the address the script was
    run at."""
    shown = machine.wait_for_line(ANY_SCRIPT, timeout=BOOT_SECONDS)
    token, address, next_server = shown.groups()
    ran = next((name for name, mine in tokens.items() if mine == token), token)
    test.assertEqual((ran, next_server), (case.runs, server))
    lines = wait_for_log(log_lines, 'TFTP sent "%s"' % case.requests[-1])
    test.assertEqual(tftp_requests(lines), case.requests, "\n".join(lines))
    test.assertEqual(discovering_clients(sniffer, machine.mac), case.clients)
    return address
