"""The load that bench/perfdhcp_compare and bench/wine_perfdhcp put on a DHCP
server, and the search for the highest rate that it sustains.

One perfdhcp process sends no more than about 20,000 exchanges a second
however much it is asked for, and past that it reports no drops for what
it never sent, and fewer when the replies carry many options (it parses
each); so the load comes from several of them at once (default 8),
each in a network namespace of its own.  The server and the generators sit
on one bridge in the subnet 10.50.0.0/16: the server at 10.50.0.1 with a
pool from 10.50.1.0, generator i at 10.50.0.(2+i).  Each generator has its
own range of hardware addresses (02:50:00:ii:xx:xx, perfdhcp's -b template),
its share of the clients and its share of the rate.

A trial makes the lab and the server afresh, so every trial starts from an
empty lease table.  Its rate counts only when every generator lost fewer
than --max-drops percent of the exchanges it began and began them at no
less than 90 % of its share of the rate (otherwise that perfdhcp, not the
server, was the limit).  A failed trial is run once more (--retries) before
its rate counts as failed, since other work on the machine can spoil one.
The search doubles the rate while trials pass (or halves it while they
fail), then bisects geometrically between the best passing and the lowest
failing rate.
"""

import math
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "net"))

import netlab  # noqa: E402
from dhcp_servers import Subnet  # noqa: E402

SERVER_ADDRESS = "10.50.0.1"
# Room for the generators' addresses below the pool.
MAX_GENERATORS = 200
# perfdhcp adds a client's number to the template's last bytes one byte at
# a time, without carrying, so a generator's own byte sits above the
# two bytes its clients take.
MAX_CLIENTS_PER_GENERATOR = 65536
# The least share of the rate a generator is given when a search halves.
LEAST_SHARE = 10


def add_arguments(parser, start_rate=2000, max_rate=100000):
    """The options of the load and the search, shared by both benches."""
    parser.add_argument("--generators", type=int, default=8,
                        help="perfdhcp processes, each in a namespace of its own (default 8)")
    parser.add_argument("--duration", type=int, default=4, help="seconds per trial")
    parser.add_argument("--pool", type=int, default=50000, help="addresses in the pool")
    parser.add_argument("--clients", type=int, default=50000,
                        help="simulated clients in all, shared among the generators")
    parser.add_argument("--start-rate", type=int, default=start_rate,
                        help="exchanges/s of the first trial, all generators together")
    parser.add_argument("--max-rate", type=int, default=max_rate)
    parser.add_argument("--precision", type=float, default=0.1,
                        help="stop bisecting when the bounds are this close (0.1 = 10 %%)")
    parser.add_argument("--max-drops", type=float, default=1.0, help="percent")
    parser.add_argument("--retries", type=int, default=1,
                        help="times a failed trial is run again before its rate counts as "
                             "failed (default 1: other work on the machine can spoil one)")


def check_arguments(parser, args):
    if not 1 <= args.generators <= MAX_GENERATORS:
        parser.error("--generators must be 1 to %d" % MAX_GENERATORS)
    if args.clients < args.generators or \
            args.clients > args.generators * MAX_CLIENTS_PER_GENERATOR:
        parser.error("--clients must be %d to %d for %d generators" % (
            args.generators, args.generators * MAX_CLIENTS_PER_GENERATOR, args.generators))


def unavailable():
    """Why the load cannot run here, or None."""
    reason = netlab.available()
    if reason:
        return reason
    if not netlab.shutil.which("perfdhcp"):
        return "perfdhcp is missing (Debian package kea-admin)"
    return None


