"""The console host's command line, run as a process: what each option
prints, its exit status, and that only a line that asks for the service
opens a socket.

Every run is traced (strace, the socket and bind calls of every thread) in
an empty network namespace of its own (unshare -rn), so that a line that
wrongly starts the service binds nothing but a port of that namespace. A
run that does not end within ten seconds counts as serving. A control run
with --ini shows that the trace does see the service bind port 67.

PELMORA_BIN names the console host, PELMORA_VERSION the version that
CMake gave it. Without strace, or where unshare -rn is refused, the suite
prints "CONSOLE UNAVAILABLE" and is skipped.
"""

import itertools
import os
import re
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


class Run:
    """One traced run of the console host with the given arguments."""

    _numbers = itertools.count()

    def __init__(self, directory, args):
        self.trace_path = os.path.join(directory, "trace-%d" % next(self._numbers))
        self.popen = subprocess.Popen(
            ["unshare", "-rn", "strace", "-f", "-qq", "-e", "trace=socket,bind",
             "-o", self.trace_path, BINARY, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=ENV, text=True, start_new_session=True)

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
        path = os.path.join(self.directory, "lab.ini")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_help_and_version_print_and_end_without_a_socket(self):
        usage_lines = ("Usage: pelmora [OPTION]...", "  --ini PATH ", "  --check ",
                       "  --interface NAME ", "  --help ", "  --version ")
        for args, expected_out in ((["--help"], None),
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
                else:
                    self.assertEqual(out, expected_out)
                self.assertEqual(run.socket_calls(), [])

    def test_a_wrong_line_prints_the_usage_to_stderr_and_ends_with_2(self):
        cases = ((["--bogus"], "unknown option '--bogus'"),
                 (["serve"], "unexpected argument 'serve'"),
                 (["--ini"], "--ini needs a PATH"),
                 (["--help", "extra"], "unexpected argument 'extra'"),
                 (["--ini", "a.ini", "--ini", "b.ini"], "--ini given twice"))
        for args, error in cases:
            with self.subTest(args=args):
                run = Run(self.directory, args)
                status, out, err = run.finish()
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("pelmora: %s\n\nUsage: pelmora [OPTION]...\n"
                                               % error), err)
                self.assertEqual(run.socket_calls(), [])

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

    @staticmethod
    def binds_bootp_port(run):
        return any(re.search(r"\bbind\(.*htons\(67\)", call) for call in run.socket_calls())


if __name__ == "__main__":
    unittest.main()
