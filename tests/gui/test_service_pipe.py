"""The service's pipe under a DHCP load, under Wine: the real service
(pelmora.exe /install, net start) answers perfdhcp at a fixed rate, first
with no client on its pipe, then while pipe_hostile.exe plays each row of
the table of hostile clients against \\\\.\\pipe\\pelmora (garbage, an
oversized length, half a message then silence, one that never reads while
the lines flow, many clients at once) and a good window connects while the
hostiles hold their connections.  The service answers as fast as without
them, drops no more, leaves no second without answers and loses no lease
it acknowledged; the good window gets the last lines, the lease list and
new lines every second; pelmora.log shows each hostile dropped, with its
reason, and each client past the limit refused.

Its own Wine prefix and namespaces, no display: Wine starts an installed
service whenever it starts in a prefix.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import guilab
import netlab
from labcase import have
from test_perfdhcp import parse_perfdhcp

SERVER_CIDR, PERF_CIDR = "10.71.0.1/16", "10.71.0.2/16"
POOL_START, POOL_SIZE = "10.71.1.0", 30000
# Exchanges a second: a tenth of what the service answers under Wine here
# (bench/wine_perfdhcp), so that a run without hostile clients loses
# next to nothing, and about 120 KB of log lines a second for the pipe.
# Both runs log about 2.2 MB, within the 3 MiB that pelmora.log and its
# two rotated files keep.
RATE = 500
ALONE_SECONDS, LOADED_SECONDS = 4, 14
# How long the client that never reads holds its pipe: its outbox of
# 512 KiB fills with the lines in about 5 s.
NEVER_READS_SECONDS = 10
GOOD_SECONDS = 6
MANY = 16
HOSTILE = os.path.join(guilab.WINDOWS_BUILD, "pipe_hostile.exe")
# What the service logs of each row's client, by its number.
DROPPED = {
    "garbage": r"a message without the magic",
    "oversized": r"a message of type 2 of 1073741824 bytes, more than its 256",
    "half": r"half a message and then nothing for 5000 ms",
    "never-reads": r"\d+ bytes waited for it unread, its outbox is full",
}
REFUSED = "Pipe client refused: 8 clients are connected already"


def setUpModule():
    guilab.require_gui(stale="svp", programs=("wine", "wineserver"), files=(guilab.EXE, HOSTILE))


def answers_each_second(run):
    """The acknowledgements perfdhcp counted in each second of its periodic
    reports ("sent: D/R; received: D/R; ...", running totals)."""
    totals = [int(m.group(1)) for m in
              (re.match(r"sent: \d+/\d+; received: \d+/(\d+);", line) for line in run.lines())
              if m]
    return [b - a for a, b in zip([0] + totals, totals)]


class Perfdhcp:
    """One perfdhcp run at RATE from the perf host, its clients' hardware
    addresses from `base`; each acknowledged address is printed (-x l)."""

    def __init__(self, host, ifname, base, seconds):
        self.seconds = seconds
        self.run = host.start(["perfdhcp", "-4", "-l", ifname, "-L", "68", "-r", str(RATE),
                               "-p", str(seconds), "-R", "60000", "-b", "mac=" + base,
                               "-t", "1", "-x", "l", "-W", "1000000"],
                              name="perfdhcp-" + base.replace(":", ""))

    def wait(self):
        self.run.wait(timeout=self.seconds + 60)
        stats = parse_perfdhcp(self.run.text())
        acks = stats.get("REQUEST-ACK", {})
        self.acked = acks.get("received packets", 0)
        self.rate = self.acked / self.seconds
        began = stats.get("DISCOVER-OFFER", {}).get("sent packets", 0)
        self.drop_percent = 100.0 * (1 - self.acked / began) if began else 100.0
        self.seconds_answered = answers_each_second(self.run)
        self.leases = {m.group(1) for m in
                       (re.match(r"^,(\d+\.\d+\.\d+\.\d+),$", l) for l in self.run.lines()) if m}
        return self

    def __str__(self):
        return "%.0f exchanges/s, %.2f %% dropped, each second %s" % (
            self.rate, self.drop_percent, self.seconds_answered)


@unittest.skipUnless(have("perfdhcp"), "perfdhcp (Debian package kea-admin) is not installed")
class ServicePipeTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.lab = netlab.Lab(prefix="svp")
        self.addCleanup(self.lab.close)
        self.host = self.lab.host("server")
        self.perf = self.lab.host("perf")
        s_if, self.p_if = self.lab.link(self.host, self.perf, SERVER_CIDR, PERF_CIDR)
        # Wine's broadcast replies need a default route.
        self.host.add_default_route(s_if)
        self.prefix = guilab.Prefix()
        self.addCleanup(self.prefix.remove)
        folder = self.lab.path("program")
        os.makedirs(folder)
        self.exe = os.path.join(folder, "pelmora.exe")
        shutil.copy2(guilab.EXE, self.exe)
        self.log_path = os.path.join(folder, "pelmora.log")
        self.lease_path = os.path.join(folder, "pelmora.leases.csv")
        with open(os.path.join(folder, "pelmora.ini"), "w") as f:
            f.write("[DHCP]\n")
            for key, value in guilab.ini_values(
                    pool_start=POOL_START, pool_size=POOL_SIZE, mask="255.255.0.0",
                    gateway="10.71.0.1", dns="10.71.0.1", lease_minutes=1440).items():
                f.write("%s=%s\n" % (key, value))
        self.env = guilab.windowless_env(self.prefix)
        self.quiet(["wineboot", "-i"], timeout=180)
        self.quiet(["wineserver", "-w"], timeout=120)
        # The wineserver that stays, and Wine's own services.
        self.quiet(["wineserver", "-p"], timeout=30)
        self.quiet(["wine", "cmd", "/c", "exit"], timeout=60)
        self.addCleanup(self.quiet, ["wineserver", "-k"], timeout=30)

    def quiet(self, argv, timeout):
        subprocess.run(["ip", "netns", "exec", self.host.ns] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env,
                       timeout=timeout)

    def wine(self, argv, timeout=60):
        """Runs a Windows program to its end: (status, output). The output
        goes through a file, so that no Wine service holds a pipe of ours."""
        with tempfile.TemporaryFile() as out:
            status = subprocess.run(["ip", "netns", "exec", self.host.ns, "wine"] + argv,
                                    stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, env=self.env,
                                    timeout=timeout).returncode
            out.seek(0)
            return status, out.read().decode("latin-1")

    def log_texts(self):
        """The lines of pelmora.log and its rotated files, oldest first,
        without their time stamps."""
        texts = []
        for path in (self.log_path + ".2", self.log_path + ".1", self.log_path):
            if os.path.exists(path):
                with open(path, encoding="latin-1") as f:
                    texts += [line[20:] for line in f.read().splitlines()]
        return texts

    def wait_log(self, pattern, after=0, seconds=20):
        """The match of the first line past `after` that matches pattern."""
        deadline = time.monotonic() + seconds
        while True:
            texts = self.log_texts()
            for text in texts[after:]:
                m = re.fullmatch(pattern, text)
                if m:
                    return m
            if time.monotonic() > deadline:
                self.fail("no line %r in pelmora.log; its last:\n%s"
                          % (pattern, "\n".join(texts[-20:])))
            time.sleep(0.1)

    def hostile(self, mode, *arguments, ready=None):
        """Starts pipe_hostile.exe in that mode and returns it with the
        number the service gave its client (the first one it connects),
        once it says `ready` if given."""
        mark = len(self.log_texts())
        proc = self.host.start(["wine", HOSTILE, mode] + [str(a) for a in arguments],
                               name="hostile-%s-%d" % (mode, mark), env=self.env)
        number = int(self.wait_log(r"Pipe client (\d+) connected", after=mark).group(1))
        if ready:
            proc.wait_for(ready, timeout=20)
        return proc, number

    def finished(self, proc, seconds=60):
        """A pipe_hostile.exe's exit code and its lines, once it ended."""
        return proc.wait(timeout=seconds), proc.lines()

    def test_hostile_clients_cost_the_service_nothing_under_load(self):
        status, out = self.wine([self.exe, "/install"])
        self.assertEqual(status, 0, out)
        status, out = self.wine(["net", "start", "Pelmora"])
        self.assertEqual(status, 0, out)
        self.wait_log("Starting DHCP thread")

        alone = Perfdhcp(self.perf, self.p_if, "02:71:01:00:00:00", ALONE_SECONDS).wait()
        self.assertGreater(alone.acked, 0, alone.run.tail())

        loaded = Perfdhcp(self.perf, self.p_if, "02:71:02:00:00:00", LOADED_SECONDS)
        never_reads, never_reads_number = self.hostile("never-reads", NEVER_READS_SECONDS,
                                                       ready="^holding$")
        half, half_number = self.hostile("half")
        # A window that comes while those two hold their pipes.
        good, good_number = self.hostile("good", GOOD_SECONDS)
        many = self.host.start(["wine", HOSTILE, "many", str(MANY)], name="hostile-many",
                               env=self.env)
        many_status, many_lines = self.finished(many)
        quick = {mode: self.hostile(mode) for mode in ("garbage", "oversized")}
        ended = {mode: self.finished(proc) for mode, (proc, _) in quick.items()}
        ended["half"] = self.finished(half)
        ended["never-reads"] = self.finished(never_reads)
        good_status, good_lines = self.finished(good)
        good_lines = [l for l in good_lines if not l.startswith("acknowledged ")]
        loaded.wait()
        # A window after the load: its lease list, the service's table.
        listed_status, listed_lines = self.finished(self.hostile("good", 1)[0])
        self.assertEqual(self.wine(["net", "stop", "Pelmora"])[0], 0)

        # Each hostile is dropped, with its reason, and knows it.
        numbers = {"never-reads": never_reads_number, "half": half_number}
        numbers.update({mode: number for mode, (_, number) in quick.items()})
        texts = self.log_texts()
        for mode, reason in DROPPED.items():
            with self.subTest(mode):
                self.assertEqual(ended[mode][0], 0, ended[mode][1])
                self.assertTrue(ended[mode][1][-1].startswith("closed after "), ended[mode][1])
                about = [t for t in texts if t.startswith("Pipe client %d " % numbers[mode])]
                self.assertEqual(len(about), 2, about)  # its connection and its drop
                self.assertRegex(about[1], r"^Pipe client %d dropped: %s$"
                                 % (numbers[mode], reason))

        # Many at once: each got in, and those past the limit were refused
        # by the service, in its words.
        self.assertEqual(many_status, 0, many_lines)
        m = re.fullmatch(r"served (\d+) refused (\d+) failed 0", many_lines[0])
        self.assertTrue(m, many_lines)
        self.assertGreaterEqual(int(m.group(2)), MANY - 8, many_lines)
        self.assertEqual(texts.count(REFUSED), int(m.group(2)), many_lines)

        # The good window: the last 201 lines before its lease list, then
        # new lines each second, and the list with the first run's leases.
        self.assertEqual(good_status, 0, good_lines)
        counts = [tuple(int(n) for n in m.groups()) for m in
                  (re.fullmatch(r"second \d+ lines (\d+) lists (\d+) rows (\d+)", line)
                   for line in good_lines) if m]
        self.assertEqual(len(counts), GOOD_SECONDS, good_lines)
        first_list = [int(m.group(1)) for m in
                      (re.fullmatch(r"first list after (\d+) lines", l) for l in good_lines) if m]
        self.assertEqual(len(first_list), 1, good_lines)
        self.assertGreaterEqual(first_list[0], 201, good_lines)
        lines_each_second = [b[0] - a[0] for a, b in zip(counts, counts[1:])]
        self.assertTrue(all(n > 0 for n in lines_each_second), good_lines)
        self.assertGreaterEqual(counts[-1][1], 1, good_lines)
        self.assertGreaterEqual(counts[-1][2], len(alone.leases), good_lines)
        about = [t for t in texts if t.startswith("Pipe client %d " % good_number)]
        self.assertEqual(about, ["Pipe client %d connected" % good_number,
                                 "Pipe client %d left" % good_number])
        came = texts.index("Pipe client %d connected" % good_number)
        for mode in ("never-reads", "half"):
            dropped = next((i for i, t in enumerate(texts)
                            if t.startswith("Pipe client %d dropped: " % numbers[mode])), -1)
            self.assertGreater(dropped, came, "the window came while %s held its pipe" % mode)

        # DHCP at its rate meanwhile.
        report = "alone: %s\nwith the hostile clients: %s" % (alone, loaded)
        print(report, flush=True)
        self.assertGreaterEqual(loaded.rate, alone.rate / 2, report)
        self.assertGreaterEqual(len(loaded.seconds_answered), LOADED_SECONDS - 1, report)
        self.assertTrue(all(n > 0 for n in loaded.seconds_answered), report)
        self.assertLessEqual(loaded.drop_percent, alone.drop_percent + 1.0, report)

        # Every lease acknowledged is in the lease list after the load, and
        # in the lease file after the stop, a lease still.
        acked = alone.leases | loaded.leases
        self.assertGreaterEqual(len(acked), alone.acked + loaded.acked, report)
        self.assertEqual(listed_status, 0, listed_lines[:5])
        listed = {l.split()[1] for l in listed_lines if l.startswith("acknowledged ")}
        unlisted = sorted(acked - listed)
        self.assertEqual(unlisted[:10], [], "%d of %d not listed\n%s"
                         % (len(unlisted), len(acked), report))
        last = {}
        with open(self.lease_path) as f:
            for row in f.read().splitlines()[1:]:
                fields = row.split(",")
                last[fields[0]] = fields
        missing = sorted(ip for ip in acked if ip not in last or last[ip][9] != "0"
                         or last[ip][3] == "0")
        self.assertEqual(missing[:10], [], "%d of %d not in the lease file\n%s"
                         % (len(missing), len(acked), report))


if __name__ == "__main__":
    unittest.main()
