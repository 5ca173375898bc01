"""The console host's command line, run as a process: what each option
prints, its exit status, and that only a line that asks for the service
opens a socket (--check reads the host's addresses over netlink, and
binds no port).

Every run is traced (strace, the socket and bind calls of every thread) in
an empty network namespace of its own (unshare -rn), so that a line that
wrongly starts the service binds nothing but a port of that namespace. A
run that does not end within ten seconds counts as serving. A control run
with --ini shows that the trace does see the service bind port 67. The
runs that must meet a file which they may not read run without
capabilities, and as nobody when the suite runs as root (setpriv, unshare
--map-current-user --net), from a copy of the program in the test's own
folder, since the build tree may lie where nobody cannot reach it (a
clone in root's home folder); where that is refused, their test is
skipped.

PELMORA_BIN names the console host, PELMORA_VERSION the version that
CMake gave it. Without strace, or where unshare -rn is refused, the suite
prints "CONSOLE UNAVAILABLE" and is skipped.
"""

import itertools
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.environ.get("PELMORA_BIN", "")
VERSION = os.environ.get("PELMORA_VERSION", "")
# LeakSanitizer traces the process itself, which it cannot under strace.
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
SOCKET_CALL = re.compile(r"\b(socket|bind)\(")
# The local time in front of each line the service writes, where no journal
# takes its output.
STAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ")


def stamped_lines(case, text):
    """The lines of text without their time stamps; each must have one, of
    a time within a minute of now."""
    lines = []
    for line in text.splitlines():
        match = STAMP.match(line)
        case.assertIsNotNone(match, line)
        stamp = time.mktime(time.strptime(match.group(1), "%Y-%m-%d %H:%M:%S"))
        case.assertLess(abs(stamp - time.time()), 60, line)
        lines.append(line[match.end():])
    return lines


def unavailable():
    if not (BINARY and os.access(BINARY, os.X_OK)):
        return "PELMORA_BIN does not name the built console host"
    if not VERSION:
        return "PELMORA_VERSION is not set"
    for program in ("strace", "unshare"):
        if shutil.which(program) is None:
            return "%s is not installed" % program
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        return "unshare -rn is refused here"
    return None


def setUpModule():
    reason = unavailable()
    if reason:
        print("CONSOLE UNAVAILABLE: %s" % reason, file=sys.stderr, flush=True)
        raise unittest.SkipTest(reason)


# Root drops to this user to meet files that only root may read.
NOBODY = 65534


def unprivileged_namespace():
    """The command that runs a program in an empty network namespace of its
    own as a user without capabilities, who may not read a file that its
    mode refuses (nobody, when the tests run as root): unshare -rn would
    give the capabilities of root over the files of the user mapped."""
    user = []
    if os.geteuid() == 0:
        user = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
    return [*user, "unshare", "--map-current-user", "--net"]


def unprivileged_unavailable():
    """Why unprivileged_namespace cannot be had here, or None."""
    if os.geteuid() == 0 and shutil.which("setpriv") is None:
        return "setpriv is not installed"
    if subprocess.run([*unprivileged_namespace(), "true"],
                      capture_output=True).returncode != 0:
        return "unshare --map-current-user --net is refused here"
    return None


def reachable_copy(directory):
    """The console host copied into directory (which the test has opened
    to every user), for a user who may not reach the build tree."""
    copy = os.path.join(directory, "pelmora")
    if not os.path.exists(copy):
        shutil.copy(BINARY, copy)
        os.chmod(copy, 0o755)
    return copy


