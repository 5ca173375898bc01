"""Loads the system-call filters of a unit, as systemd would, and execs a
program under them:

    python3 unit_seccomp.py SPEC.json PROGRAM [ARGUMENT]...

SPEC (unit_sandbox.py writes it) gives the umask, the system calls
allowed (null: all) and the error of the others (SystemCallFilter,
SystemCallErrorNumber), and which of the argument checks apply:
RestrictAddressFamilies, MemoryDenyWriteExecute, RestrictNamespaces,
RestrictSUIDSGID, LockPersonality. The filters admit the native
architecture alone (SystemCallArchitectures=native), and a call of
another kills the process. Needs python3-seccomp (libseccomp).
"""

import errno
import json
import os
import socket
import stat
import sys

import seccomp

NAMESPACE_FLAGS = (0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000,
                   0x40000000, 0x00000080)  # NS, CGROUP, UTS, IPC, USER, PID, NET, TIME
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
# socket()'s families go up to AF_MAX (46 on Linux 6).
FAMILY_LIMIT = 46


def masked(argument, bits):
    return seccomp.Arg(argument, seccomp.MASKED_EQ, bits, bits)


def allow_list(spec):
    """SystemCallFilter: the calls allowed; every other one fails with the
    unit's error."""
    refused = seccomp.ERRNO(getattr(errno, spec["error"]))
    allowed = seccomp.SyscallFilter(defaction=refused)
    for name in spec["allow"]:
        try:
            allowed.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError):
            pass  # a call of another architecture, such as arm_fadvise64_64
    return allowed


def argument_checks(spec):
    """The checks of the other properties, on a filter that allows what
    they do not refuse."""
    checks = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    eperm = seccomp.ERRNO(errno.EPERM)
    if spec["families"] is not None:
        allowed = {getattr(socket, name) for name in spec["families"]}
        for family in range(FAMILY_LIMIT):
            if family not in allowed:
                checks.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                                seccomp.Arg(0, seccomp.EQ, family))
    if spec["memory_deny_write_execute"]:
        checks.add_rule(eperm, "mmap", masked(2, PROT_WRITE | PROT_EXEC))
        checks.add_rule(eperm, "mprotect", masked(2, PROT_EXEC))
        checks.add_rule(eperm, "pkey_mprotect", masked(2, PROT_EXEC))
        checks.add_rule(eperm, "shmat", masked(2, SHM_EXEC))
    if spec["restrict_namespaces"]:
        for flag in NAMESPACE_FLAGS:
            checks.add_rule(eperm, "clone", masked(0, flag))
            checks.add_rule(eperm, "unshare", masked(0, flag))
        checks.add_rule(eperm, "setns")
        # Its flags lie in memory, out of a filter's reach: the C library
        # falls back to clone.
        checks.add_rule(seccomp.ERRNO(errno.ENOSYS), "clone3")
    if spec["restrict_suid_sgid"]:
        for bit in (stat.S_ISUID, stat.S_ISGID):
            checks.add_rule(eperm, "chmod", masked(1, bit))
            checks.add_rule(eperm, "fchmod", masked(1, bit))
            checks.add_rule(eperm, "fchmodat", masked(2, bit))
            checks.add_rule(eperm, "creat", masked(1, bit))
            checks.add_rule(eperm, "open", masked(1, os.O_CREAT), masked(2, bit))
            checks.add_rule(eperm, "openat", masked(2, os.O_CREAT), masked(3, bit))
    if spec["lock_personality"]:
        # Any personality but the default, PER_LINUX (0). libseccomp takes
        # one test of an argument per rule, so the query (0xffffffff),
        # which systemd lets through, is refused too.
        for bit in range(32):
            checks.add_rule(eperm, "personality", masked(0, 1 << bit))
    return checks


def main():
    with open(sys.argv[1]) as f:
        spec = json.load(f)
    os.umask(int(spec["umask"], 8))
    # The allow-list last: it refuses seccomp() itself.
    argument_checks(spec).load()
    if spec["allow"] is not None:
        allow_list(spec).load()
    os.execv(sys.argv[2], sys.argv[2:])


if __name__ == "__main__":
    main()