def shares(total, count):
    """`total` split into `count` whole shares that differ by one at most."""
    return [total // count + (1 if i < total % count else 0) for i in range(count)]


def parse_stats(text):
    """perfdhcp's closing statistics: {"DISCOVER-OFFER": {"sent packets": n,
    "received packets": n}, "REQUEST-ACK": {...}}."""
    stats, section = {}, None
    for line in text.splitlines():
        m = re.match(r"\*\*\*Statistics for: (\S+)\*\*\*", line)
        if m:
            section = stats.setdefault(m.group(1), {})
        m = re.match(r"(sent packets|received packets): (\d+)$", line)
        if m and section is not None:
            section[m.group(1)] = int(m.group(2))
    return stats


class Generator:
    """What one perfdhcp reported.  Its own "Rate:" line counts the closing
    wait for late answers as well, so rates here are taken over the sending
    period alone."""

    def __init__(self, share, stats, duration):
        self.share = share
        self.started = stats.get("DISCOVER-OFFER", {}).get("sent packets", 0)
        self.completed = stats.get("REQUEST-ACK", {}).get("received packets", 0)
        self.sent_fraction = self.started / (share * duration) if share else 0.0
        self.drops = (100.0 * (1 - self.completed / self.started)
                      if self.started else 100.0)

    def passed(self, max_drops):
        return self.started > 0 and self.drops < max_drops and self.sent_fraction >= 0.9


def udp_receive_overflows(host):
    """Datagrams that the kernel of `host` dropped so far for want of room
    in a socket's receive buffer."""
    lines = [line.split() for line in host.run(["cat", "/proc/net/snmp"]).stdout.splitlines()
             if line.startswith("Udp:")]
    return int(dict(zip(lines[0], lines[1])).get("RcvbufErrors", 0)) if len(lines) == 2 else 0


class Trial:
    """One run of all generators at `rate` exchanges/s in all.  The
    overflows tell where datagrams were lost: in the server's receive
    buffer or in the generators'."""

    def __init__(self, rate, generators, duration, server, overflows=(0, 0)):
        self.rate, self.generators, self.server = rate, generators, server
        self.server_overflows, self.generator_overflows = overflows
        self.started = sum(g.started for g in generators)
        self.completed = sum(g.completed for g in generators)
        self.sent_rate = self.started / duration
        self.achieved = self.completed / duration
        self.drops = (100.0 * (1 - self.completed / self.started)
                      if self.started else 100.0)
        self.watched = None  # what a watcher of the server found, if any

    def passed(self, max_drops):
        return all(g.passed(max_drops) for g in self.generators)

    def __str__(self):
        worst_sent = min(g.sent_fraction for g in self.generators)
        worst_drops = max(g.drops for g in self.generators)
        return ("rate %6d/s: began %7d (%6.0f/s), completed %7d (%6.0f/s), drops %6.2f %%; "
                "worst generator began %3.0f %% of its share, lost %6.2f %%; "
                "overflows: server %d, generators %d"
                % (self.rate, self.started, self.sent_rate, self.completed, self.achieved,
                   self.drops, 100 * worst_sent, worst_drops, self.server_overflows,
                   self.generator_overflows))


def bench_pool(size):
    return Subnet(iface="", address=SERVER_ADDRESS, prefix=16, pool_start="10.50.1.0",
                  pool_size=size, router=SERVER_ADDRESS, dns=SERVER_ADDRESS,
                  domain="bench.test", lease_minutes=1440)


def generator_argv(index, ifname, port, share, clients, args):
    return ["perfdhcp", "-4", "-l", ifname, "-L", str(port), "-r", str(share),
            "-p", str(args.duration), "-R", str(clients),
            "-b", "mac=02:50:00:%02x:00:00" % index, "-W", "1000000", SERVER_ADDRESS]


def run_trial(make_server, rate, args, watch=None):
    """Runs the server and all generators at once at `rate` in all.  With
    `watch`, watch(lab, server) is called once the server listens and its
    result's stop() once the generators have ended; what stop() returns is
    the trial's `watched`."""
    pool = bench_pool(args.pool)
    rates = shares(int(rate), args.generators)
    clients = shares(args.clients, args.generators)
    with netlab.Lab(prefix="bench") as lab:
        server_host = lab.host("server")
        perfs = [lab.host("perf%d" % i) for i in range(args.generators)]
        cidrs = [pool.cidr] + ["10.50.0.%d/16" % (2 + i) for i in range(args.generators)]
        _, names = lab.switch([server_host] + perfs, cidrs=cidrs)
        pool.iface = names[0]
        server = make_server()
        # The server is stopped before the lab goes, whatever happened: a
        # Windows service is removed from the Wine prefix that outlives it.
        try:
            server.start(lab, server_host, [pool], quiet=True)
            watcher = watch(lab, server) if watch else None
            runs = [perf.start(generator_argv(i, names[1 + i], server.perfdhcp_port,
                                              rates[i], clients[i], args),
                               name="perfdhcp%d" % i)
                    for i, perf in enumerate(perfs)]
            for run in runs:
                run.wait(timeout=args.duration + 60)
            watched = watcher.stop() if watcher else None
            overflows = (udp_receive_overflows(server_host),
                         sum(udp_receive_overflows(perf) for perf in perfs))
            generators = [Generator(rates[i], parse_stats(run.text()), args.duration)
                          for i, run in enumerate(runs)]
            for run in runs:
                if not parse_stats(run.text()).get("DISCOVER-OFFER"):
                    print("    %s exited %s:\n%s" % (run.name, run.popen.returncode, run.tail(10)),
                          file=sys.stderr)
            if not server.proc.running():
                print("    %s ended during the trial\n%s" % (server.describe(),
                                                            server.proc.tail()),
                      file=sys.stderr)
        finally:
            server.stop()
    trial = Trial(int(rate), generators, args.duration, server, overflows)
    trial.watched = watched
    return trial


def search(name, make_server, args, note=None):
    """The best passing trial for one server (or None) and the number of
    trials run.  `note(trial)`, when given, adds to each trial's line."""
    print("== %s" % name, flush=True)
    count = 0

    def attempt(rate):
        nonlocal count
        for tries in range(1 + max(0, args.retries)):
            trial = run_trial(make_server, rate, args)
            count += 1
            passed = trial.passed(args.max_drops)
            print("  %s%s %s" % (trial, note(trial) if note else "",
                                 "ok" if passed else "FAIL"), flush=True)
            if passed:
                break
        return trial, passed

    least = LEAST_SHARE * args.generators
    best, failed = None, None
    rate = max(least, min(args.start_rate, args.max_rate))
    trial, passed = attempt(rate)
    if passed:
        best = trial
        while best.rate < args.max_rate:
            rate = min(best.rate * 2, args.max_rate)
            trial, passed = attempt(rate)
            if not passed:
                failed = rate
                break
            best = trial
    else:
        failed = rate
        while best is None and failed > least:
            rate = max(least, failed // 2)
            trial, passed = attempt(rate)
            if passed:
                best = trial
            else:
                failed = rate
    while best and failed and failed / best.rate > 1 + args.precision:
        rate = int(math.sqrt(best.rate * failed))
        trial, passed = attempt(rate)
        if passed:
            best = trial
        else:
            failed = rate
    return best, count


def head_commit():
    return subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"],
                          capture_output=True, text=True).stdout.strip() or "?"


def describe_load(args):
    return ("%d generators, %d-address pool, %d clients, %d s per trial, "
            "under %.1f %% drops for every generator"
            % (args.generators, args.pool, args.clients, args.duration, args.max_drops))


class SyscallCount:
    """strace -c -f attached to a running server: the calls that all its
    threads make until stop(), which returns {call: count}."""

    def __init__(self, lab, server, timeout=10.0):
        self.output = lab.path("strace-%d.txt" % server.proc.pid)
        self.log = lab.path("strace-%d.err" % server.proc.pid)
        with open(self.log, "wb") as err:
            self.proc = subprocess.Popen(
                ["strace", "-c", "-f", "-p", str(server.proc.pid), "-o", self.output],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + timeout
        while not self._attached():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.proc.kill()
                raise RuntimeError("strace did not attach:\n" + self._log_text())
            time.sleep(0.05)

    def _log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def _attached(self):
        return "attached" in self._log_text()

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)
        with open(self.output, errors="replace") as f:
            return parse_strace_summary(f.read())


class TracepointCount:
    """perf stat on the system-call tracepoints of a running server, which
    does not stop the server at each call as strace does, so that the calls
    can be counted at full load: {call: count} for a few calls and their
    total under "(all)"."""

    CALLS = ("recvmmsg", "sendmmsg", "recvmsg", "sendmsg", "recvfrom", "sendto",
             "epoll_wait", "poll", "read", "write", "newfstatat", "futex", "fdatasync")

    def __init__(self, lab, server, timeout=10.0):
        self.output = lab.path("perf-%d.txt" % server.proc.pid)
        events = ["raw_syscalls:sys_enter"] + ["syscalls:sys_enter_%s" % c for c in self.CALLS]
        argv = ["perf", "stat", "-x", ",", "-o", self.output, "-p", str(server.proc.pid)]
        for event in events:
            argv += ["-e", event]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # perf attaches before the load begins
        if self.proc.poll() is not None:
            raise RuntimeError("perf stat did not attach")

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)
        calls = {}
        with open(self.output, errors="replace") as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[0].isdigit():
                    name = fields[2].split(":")[-1].replace("sys_enter_", "")
                    calls["(all)" if name == "sys_enter" else name] = int(fields[0])
        return calls


def parse_strace_summary(text):
    """strace -c's table as {call: calls}.  Its rows read "% time, seconds,
    usecs/call, calls, [errors,] syscall"; the total row is left out."""
    calls = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or not re.match(r"^[\d.]+$", fields[0]) or fields[-1] == "total":
            continue
        if fields[3].isdigit():
            calls[fields[-1]] = calls.get(fields[-1], 0) + int(fields[3])
    return calls