class Run:
    """One traced run of the console host with the given arguments."""

    _numbers = itertools.count()

    def __init__(self, directory, args, host_address=None, unprivileged=False):
        """`host_address` (CIDR): the namespace's host gets it on a veth
        interface first, untraced. `unprivileged`: the host runs without
        capabilities (unprivileged_namespace), from a copy in directory."""
        self.trace_path = os.path.join(directory, "trace-%d" % next(self._numbers))
        program = reachable_copy(directory) if unprivileged else BINARY
        traced = ["strace", "-f", "-qq", "-e", "trace=socket,bind",
                  "-o", self.trace_path, program, *args]
        if host_address:
            traced = ["sh", "-ec",
                      "ip link add v0 type veth peer name v1; ip link set v1 up; "
                      "ip link set v0 up; ip addr add %s dev v0; exec \"$@\"" % host_address,
                      "sh", *traced]
        namespace = ["unshare", "-rn"]
        if unprivileged:
            namespace = unprivileged_namespace()
            with open(self.trace_path, "w"):
                pass
            os.chmod(self.trace_path, 0o666)  # strace writes it as that user
        env = dict(ENV, PELMORA_STORE=os.path.join(directory, "store.ini"))
        self.popen = subprocess.Popen(
            [*namespace, *traced],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env, text=True, start_new_session=True)

    def finish(self, timeout=10):
        """(status, stdout, stderr); status None when it was still running
        after `timeout` seconds and had to be stopped."""
        try:
            out, err = self.popen.communicate(timeout=timeout)
            return self.popen.returncode, out, err
        except subprocess.TimeoutExpired:
            os.killpg(self.popen.pid, signal.SIGKILL)
            out, err = self.popen.communicate()
            return None, out, err

    def socket_calls(self):
        try:
            with open(self.trace_path) as f:
                return [line.strip() for line in f if SOCKET_CALL.search(line)]
        except FileNotFoundError:
            return []


class CommandLineTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="pelmora-cli-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def write_ini(self, text):
        path = self.ini_path()
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_help_and_version_print_and_end_without_a_socket(self):
        usage_lines = ("Usage: pelmora [OPTION]...", "  --ini PATH ", "  --check ", "  --leases ",
                       "  --interface NAME ", "  -h, --help ", "  --version ")
        for args, expected_out in ((["--help"], None), (["-h"], None),
                                   (["--version"], "pelmora %s\n" % VERSION),
                                   (["--ini", "/nowhere.ini", "--version"],
                                    "pelmora %s\n" % VERSION)):
            with self.subTest(args=args):
                run = Run(self.directory, args)
                status, out, err = run.finish()
                self.assertEqual(status, 0, err)
                self.assertEqual(err, "")
                if expected_out is None:
                    for line in usage_lines:
                        self.assertIn(line, out)
                    self.assertNotIn("not yet available", out)
                else:
                    self.assertEqual(out, expected_out)
                self.assertEqual(run.socket_calls(), [])

    def test_a_wrong_line_prints_the_usage_to_stderr_and_ends_with_2(self):
        cases = ((["--bogus"], "unknown option '--bogus'"),
                 (["serve"], "unexpected argument 'serve'"),
                 (["--ini"], "--ini needs a PATH"),
                 (["--help", "extra"], "unexpected argument 'extra'"),
                 (["--ini", "a.ini", "--ini", "b.ini"], "--ini given twice"),
                 (["--check", "--check"], "--check given twice"),
                 (["--check", "--interface"], "--interface needs a NAME"),
                 (["--interface", "eth0", "--bogus"], "unknown option '--bogus'"))
        for args, error in cases:
            with self.subTest(args=args):
                run = Run(self.directory, args)
                status, out, err = run.finish()
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("pelmora: %s\n\nUsage: pelmora [OPTION]...\n"
                                               % error), err)
                self.assertEqual(run.socket_calls(), [])

    def test_check_prints_the_settings_and_the_warnings_and_binds_no_port(self):
        # The host is at 10.50.0.1/24, so the good file gives no warning.
        good = ["IP_Pool=10.50.0.100", "PoolSize=50", "Mask=255.255.255.0",
                "DNS=10.50.0.53", "Gateway=10.50.0.254", "Lease (minutes)=1",
                "AddOptionNumber1=66", "AddOptionValue1=0x102",
                "AddOptionNumber2=209", "AddOptionValue2=pxe/$IP$.cfg",
                "02-00-00-00-00-CD=10.50.0.77"]
        shown = ["Pool              10.50.0.100 to 10.50.0.149 (50 addresses)",
                 "Mask              255.255.255.0",
                 "Router            10.50.0.254",
                 "DNS/WINS          10.50.0.53",
                 "Lease time        60 s (option 51; 1 minutes)",
                 "Renewal time      30 s (options 58 and 59, renewal and rebinding)",
                 "Fixed addresses   02:00:00:00:00:CD -> 10.50.0.77",
                 "Extra options     option 66 (slot 1): 4 bytes 02 01 00 00, from \"0x102\"",
                 "                  option 209 (slot 2): text "
                 "\"pxe/$IP$ (the client's address).cfg\""]
        cases = (  # (the good line to replace, its replacement, more arguments,
                   #  status, lines that must be printed)
            (None, None, [], 0,
             shown + ["Interfaces        the interfaces on the pool's subnet, as Interfaces is "
                      "not set: v0 (10.50.0.1/255.255.255.0)", "No warnings."]),
            ("PoolSize", "PoolSize=50\nInterfaces=*", [], 0,
             ["Interfaces        every interface, as Interfaces is *; on the pool's subnet: "
              "v0 (10.50.0.1/255.255.255.0)"]),
            ("IP_Pool", "IP_Pool=10.60.0.100", [], 1,
             ["Interfaces        every interface, as Interfaces is not set and none is on "
              "the pool's subnet"]),
            (None, None, ["--interface", "v0", "--interface=eth9"], 0,
             ["Interfaces        only these, given in place of Interfaces:",
              "                    v0", "                    eth9 (no such interface here yet)"]),
            ("PoolSize", "PoolSzie=50", [], 1,
             ['Warning: unknown name "PoolSzie" in %s, section [DHCP]: it is ignored; '
              "correct its spelling or remove it" % self.ini_path(),
              "Warning: PoolSize is 0: only clients with a fixed address are served; "
              "set PoolSize to the number of addresses to hand out"]),
            ("PoolSize", "PoolSize=0", [], 1,
             ["Pool              none (PoolSize 0: only fixed addresses are served)",
              "Warning: PoolSize is 0: only clients with a fixed address are served; "
              "set PoolSize to the number of addresses to hand out"]),
            # A value that cannot be read is the start's alert, and nothing else.
            ("IP_Pool", "IP_Pool=10.50.0.1OO", [], 1,
             ['Error: IP_Pool "10.50.0.1OO" in %s, section [DHCP] is neither a whole '
              "number nor a dotted address: nothing is served until it is corrected; write "
              "the address dotted, such as 192.168.0.1" % self.ini_path()]),
            ("Lease (minutes)", "Lease (minutes)=1 day", [], 1,
             ['Error: Lease (minutes) "1 day" in %s, section [DHCP] is not a whole number '
              "of minutes from 1 to 71582788: nothing is served until it is corrected; "
              "write the minutes as a number, such as 1440 for a day" % self.ini_path()]),
            ("DNS", "DNS=8.8.8.8 1.1.1.1\n;TftpRoot=/srv/tftp", [], 0,
             ["DNS/WINS          8.8.8.8, 1.1.1.1", "No warnings."]),
            ("02-00-00-00-00-CD", "02-00-00-00-00-CD=10.50.0.777", [], 1,
             ["Fixed addresses   none",
              'Warning: the fixed address "10.50.0.777" of 02-00-00-00-00-CD in %s, section '
              "[DHCP] is not a dotted address: that client gets no fixed address; write it "
              "dotted, such as 192.168.0.50" % self.ini_path()]),
        )
        for name, changed, args, status, lines in cases:
            with self.subTest(changed=changed, args=args):
                values = [changed if v.split("=")[0] == name else v for v in good]
                ini = self.write_ini("[DHCP]\n" + "\n".join(values) + "\n")
                run = Run(self.directory, ["--check", "--ini", ini, *args],
                          host_address="10.50.0.1/24")
                got, out, err = run.finish()
                self.assertEqual((got, err), (status, ""), out)
                printed = out.splitlines()
                self.assertEqual(printed[0], "Settings file     %s (exists)" % ini)
                for line in lines:
                    self.assertIn(line, printed)
                self.assertEqual("No warnings." in printed, status == 0, out)
                # Reading the host's addresses takes netlink; nothing else.
                calls = run.socket_calls()
                self.assertEqual([c for c in calls if "AF_NETLINK" not in c], [], calls)

    def ini_path(self):
        return os.path.join(self.directory, "lab.ini")

    def test_a_store_that_cannot_be_read_ends_check_and_start_with_the_error(self):
        # As the unit's own user meets an ini file that only root may read.
        reason = unprivileged_unavailable()
        if reason:
            self.skipTest(reason)
        os.chmod(self.directory, 0o755)
        refused = 0o600 if os.geteuid() == 0 else 0o000
        ini, store = self.ini_path(), os.path.join(self.directory, "store.ini")
        for unreadable in (ini, store):
            with self.subTest(unreadable=os.path.basename(unreadable)):
                # The other store alone would give a pool.
                for path in (ini, store):
                    if os.path.exists(path):
                        os.remove(path)
                    with open(path, "w") as f:
                        f.write("[%s]\nPoolSize=5\n" % ("DHCP" if path == ini else
                                                         "SOFTWARE\\QUARVIN\\DHCP"))
                    os.chmod(path, refused if path == unreadable else 0o644)
                check = Run(self.directory, ["--check", "--ini", ini], unprivileged=True)
                status, out, err = check.finish()
                self.assertEqual((status, err), (1, ""), out)
                self.assertEqual(out.splitlines(), [
                    "Settings file     %s%s" % (ini, " (cannot be read: Permission denied)"
                                                 if unreadable == ini else " (exists)"),
                    "Second store      %s%s" % (store, " (cannot be read: Permission denied)"
                                                 if unreadable == store else ""),
                    "",
                    "Error: the settings could not be read from %s: Permission denied; "
                    "the service does not start until it can read them" % unreadable])
                self.assertEqual(check.socket_calls(), [])
                start = Run(self.directory, ["--ini", ini], unprivileged=True)
                status, out, err = start.finish()
                self.assertEqual(status, 1, err)
                self.assertEqual(stamped_lines(self, out), [
                    "Pelmora %s, settings file %s" % (VERSION, ini),
                    "Pelmora stopped (the start failed)"])
                self.assertEqual(stamped_lines(self, err), [
                    "Pelmora: The settings could not be read from %s" % unreadable,
                    "Permission denied"])
                self.assertEqual(start.socket_calls(), [], "the start went on")

    def test_leases_names_why_a_lease_file_cannot_be_listed_and_opens_no_socket(self):
        # The lists of a file that a run wrote: tests/net/test_lease_file.py.
        header = ("address,hwaddr,client_id,valid_lifetime,expire,subnet_id,fqdn_fwd,"
                  "fqdn_rev,hostname,state,user_context\n")
        reason = unprivileged_unavailable()
        os.chmod(self.directory, 0o755)
        ini = self.write_ini("[DHCP]\nPoolSize=5\n")
        os.chmod(ini, 0o644)
        beside = os.path.join(self.directory, "pelmora.leases.csv")
        refused = os.path.join(self.directory, "refused.csv")
        with open(refused, "w") as f:
            f.write(header)
        os.chmod(refused, 0o600 if os.geteuid() == 0 else 0o000)
        foreign = os.path.join(self.directory, "foreign.csv")
        with open(foreign, "w") as f:
            f.write("ip,mac\n10.0.0.1,02:00:00:00:00:01\n")
        cases = (  # (more arguments, unprivileged, the line on stderr)
            ([], False, "pelmora: the lease file %s cannot be read: No such file or "
                        "directory" % beside),
            (["--lease-file", refused], True, "pelmora: the lease file %s cannot be read: "
                                              "Permission denied" % refused),
            (["--lease-file", foreign], False, "pelmora: the lease file %s does not begin "
                                               "with the header of a lease file" % foreign),
            (["--lease-file", "none"], False, "pelmora: there is no lease file: the leases "
                                              "are kept in memory only (LeaseFile=none)"))
        for args, unprivileged, error in cases:
            with self.subTest(args=args):
                if unprivileged and reason:
                    self.skipTest(reason)
                run = Run(self.directory, ["--leases", "--ini", ini, *args],
                          unprivileged=unprivileged)
                self.assertEqual(run.finish(), (1, "", error + "\n"))
                self.assertEqual(run.socket_calls(), [])
        # A row that cannot be read is named, and the rest are listed.
        with open(beside, "w") as f:
            f.write(header + "10.0.0.9,02:00:00:00:00:09,,0,0,1,0,0,,0,\nbroken\n")
        run = Run(self.directory, ["--leases", "--ini", ini])
        self.assertEqual(run.finish(), (
            0, "IP              MAC                state     expires              host name\n",
            "pelmora: lease file %s, row 3 skipped: too few columns (1, the header has 11)\n"
            % beside))

    def test_a_line_that_asks_for_the_service_binds_the_bootp_port(self):
        # The control for the cases above: the same trace sees the bind.
        run = Run(self.directory, ["--ini", self.write_ini("[DHCP]\nPoolSize=5\n")])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and run.popen.poll() is None and \
                not self.binds_bootp_port(run):
            time.sleep(0.05)
        # The service may end by itself: the empty namespace has no
        # loopback for the probe of its rights.
        run.finish(timeout=1)
        self.assertTrue(self.binds_bootp_port(run), run.socket_calls())

    def test_the_log_begins_with_version_and_settings_and_ends_with_why_it_stopped(self):
        # JOURNAL_STREAM naming standard output: the journal stamps its
        # lines, the host does not; one that names another file (inherited
        # from a unit by a shell) does not count.
        ini = self.write_ini("[DHCP]\nIP_Pool=10.50.0.100\nPoolSize=5\n")
        for stop, journal in ((signal.SIGTERM, None), (signal.SIGINT, "stdout"),
                              (signal.SIGTERM, "elsewhere")):
            with self.subTest(stop=stop.name, journal=journal):
                out, err = self.serve_until_signal(ini, stop, journal)
                lines = out.splitlines() if journal == "stdout" else stamped_lines(self, out)
                self.assertEqual(lines[0], "Pelmora %s, settings file %s" % (VERSION, ini))
                self.assertIn("Starting DHCP thread", lines)
                self.assertEqual(lines[-1], "Pelmora stopped (%s)" % stop.name)
                self.assertEqual(err, "")

    def serve_until_signal(self, ini, stop, journal):
        """Runs the service in a namespace of its own with loopback up until
        it has started, then sends it stop; its (stdout, stderr)."""
        read_end, write_end = os.pipe()
        env = dict(ENV, PELMORA_STORE=os.path.join(self.directory, "store.ini"))
        env.pop("JOURNAL_STREAM", None)
        if journal:
            named = os.fstat(write_end if journal == "stdout" else os.open(ini, os.O_RDONLY))
            env["JOURNAL_STREAM"] = "%d:%d" % (named.st_dev, named.st_ino)
        # unshare and sh exec the host: its pid is the child's.
        host = subprocess.Popen(
            ["unshare", "-rn", "sh", "-ec", 'ip link set lo up; exec "$@"', "sh",
             BINARY, "--ini", ini],
            stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE, env=env)
        os.close(write_end)
        out = b""
        with os.fdopen(read_end, "rb") as reader:
            deadline = time.monotonic() + 10
            while b"Starting DHCP thread\n" not in out and time.monotonic() < deadline:
                if select.select([reader], [], [], 0.2)[0]:
                    out += os.read(reader.fileno(), 65536)
            host.send_signal(stop)
            try:
                err = host.communicate(timeout=10)[1]
            finally:
                host.kill()
            out += reader.read()
        return out.decode(), err.decode()

    @staticmethod
    def binds_bootp_port(run):
        return any(re.search(r"\bbind\(.*htons\(67\)", call) for call in run.socket_calls())


if __name__ == "__main__":
    unittest.main()
