"""The systemd unit that cmake --install writes, as systemd's own tools
judge it, and its host serving a real client under its restrictions.

- systemd-analyze security --offline=true rates the installed unit 2.0 or
  lower (0 is best, 10 worst).
- The installed host runs under every restriction of the unit, applied by
  unit_sandbox.py by the kernel's means that systemd uses (so that no
  systemd needs to run as process 1, as in a container), in a network
  namespace of the lab, with the unit's ExecStart, its settings file and
  state folder put where the test has them. busybox udhcpc takes
  a lease from it; the host's process shows the unit's user, capabilities
  and filters; the lease file is the unit user's alone (UMask=0077). A
  probe in the same sandbox shows that the restrictions hold.

PELMORA_BUILD_DIR names the configured build. Needs root, bwrap, setpriv,
busybox, systemd-analyze and python3-seccomp; else it prints "NETLAB
UNAVAILABLE" and is skipped.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))

import netlab  # noqa: E402
import unit_sandbox  # noqa: E402
from labcase import Udhcpc  # noqa: E402

BUILD = os.environ.get("PELMORA_BUILD_DIR", "")
UNIT = "usr/lib/systemd/system/pelmora.service"
HIGHEST_RATING = 2.0
# CAP_NET_BIND_SERVICE (10) and CAP_NET_RAW (13).
UNIT_CAPABILITIES = 1 << 10 | 1 << 13


def unavailable():
    for program in ("bwrap", "setpriv", "busybox", "systemd-analyze"):
        if shutil.which(program) is None:
            return "%s is not installed" % program
    if subprocess.run(["/usr/bin/python3", "-c", "import seccomp"],
                      capture_output=True).returncode != 0:
        return "python3-seccomp is not installed"
    return netlab.available()


def setUpModule():
    reason = unavailable()
    if reason:
        print("NETLAB UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


def visible_folder():
    """Where the test's files stay in the host's sight: the build folder,
    unless it lies in /tmp, /home or /root, which the unit hides."""
    build = os.path.realpath(BUILD)
    hidden = ("/tmp/", "/var/tmp/", "/home/", "/root/")
    return "/run" if (build + "/").startswith(hidden) else build


def status_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


# What the probe tries in the sandbox, and what each must meet.
PROBE = r"""
import ctypes, errno, mmap, os, socket
def outcome(attempt):
    try:
        attempt()
        return "allowed"
    except OSError as e:
        return errno.errorcode[e.errno]
