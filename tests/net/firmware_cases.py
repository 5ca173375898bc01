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

HTTP_PORT = 8080

# firmware: "bios" (SeaBIOS and iPXE's ROM, ipxe_vm), "uefi" (OVMF's own
# PXE, uefi_vm) or "uefi_http" (OVMF with its PXE turned off: its UEFI
# HTTP boot comes first); files: each boot-file setting and the file it
# names; requests: the files the firmware asks TFTP for, in order; runs:
# the script that runs at the end; clients: (option 93, option 77) of the
# machine's discovers, in order, each once; settings: the case's other
# settings; chains: the scripts that chain the next over HTTP, and the
# file each chains; http_requests: the files asked for over HTTP (GET), in
# order.
Case = collections.namedtuple(
    "Case", "firmware files requests runs clients settings chains http_requests",
    defaults=({}, {}, []))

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
    # iPXE's script fetches the next one over HttpPort.
    "bios_http_chain": Case(
        "bios", {"BootFileIpxe": "chain.ipxe", "BootFileBios": "bios.ipxe",
                 "BootFile": "every.ipxe"},
        ["chain.ipxe"], "next.ipxe", [(0, "iPXE")], settings={"HttpPort": HTTP_PORT},
        chains={"chain.ipxe": "next.ipxe"}, http_requests=["next.ipxe"]),
    # OVMF's HTTP boot fetches HttpBootFile, a name under the root, over
    # HttpPort; ipxe.efi then runs BootFileIpxe's script, which fetches the
    # next over HTTP too.
    "uefi_http_boot": Case(
        "uefi_http", {"HttpBootFile": "ipxe.efi", "BootFileUefi": "uefi.ipxe",
                      "BootFileIpxe": "chain.ipxe", "BootFile": "every.ipxe"},
        ["chain.ipxe"], "next.ipxe", [(16, None), (7, "iPXE")],
        settings={"HttpPort": HTTP_PORT}, chains={"chain.ipxe": "next.ipxe"},
        http_requests=["ipxe.efi", "next.ipxe"]),
}

# The same firmware beside another server that gives the addresses
# (other_server.py): the proxy mode tells the boot files alone.
PROXY_CASES = {name: CASES[name]._replace(settings={"ProxyDhcp": 1})
               for name in ("bios_ipxe_file", "uefi_chain")}


class EachCase:
    """The cases as test methods, for a suite whose boot(name) starts the
    server its own way and boots the case."""

    def test_ipxe_rom_on_seabios_runs_boot_file_ipxe(self):
        self.boot("bios_ipxe_file")

    def test_ipxe_rom_on_seabios_runs_boot_file_bios_when_boot_file_ipxe_is_empty(self):
        self.boot("bios_no_ipxe_file")

    def test_ovmf_pxe_fetches_boot_file_uefi_whose_ipxe_efi_runs_boot_file_ipxe(self):
        self.boot("uefi_chain")

    def test_ipxe_script_fetches_its_next_stage_over_http_port(self):
        self.boot("bios_http_chain")

    def test_ovmf_http_boot_fetches_http_boot_file(self):
        self.boot("uefi_http_boot")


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


def chain_script(name):
    """A script that has iPXE fetch and run `name` over HTTP from the
    server it was given."""
    return "#!ipxe\nchain http://${next-server}:%d/%s\n" % (HTTP_PORT, name)


def plant(case, root):
    """Fills the TFTP root `root` with the case's files; returns the token
    of each script that echoes one, by its name."""
    os.makedirs(root, exist_ok=True)
    tokens = {}
    for name in set(case.files.values()) | set(case.chains.values()):
        if name == os.path.basename(IPXE_EFI):
            shutil.copy(IPXE_EFI, root)
        elif name in case.chains:
            with open(os.path.join(root, name), "w") as f:
                f.write(chain_script(case.chains[name]))
        else:
            tokens[name], _ = ipxe_vm.plant_script(root, name)
    return tokens


def ini_settings(case):
    """The case's settings other than BootFile, as an ini file's values."""
    values = {setting: name for setting, name in case.files.items() if setting != "BootFile"}
    values.update(case.settings)
    return values


def start_machine(case, lab, host, uplink, mac):
    if case.firmware == "bios":
        return ipxe_vm.BootingMachine(lab, host, uplink, mac)
    return uefi_vm.UefiMachine(lab, host, uplink, mac, pxe=case.firmware == "uefi")


# The screen line of any script that plant() writes: groups its token, the
# address, the server.
ANY_SCRIPT = ipxe_vm.marker("([0-9a-f]{8})")
TFTP_REQUESTED = re.compile(r'^TFTP (?:sending "(.*?)" to |request from \S+ for "(.*?)" refused)')
# A HEAD's line begins "HTTP sent the head of".
HTTP_REQUESTED = re.compile(r'^HTTP (?:sent "(.*?)" to |request from \S+ for "(.*?)" refused)')


def asked_for(regex, lines):
    """The files that the log `lines` show asked for, in order."""
    return [m.group(1) or m.group(2) for m in map(regex.search, lines) if m]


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
    last = ('HTTP sent "%s"' % case.http_requests[-1] if case.http_requests
            else 'TFTP sent "%s"' % case.requests[-1])
    lines = wait_for_log(log_lines, last)
    test.assertEqual((asked_for(TFTP_REQUESTED, lines), asked_for(HTTP_REQUESTED, lines)),
                     (case.requests, case.http_requests), "\n".join(lines))
    test.assertEqual(discovering_clients(sniffer, machine.mac), case.clients)
    return address
