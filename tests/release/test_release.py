"""The release files of scripts/release, unpacked into fresh folders and run
against a real client (busybox udhcpc) in network namespaces.

The test network is the one the example pelmora.ini is written for: the
server at 192.168.1.1/24, so that the example's addresses serve as they
are and the lease shows that each of its numbers means the address of its
comment.

- LinuxTarballTest: the console host from the tarball, which needs only
  the C library (ldd), run as its unit
  runs it (ExecStart's options, an unprivileged user, the unit's
  capabilities and no new privileges) with --ini naming a copy of the
  example elsewhere, its domain changed so that the lease tells which file
  was read. Needs root; else "NETLAB UNAVAILABLE".
- WindowsZipTest: pelmora.exe from the zip under Wine and Xvfb in the
  server's namespace, with the zip's pelmora.ini beside it unchanged. Needs
  root, Wine and Xvfb; else "GUI UNAVAILABLE".

PELMORA_DIST names the folder that scripts/release wrote, PELMORA_VERSION
the version of the build.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, "..", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "console"))

import netlab  # noqa: E402
from labcase import Udhcpc  # noqa: E402
from unit_sandbox import read_unit  # noqa: E402

DIST = os.environ.get("PELMORA_DIST", "")
VERSION = os.environ.get("PELMORA_VERSION", "")
LINUX_NAME = "pelmora-%s-linux-x86_64" % VERSION
WINDOWS_NAME = "pelmora-%s-windows-x64" % VERSION
NOBODY = 65534

SERVER_CIDR = "192.168.1.1/24"
# What the example pelmora.ini gives the first client.
EXAMPLE_LEASE = {"ip": "192.168.1.100", "subnet": "255.255.255.0", "router": "192.168.1.1",
                 "dns": "192.168.1.1", "serverid": "192.168.1.1", "lease": "86400",
                 "domain": ""}


def skip_unless(marker, reason):
    if reason:
        print("%s: %s" % (marker, reason), file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


def check_release_file(case, path):
    case.assertTrue(VERSION, "PELMORA_VERSION is not set")
    case.assertTrue(os.path.exists(path), "%s is missing (scripts/release)" % path)


class ReleaseCase(unittest.TestCase):
    maxDiff = None
    MARKER = "NETLAB UNAVAILABLE"

    def setUp(self):
        self.lab = netlab.Lab(prefix="rel")
        self.addCleanup(self.lab.close)
        # An unprivileged server must reach its files.
        os.chmod(self.lab.directory, 0o755)
        self.server = self.lab.host("server")
        client = self.lab.host("client")
        self.s_if, self.c_if = self.lab.link(self.server, client, SERVER_CIDR)
        self.client = client

    def take_lease(self, timeout):
        event = Udhcpc(self.lab, self.client, self.c_if).bound(timeout=timeout)
        return {key: event[key] for key in EXAMPLE_LEASE}


class LinuxTarballTest(ReleaseCase):

    @classmethod
    def setUpClass(cls):
        skip_unless(cls.MARKER, netlab.available() or
                    (None if shutil.which("busybox") and shutil.which("setpriv")
                     else "busybox or setpriv is missing"))

    def unpack(self):
        archive = os.path.join(DIST, LINUX_NAME + ".tar.gz")
        check_release_file(self, archive)
        with tarfile.open(archive) as tar:
            self.assertEqual(sorted(tar.getnames()),
                             [LINUX_NAME] + ["%s/%s" % (LINUX_NAME, name) for name in (
                                 "LICENSE", "LICENSE-cpp-httplib", "README.md", "pelmora",
                                 "pelmora.8", "pelmora.ini", "pelmora.service")])
        folder = self.lab.path("unpacked")
        os.makedirs(folder)
        subprocess.run(["tar", "-xzf", archive, "-C", folder], check=True)
        return os.path.join(folder, LINUX_NAME)

    def test_console_host_needs_only_the_c_library(self):
        # libstdc++ and libgcc are linked in: of the system it needs the C
        # library alone (and the loader, and the kernel's vDSO).
        program = os.path.join(self.unpack(), "pelmora")
        ldd = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
        needed = sorted(re.split(r"[ \t=]", line.strip())[0]
                        for line in ldd.stdout.splitlines() if line.strip())
        self.assertEqual(needed, ["/lib64/ld-linux-x86-64.so.2", "libc.so.6", "linux-vdso.so.1"],
                         ldd.stdout)

    def unit_argv(self, unit_path, program, ini, state):
        """The unit's command with the program, the settings file and the
        state folder put where this test has them, behind setpriv doing what
        the unit has systemd do: another user, the unit's capabilities, no
        new privileges."""
        service = {name: values[-1] for name, values in read_unit(unit_path)["Service"].items()}
        command = shlex.split(service["ExecStart"])
        self.assertEqual(command, ["/usr/local/bin/pelmora", "--ini", "/etc/pelmora/pelmora.ini",
                                   "--lease-file", "/var/lib/pelmora/leases.csv"])
        self.assertTrue(service.get("DynamicUser") == "yes" or
                        service.get("User") not in (None, "root"))

        def caps(key):
            return ",".join("+" + name[len("CAP_"):].lower() for name in service[key].split())

        setpriv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                   "--inh-caps=" + caps("AmbientCapabilities"),
                   "--ambient-caps=" + caps("AmbientCapabilities"),
                   "--bounding-set=-all," + caps("CapabilityBoundingSet")]
        if service.get("NoNewPrivileges") == "yes":
            setpriv.append("--no-new-privs")
        return setpriv + ["--", program, command[1], ini, command[3],
                          os.path.join(state, "leases.csv")]

    def test_console_host_runs_as_its_unit_runs_it_and_a_client_takes_a_lease(self):
        folder = self.unpack()
        # The settings elsewhere, as in /etc/pelmora; the copy of the example
        # beside the program has no domain.
        conf = self.lab.path("etc-pelmora")
        os.makedirs(conf)
        ini = os.path.join(conf, "pelmora.ini")
        with open(os.path.join(folder, "pelmora.ini")) as f:
            text = f.read()
        self.assertIn("\nDomainName=\n", text)
        with open(ini, "w") as f:
            f.write(text.replace("\nDomainName=\n", "\nDomainName=release.lab.test\n"))
        # The state folder, the unit user's own (StateDirectory=).
        state = self.lab.path("var-lib-pelmora")
        os.makedirs(state)
        os.chown(state, NOBODY, NOBODY)
        argv = self.unit_argv(os.path.join(folder, "pelmora.service"),
                              os.path.join(folder, "pelmora"), ini, state)
        proc = self.server.start(argv, name="pelmora",
                                 env={"PELMORA_STORE": self.lab.path("no-store.ini")})
        proc.wait_for(r"^Starting DHCP thread$", timeout=15)
        lease = self.take_lease(timeout=30)
        self.assertEqual(lease, dict(EXAMPLE_LEASE, domain="release.lab.test"))
        self.assertTrue(proc.running(), proc.tail())
        self.assertEqual(proc.lines("stderr"), [], "alerts")
        self.assertEqual(proc.stop(), 0, proc.tail())
        with open(os.path.join(state, "leases.csv")) as f:
            self.assertIn("\n%s," % lease["ip"], f.read(), "the lease, in the state folder")


class WindowsZipTest(ReleaseCase):
    MARKER = "GUI UNAVAILABLE"

    @classmethod
    def setUpClass(cls):
        reason = netlab.available()
        for program in ("wine", "wineserver", "Xvfb", "busybox"):
            if not reason and shutil.which(program) is None:
                reason = "%s is not installed" % program
        skip_unless(cls.MARKER, reason)
        import guilab
        cls.guilab = guilab
        cls.prefix = guilab.Prefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def unpack(self):
        archive = os.path.join(DIST, WINDOWS_NAME + ".zip")
        check_release_file(self, archive)
        folder = self.lab.path("unpacked")
        os.makedirs(folder)
        subprocess.run(["unzip", "-q", archive, "-d", folder], check=True)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["LICENSE", "LICENSE-cpp-httplib", "README.txt", "pelmora.exe",
                          "pelmora.ini"])
        for name in ("README.txt", "pelmora.ini"):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            self.assertTrue(data.endswith(b"\r\n"), name)
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), name + ": a bare LF")
        return folder

    def test_pelmora_exe_under_wine_serves_the_example_ini_to_a_client(self):
        folder = self.unpack()
        # Wine sends a broadcast reply by the routing table.
        self.server.add_default_route(self.s_if)
        desk = self.guilab.Desk(self.lab, self.server, self.prefix)
        self.addCleanup(desk.stop)
        proc = desk.start([os.path.join(folder, "pelmora.exe")], name="pelmora", cwd=folder)
        lease = self.take_lease(timeout=90)
        self.assertEqual(lease, EXAMPLE_LEASE)
        self.assertTrue(proc.running(), proc.tail())


if __name__ == "__main__":
    unittest.main()
