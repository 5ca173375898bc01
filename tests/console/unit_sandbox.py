"""The systemd unit as the tests read it, and its restrictions applied to
a program where no systemd runs as process 1 to apply them (a container).

Each property of the unit's [Service] section is applied by the kernel's
own means, as systemd applies it, or named in NO_RESTRICTION; a property
that is neither is an error, so that a new one in the unit must be taken
up here.

- bubblewrap (bwrap) makes the mount and host-name namespaces: / read-only
  (ProtectSystem=strict, which also makes /sys, the control groups and
  /proc/sys read-only: ProtectKernelTunables, ProtectControlGroups), empty
  /home, /root, /tmp and /var/tmp, a /dev of the pseudo devices alone, the
  state folder writable, a host name of its own; its /proc is mounted
  again with hidepid=invisible (ProtectProc), before the capability to
  mount is dropped;
- setpriv gives the program a user of systemd's dynamic range, the unit's
  capabilities as its only ones, and no new privileges;
- unit_seccomp.py loads the system-call filters (python3-seccomp) and the
  umask, then execs the program.
"""

import functools
import json
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
# The first user of systemd's range for DynamicUser=.
DYNAMIC_USER = 61184

# Properties that restrict nothing: how the service is run and restarted.
NO_RESTRICTION = {"Type", "ExecStart", "Restart", "RestartSec"}


def read_unit(path):
    """{section: {name: [values, in order]}}: a name may come more than once
    (SystemCallFilter), which configparser refuses."""
    unit, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = unit.setdefault(line.strip("[]"), {})
            else:
                name, _, value = line.partition("=")
                section.setdefault(name.strip(), []).append(value.strip())
    return unit


def last(service, name):
    return service[name][-1] if name in service else None


@functools.lru_cache(maxsize=None)
def system_calls(group):
    """The system calls of a group of systemd's (@system-service), as
    systemd-analyze lists them, the groups in it resolved."""
    out = subprocess.run(["systemd-analyze", "syscall-filter", group],
                         capture_output=True, text=True, check=True).stdout
    calls = set()
    for line in out.splitlines()[1:]:
        line = line.strip()
        if line and not line.startswith("#"):
            calls |= system_calls(line) if line.startswith("@") else {line}
    return frozenset(calls)


def allowed_calls(filters):
    """SystemCallFilter= lines in order: the first an allow-list, each line
    with ~ takes calls out of it. None without any line: every call."""
    if not filters:
        return None
    allowed = set()
    for value in filters:
        refused = value.startswith("~")
        names = value.lstrip("~").split()
        calls = set().union(*(system_calls(n) if n.startswith("@") else {n} for n in names))
        allowed = allowed - calls if refused else allowed | calls
    return sorted(allowed)


# Properties whose calls the allow-list must refuse, as the sandbox applies
# them by it alone.
REFUSED_BY_THE_ALLOW_LIST = {"RestrictRealtime": ("sched_setscheduler", "sched_setattr"),
                             "ProtectClock": ("clock_settime", "settimeofday", "adjtimex"),
                             "ProtectKernelLogs": ("syslog",),
                             "ProtectHostname": ("sethostname", "setdomainname")}


def seccomp_spec(service):
    """What unit_seccomp.py loads."""
    if last(service, "SystemCallArchitectures") != "native":
        raise ValueError("unit_seccomp.py filters the native architecture alone")
    allowed = allowed_calls(service.get("SystemCallFilter", []))
    for name, calls in REFUSED_BY_THE_ALLOW_LIST.items():
        if last(service, name) == "yes" and (allowed is None or set(calls) & set(allowed)):
            raise ValueError("%s: the allow-list lets %s through" % (name, ", ".join(calls)))
    families = last(service, "RestrictAddressFamilies")
    return {"umask": last(service, "UMask") or "0022",
            "allow": allowed,
            "error": last(service, "SystemCallErrorNumber"),
            "families": families.split() if families else None,
            "memory_deny_write_execute": last(service, "MemoryDenyWriteExecute") == "yes",
            "restrict_namespaces": last(service, "RestrictNamespaces") == "yes",
            "restrict_suid_sgid": last(service, "RestrictSUIDSGID") == "yes",
            "lock_personality": last(service, "LockPersonality") == "yes"}