print("packet socket", outcome(lambda: socket.socket(socket.AF_PACKET, socket.SOCK_RAW)))
print("inet6 socket", outcome(lambda: socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)))
print("netlink socket", outcome(lambda: socket.socket(socket.AF_NETLINK, socket.SOCK_RAW)))
print("writable code", outcome(lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_EXEC)))
def unshare_network():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "unshare")
print("namespace", outcome(unshare_network))
print("write /etc", outcome(lambda: open("/etc/pelmora-probe", "w")))
print("process 1", "seen" if os.path.exists("/proc/1") else "hidden")
print("tmp", sorted(os.listdir("/tmp")))
print("umask", oct(os.umask(0)))
"""
PROBED = {"packet socket": "EAFNOSUPPORT", "inet6 socket": "EAFNOSUPPORT",
          "netlink socket": "allowed", "writable code": "EPERM", "namespace": "EPERM",
          "write /etc": "EROFS", "process 1": "hidden", "tmp": "[]", "umask": "0o77"}


class UnitTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.assertTrue(BUILD, "PELMORA_BUILD_DIR is not set")
        self.folder = tempfile.mkdtemp(prefix="pelmora-unit-", dir=visible_folder())
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o755)
        self.destdir = os.path.join(self.folder, "installed")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True,
                       env=dict(os.environ, DESTDIR=self.destdir), stdout=subprocess.DEVNULL)
        self.unit_path = os.path.join(self.destdir, UNIT)
        self.state = os.path.join(self.folder, "state")
        os.makedirs(self.state)

    def test_systemd_analyze_rates_the_unit_2_or_lower(self):
        result = subprocess.run(["systemd-analyze", "security", "--offline=true",
                                 self.unit_path], capture_output=True, text=True)
        rating = re.search(r"Overall exposure level for pelmora\.service: (\d+\.\d+)",
                           result.stdout)
        self.assertIsNotNone(rating, result.stdout + result.stderr)
        self.assertLessEqual(float(rating.group(1)), HIGHEST_RATING, result.stdout)

    def sandboxed(self, argv):
        """argv under the unit's restrictions, with the state folder."""
        service = unit_sandbox.read_unit(self.unit_path)["Service"]
        return unit_sandbox.sandboxed(service, argv, self.folder, self.state)

    def unit_command(self, ini):
        """The unit's ExecStart, its paths put where the test has them."""
        service = unit_sandbox.read_unit(self.unit_path)["Service"]
        program, *args = service["ExecStart"][0].split()
        self.assertEqual(program, "/usr/bin/pelmora")
        given = {"/etc/pelmora/pelmora.ini": ini,
                 "/var/lib/pelmora/leases.csv": os.path.join(self.state, "leases.csv")}
        return [os.path.join(self.destdir, program.lstrip("/")),
                *(given.get(arg, arg) for arg in args)]

    def test_the_units_host_serves_a_client_under_its_restrictions(self):
        lab = netlab.Lab(prefix="unit")
        self.addCleanup(lab.close)
        server, client = lab.host("server"), lab.host("client")
        _, c_if = lab.link(server, client, "10.50.0.1/24")
        ini = os.path.join(self.folder, "pelmora.ini")
        with open(ini, "w") as f:
            f.write("[DHCP]\nIP_Pool=10.50.0.100\nPoolSize=20\nMask=255.255.255.0\n"
                    "Gateway=10.50.0.1\nDNS=10.50.0.1\nLease (minutes)=60\n")
        argv = self.sandboxed(self.unit_command(ini))
        host = server.start(argv, name="pelmora",
                            env={"PELMORA_STORE": os.path.join(self.folder, "store.ini")})
        host.wait_for(r"^Starting DHCP thread$", timeout=15)

        lease = Udhcpc(lab, client, c_if, extra=["-x", "hostname:sandboxed"]).bound(30)
        self.assertEqual((lease["ip"], lease["router"], lease["serverid"]),
                         ("10.50.0.100", "10.50.0.1", "10.50.0.1"))

        pid = self.host_pid(server)
        status = status_of(pid)
        self.assertEqual(status["Uid"].split()[0], str(unit_sandbox.DYNAMIC_USER))
        self.assertEqual((status["NoNewPrivs"], status["Seccomp"], status["Seccomp_filters"]),
                         ("1", "2", "2"))
        for capabilities in ("CapEff", "CapBnd", "CapAmb"):
            self.assertEqual(int(status[capabilities], 16), UNIT_CAPABILITIES, capabilities)
        self.assertEqual(host.lines("stderr"), [], "alerts")
        # To the host alone: bwrap, its parent, ends with its status.
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(host.wait(10), 0, host.tail())
        self.assertEqual(host.lines()[-1], "Pelmora stopped (SIGTERM)")

        leases = os.path.join(self.state, "leases.csv")
        self.assertEqual(os.stat(leases).st_mode & 0o777, 0o600)
        with open(leases) as f:
            self.assertRegex(f.read(), r"\n10\.50\.0\.100,[0-9a-f:]+,.*,sandboxed,0,")

    def test_a_probe_in_the_same_sandbox_meets_the_restrictions(self):
        probe = subprocess.run(self.sandboxed(["/usr/bin/python3", "-c", PROBE]),
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        found = dict(line.split(" ", 1) if line.startswith(("tmp", "umask")) else
                     line.rsplit(" ", 1) for line in probe.stdout.splitlines())
        self.assertEqual(found, PROBED)

    def host_pid(self, server):
        """The console host among the namespace's processes (below bwrap)."""
        program = os.path.join(self.destdir, "usr/bin/pelmora")
        pids = subprocess.run(["ip", "netns", "pids", server.ns], capture_output=True,
                              text=True, check=True).stdout.split()
        for pid in pids:
            try:
                if os.readlink("/proc/%s/exe" % pid) == program:
                    return int(pid)
            except OSError:
                pass
        self.fail("no process runs %s" % program)


if __name__ == "__main__":
    unittest.main()
