"""cmake --install of a build into a DESTDIR: the files and where they go
(the manual page among them), the systemd unit (its command, its user and
capabilities, and what systemd-analyze verify says of it), and the example
pelmora.ini, whose
every address must be the one that its comment gives in dotted form.

PELMORA_BUILD_DIR names the configured build, PELMORA_VERSION its version.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from unit_sandbox import read_unit

BUILD = os.environ.get("PELMORA_BUILD_DIR", "")
VERSION = os.environ.get("PELMORA_VERSION", "")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLE_INI = os.path.join(SOURCE, "packaging", "pelmora.ini")
UNIT_CAPABILITIES = {"CAP_NET_BIND_SERVICE", "CAP_NET_RAW"}


def install(destdir, prefix):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   env=dict(os.environ, DESTDIR=destdir), stdout=subprocess.DEVNULL)


class InstallTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.assertTrue(BUILD and VERSION, "PELMORA_BUILD_DIR and PELMORA_VERSION are needed")
        self.destdir = tempfile.mkdtemp(prefix="pelmora-install-")
        self.addCleanup(shutil.rmtree, self.destdir, True)

    def path(self, *parts):
        return os.path.join(self.destdir, *parts)

    def test_program_unit_and_documents_go_below_the_prefix(self):
        install(self.destdir, "/usr")
        program = self.path("usr/bin/pelmora")
        self.assertTrue(os.access(program, os.X_OK), program)
        out = subprocess.run([program, "--version"], capture_output=True, text=True)
        self.assertEqual(out.stdout, "pelmora %s\n" % VERSION)
        doc = self.path("usr/share/doc/pelmora")
        self.assertEqual(sorted(os.listdir(doc)), ["LICENSE", "LICENSE-cpp-httplib", "README.md",
                                                   "pelmora.ini"])
        with open(os.path.join(doc, "pelmora.ini")) as a, open(EXAMPLE_INI) as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(os.listdir(self.path("usr/lib/systemd/system")), ["pelmora.service"])
        with open(self.path("usr/share/man/man8/pelmora.8")) as a, \
                open(os.path.join(BUILD, "packaging", "pelmora.8")) as b:
            self.assertEqual(a.read(), b.read())
        # Nothing goes into /etc: the settings in use are the operator's.
        self.assertEqual(sorted(os.listdir(self.destdir)), ["usr"])

    def test_unit_runs_the_program_of_its_prefix_unprivileged_with_two_capabilities(self):
        for prefix in ("/usr", "/opt/pelmora"):
            with self.subTest(prefix=prefix):
                destdir = self.path(prefix.strip("/").replace("/", "-"))
                install(destdir, prefix)
                unit = read_unit(os.path.join(destdir, prefix.lstrip("/"),
                                              "lib/systemd/system/pelmora.service"))
                service = {name: values[-1] for name, values in unit["Service"].items()}
                self.assertEqual(service["ExecStart"],
                                 prefix + "/bin/pelmora --ini /etc/pelmora/pelmora.ini "
                                 "--lease-file /var/lib/pelmora/leases.csv")
                self.assertEqual(service.get("DynamicUser"), "yes")
                self.assertNotIn("User", service)
                self.assertEqual(set(service["AmbientCapabilities"].split()), UNIT_CAPABILITIES)
                self.assertEqual(set(service["CapabilityBoundingSet"].split()),
                                 UNIT_CAPABILITIES)
                # What the host needs, however hardened: its addresses and
                # interfaces over netlink, and its state folder.
                self.assertEqual(set(service["RestrictAddressFamilies"].split()),
                                 {"AF_INET", "AF_NETLINK"})
                self.assertEqual(service["StateDirectory"], "pelmora")
                self.assertEqual(unit["Install"]["WantedBy"], ["multi-user.target"])

    def test_systemd_analyze_verify_finds_nothing_to_say(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        install(self.destdir, "/usr")
        with open(self.path("usr/lib/systemd/system/pelmora.service")) as f:
            text = f.read()
        # verify wants the program where ExecStart names it.
        program = self.path("usr/bin/pelmora")
        checked = self.path("pelmora.service")
        with open(checked, "w") as f:
            f.write(text.replace("ExecStart=/usr/bin/pelmora ", "ExecStart=%s " % program))
        result = subprocess.run(["systemd-analyze", "verify", checked],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_example_ini_writes_its_addresses_dotted(self):
        with open(EXAMPLE_INI) as f:
            lines = f.read().splitlines()
        values = dict(line.partition("=")[::2] for line in lines
                      if "=" in line and not line.startswith(";"))
        for name in ("IP_Pool", "Mask", "Gateway", "DNS"):
            self.assertRegex(values.get(name, ""), r"^\d+\.\d+\.\d+\.\d+$", name)
        # Its comments hold no values, which an older Pelmora read as values.
        for line in lines:
            if line.startswith(";"):
                self.assertNotIn("=", line)

if __name__ == "__main__":
    unittest.main()