# The properties each part of the sandbox applies.
MOUNTS = {"ProtectSystem", "ProtectHome", "PrivateTmp", "PrivateDevices", "PrivateMounts",
          "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs",
          "ProtectControlGroups", "ProtectClock", "ProtectHostname", "ProtectProc",
          "StateDirectory"}
USER = {"DynamicUser", "AmbientCapabilities", "CapabilityBoundingSet", "NoNewPrivileges"}
FILTERS = {"SystemCallFilter", "SystemCallArchitectures", "SystemCallErrorNumber",
           "RestrictAddressFamilies", "MemoryDenyWriteExecute", "RestrictNamespaces",
           "RestrictSUIDSGID", "LockPersonality", "RestrictRealtime", "UMask"}


def unapplied_properties(service):
    """The unit's properties that the sandbox knows nothing of."""
    known = MOUNTS | USER | FILTERS | NO_RESTRICTION
    return sorted(set(service) - known)


def mount_options(service, state):
    """bwrap's arguments. ProtectClock and ProtectKernelLogs need no mount
    of their own: /dev holds neither the clock nor the kernel's log, and
    their calls are outside @system-service; ProtectKernelModules hides the
    modules as systemd does."""
    if last(service, "ProtectSystem") != "strict":
        raise ValueError("the sandbox makes ProtectSystem=strict only")
    options = ["--ro-bind", "/", "/", "--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys",
               "--dev", "/dev", "--unshare-ipc"]
    if last(service, "ProtectHome") == "yes":
        options += ["--tmpfs", "/home", "--tmpfs", "/root"]
    if last(service, "PrivateTmp") == "yes":
        options += ["--tmpfs", "/tmp", "--tmpfs", "/var/tmp"]
    if last(service, "ProtectKernelModules") == "yes" and os.path.isdir("/usr/lib/modules"):
        options += ["--tmpfs", "/usr/lib/modules"]
    if last(service, "ProtectHostname") == "yes":
        options.append("--unshare-uts")
    if last(service, "StateDirectory"):
        options += ["--bind", state, state]
    return options


def user_options(service):
    """setpriv's arguments."""
    if last(service, "DynamicUser") != "yes":
        raise ValueError("the sandbox takes DynamicUser=yes only")

    def caps(name):
        return "-all" + "".join(",+" + cap[len("CAP_"):].lower()
                                for cap in (last(service, name) or "").split())

    options = ["--reuid=%d" % DYNAMIC_USER, "--regid=%d" % DYNAMIC_USER, "--clear-groups",
               "--inh-caps=" + caps("AmbientCapabilities"),
               "--ambient-caps=" + caps("AmbientCapabilities"),
               "--bounding-set=" + caps("CapabilityBoundingSet")]
    if last(service, "NoNewPrivileges") == "yes":
        options.append("--no-new-privs")
    return options


def sandboxed(service, argv, folder, state):
    """The command that runs argv under the unit's restrictions. folder (out
    of /tmp, /home and /root, which the sandbox hides) takes the filters'
    description; state is the state folder, made the unit user's own, as
    StateDirectory= makes it. Raises ValueError for a property that the
    sandbox cannot apply."""
    unknown = unapplied_properties(service)
    if unknown:
        raise ValueError("the sandbox does not apply %s" % ", ".join(unknown))
    os.chown(state, DYNAMIC_USER, DYNAMIC_USER)
    spec_path = os.path.join(folder, "seccomp.json")
    with open(spec_path, "w") as f:
        json.dump(seccomp_spec(service), f)
    # The sandbox hides /root, where the source tree may lie.
    loader = shutil.copy(os.path.join(HERE, "unit_seccomp.py"), folder)
    # bwrap, run by root, hands on the capabilities that setpriv needs to
    # become the unit's user with the unit's capabilities, and the one to
    # mount /proc again.
    remount = []
    bwrap_caps = ["CAP_SETUID", "CAP_SETGID", "CAP_SETPCAP",
                  *last(service, "AmbientCapabilities").split()]
    protect_proc = last(service, "ProtectProc")
    if protect_proc:
        remount = ["sh", "-ec", 'mount -o remount,hidepid="$0" /proc; exec "$@"', protect_proc]
        bwrap_caps.append("CAP_SYS_ADMIN")
    return ["bwrap", *mount_options(service, state),
            *(option for cap in bwrap_caps for option in ("--cap-add", cap)), "--",
            *remount, "setpriv", *user_options(service), "--",
            "/usr/bin/python3", loader, spec_path, *argv]
