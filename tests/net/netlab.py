"""Throw-away IPv4 test networks made of Linux network namespaces.

A Lab owns a set of namespaces ("hosts"), the veth links between them and
every process it starts inside them.  Leaving the Lab's `with` block (also
through an exception, Ctrl-C, SIGTERM or SIGHUP) stops those processes and
deletes the namespaces, which takes the links with them.  Nothing is ever
created in, or moved out of, the caller's own namespace.

    with Lab() as lab:
        server, client = lab.host("server"), lab.host("client")
        s_if, c_if = lab.link(server, client, "10.50.0.1/24")
        proc = server.start(["some-daemon", "-i", s_if])
        proc.wait_for(r"ready", timeout=5)
        print(client.run(["ip", "-4", "addr"]).stdout)

Standard library only; needs root (CAP_NET_ADMIN) and iproute2's `ip`.
"""

import atexit
import itertools
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

__all__ = ["Lab", "Host", "Process", "NetlabError", "available", "remove_stale"]

DEFAULT_PREFIX = "nl"
# The local time that the console host puts in front of each line it writes
# (where no journal stamps them); a Process keeps its lines without it.
TIME_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")


def unstamped(line):
    """The line without the console host's time stamp."""
    return TIME_STAMP.sub("", line, count=1)


class NetlabError(RuntimeError):
    pass


def available():
    """Why a lab cannot be built here, or None when it can."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    if shutil.which("ip") is None:
        return "iproute2's ip command is missing"
    return None


def _ip(*args, check=True):
    result = subprocess.run(["ip", *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise NetlabError("ip %s: %s" % (" ".join(args), result.stderr.strip()))
    return result


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_stale(prefix=DEFAULT_PREFIX):
    """Deletes namespaces left by labs of this prefix whose process has died
    (for example after a SIGKILL).  Returns the names removed."""
    removed = []
    pattern = re.compile(r"^%s(\d+)-\d+-" % re.escape(prefix))
    for line in _ip("netns", "list", check=False).stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        m = pattern.match(name)
        if m and not _pid_alive(int(m.group(1))):
            _kill_namespace_pids(name)
            _ip("netns", "delete", name, check=False)
            removed.append(name)
    return removed


def _kill_namespace_pids(ns):
    out = _ip("netns", "pids", ns, check=False).stdout.split()
    for pid in (int(p) for p in out if p.isdigit()):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Process:
    """A process running inside a host.  Its stdout and stderr go to files
    in the lab's directory (`stdout_path`, `stderr_path`).  With `pipe`
    (the default) they are read through pipes by two threads that also keep
    every line in memory; without it the program writes the files itself,
    which costs nothing per line, and the lines are read back from them.
    The files keep the lines as written; `lines` gives them unstamped."""

    def __init__(self, host, argv, name, env=None, cwd=None, pipe=True):
        self.host, self.argv, self.name = host, list(argv), name
        base = os.path.join(host.lab.directory, name)
        self.stdout_path, self.stderr_path = base + ".out", base + ".err"
        self.pipe = pipe
        self._lines = {"stdout": [], "stderr": []}
        self._changed = threading.Condition()
        full_env = dict(os.environ)
        full_env.update(env or {})
        if pipe:
            outputs = [subprocess.PIPE, subprocess.PIPE]
        else:
            outputs = [open(self.stdout_path, "wb"), open(self.stderr_path, "wb")]
        self.popen = subprocess.Popen(
            ["ip", "netns", "exec", host.ns, *self.argv],
            stdin=subprocess.DEVNULL, stdout=outputs[0], stderr=outputs[1],
            env=full_env, cwd=cwd, start_new_session=True)
        self.pid = self.popen.pid
        self._readers = []
        if pipe:
            self._readers = [
                threading.Thread(target=self._pump, args=(stream, path), daemon=True)
                for stream, path in (("stdout", self.stdout_path),
                                     ("stderr", self.stderr_path))]
        else:
            for output in outputs:
                output.close()
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, path):
        pipe = getattr(self.popen, stream)
        with open(path, "w", encoding="utf-8") as copy:
            for raw in iter(pipe.readline, b""):
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                copy.write(line + "\n")
                copy.flush()
                with self._changed:
                    self._lines[stream].append(unstamped(line))
                    self._changed.notify_all()
        pipe.close()
        with self._changed:
            self._changed.notify_all()

    def lines(self, stream="stdout"):
        if not self.pipe:
            path = self.stdout_path if stream == "stdout" else self.stderr_path
            with open(path, encoding="utf-8", errors="replace") as f:
                return [unstamped(line) for line in f.read().splitlines()]
        with self._changed:
            return list(self._lines[stream])

    def line_count(self, stream="stdout"):
        return len(self.lines(stream))

    def text(self, stream="stdout"):
        return "\n".join(self.lines(stream))

    def wait_for(self, pattern, timeout=10.0, stream="stdout", after=0):
        """Waits for a line (index `after` or later) that matches the regular
        expression and returns its match.  Raises TimeoutError when none came
        in time or the process closed the stream first."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        seen = after
        while True:
            lines = self.lines(stream)
            for line in lines[seen:]:
                m = regex.search(line)
                if m:
                    return m
            seen = max(seen, len(lines))
            left = deadline - time.monotonic()
            closed = self.popen.poll() is not None and \
                not any(r.is_alive() for r in self._readers)
            if closed and len(self.lines(stream)) > seen:
                continue
            if left <= 0 or closed:
                break
            with self._changed:
                if self.line_count(stream) == seen:
                    self._changed.wait(min(left, 0.1))
        raise TimeoutError("%s: no %s line matching %r within %.1f s%s\n%s" % (
            self.name, stream, pattern, timeout,
            " (exited %s)" % self.popen.returncode if closed else "",
            self.tail()))

    def tail(self, count=30):
        parts = []
        for stream in ("stdout", "stderr"):
            lines = self.lines(stream)[-count:]
            if lines:
                parts.append("--- %s %s (last %d lines)\n%s" % (
                    self.name, stream, len(lines), "\n".join(lines)))
        return "\n".join(parts)

    def running(self):
        return self.popen.poll() is None

    def signal(self, sig):
        """Sends `sig` to the program (the child of `ip netns exec`, which
        execs it, so the same pid)."""
        if self.running():
            os.kill(self.pid, sig)

    def wait(self, timeout=None):
        code = self.popen.wait(timeout)
        for reader in self._readers:
            reader.join(2)
        return code

    def stop(self, timeout=5.0):
        """SIGTERM, then SIGKILL after `timeout`, to the process group this
        process leads.  Returns its exit code."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if self.popen.poll() is not None:
                break
            try:
                os.killpg(self.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                continue
        return self.wait()


class Host:
    """One network namespace with its loopback up."""

    def __init__(self, lab, name):
        self.lab, self.name = lab, name
        self.ns = "%s-%d-%s" % (lab.tag, next(lab._numbers), name)
        self._if_numbers = itertools.count()
        _ip("netns", "add", self.ns)
        lab._hosts.append(self)
        self.ip("link", "set", "lo", "up")

    def ip(self, *args, check=True):
        return _ip("-n", self.ns, *args, check=check)

    def next_ifname(self, stem="eth"):
        return "%s%d" % (stem, next(self._if_numbers))

    def add_address(self, ifname, cidr):
        self.ip("addr", "add", cidr, "dev", ifname)

    def add_default_route(self, ifname, via=None):
        """A default route out of `ifname`, through `via` or on-link."""
        if via:
            self.ip("route", "add", "default", "via", via, "dev", ifname)
        else:
            self.ip("route", "add", "default", "dev", ifname)

    def addresses(self, ifname=None):
        """The IPv4 addresses as 'a.b.c.d/len' texts."""
        args = ["-o", "-4", "addr", "show"] + (["dev", ifname] if ifname else [])
        return re.findall(r"\binet (\S+)", self.ip(*args).stdout)

    def mac(self, ifname):
        m = re.search(r"link/ether (\S+)", self.ip("link", "show", ifname).stdout)
        return m.group(1) if m else None

    def run(self, argv, check=True, timeout=60, env=None):
        """Runs a command to its end inside the namespace."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        result = subprocess.run(["ip", "netns", "exec", self.ns, *argv],
                                capture_output=True, text=True,
                                timeout=timeout, env=full_env)
        if check and result.returncode != 0:
            raise NetlabError("%s: %s exited %d\n%s%s" % (
                self.name, " ".join(argv), result.returncode,
                result.stdout, result.stderr))
        return result

    def start(self, argv, name=None, env=None, cwd=None, pipe=True):
        """Starts a background process; the lab stops it at the end."""
        name = "%s-%d" % (name or "%s-%s" % (self.name, os.path.basename(argv[0])),
                          next(self.lab._numbers))
        proc = Process(self, argv, name, env=env, cwd=cwd, pipe=pipe)
        self.lab._processes.append(proc)
        return proc


class Lab:
    """A context manager that owns hosts, links, processes and a scratch
    directory, and removes them all when it closes."""

    _open = []
    _serial = itertools.count()

    def __init__(self, prefix=DEFAULT_PREFIX, keep_files=None):
        reason = available()
        if reason:
            raise NetlabError(reason)
        self.tag = "%s%d-%d" % (prefix, os.getpid(), next(Lab._serial))
        self._numbers = itertools.count()
        self._hosts, self._processes = [], []
        self._saved_handlers = {}
        self.keep_files = (os.environ.get("NETLAB_KEEP") == "1"
                           if keep_files is None else keep_files)
        self.directory = tempfile.mkdtemp(prefix="netlab-%s-" % self.tag)
        self.closed = False
        Lab._open.append(self)

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for sig in (signal.SIGTERM, signal.SIGHUP):
                self._saved_handlers[sig] = signal.signal(sig, _exit_on_signal)
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def host(self, name):
        return Host(self, name)

    def link(self, a, b, a_cidr=None, b_cidr=None, a_ifname=None, b_ifname=None):
        """A veth pair between hosts `a` and `b`, both ends up, each given
        an address when one is named.  Returns the two interface names."""
        a_if = a_ifname or a.next_ifname()
        b_if = b_ifname or b.next_ifname()
        _ip("link", "add", a_if, "netns", a.ns, "type", "veth",
            "peer", "name", b_if, "netns", b.ns)
        for host, ifname, cidr in ((a, a_if, a_cidr), (b, b_if, b_cidr)):
            if cidr:
                host.add_address(ifname, cidr)
            host.ip("link", "set", ifname, "up")
        return a_if, b_if

    def switch(self, hosts, name="switch", cidrs=()):
        """A host holding one bridge with a port for each of `hosts`, so all
        of them share one broadcast domain.  `cidrs` gives each host's
        address in order (None or missing for none).  Returns the switch
        host and the hosts' interface names in order."""
        sw = self.host(name)
        sw.ip("link", "add", "br0", "type", "bridge")
        sw.ip("link", "set", "br0", "up")
        names = []
        for i, host in enumerate(hosts):
            cidr = cidrs[i] if i < len(cidrs) else None
            port, ifname = self.link(sw, host, None, cidr, a_ifname="p%d" % i)
            sw.ip("link", "set", port, "master", "br0")
            names.append(ifname)
        return sw, names

    def path(self, name):
        return os.path.join(self.directory, name)

    def close(self):
        if self.closed:
            return
        self.closed = True
        for proc in reversed(self._processes):
            try:
                proc.stop(timeout=3)
            except Exception:
                pass
        for host in reversed(self._hosts):
            _kill_namespace_pids(host.ns)
            _ip("netns", "delete", host.ns, check=False)
        for sig, handler in self._saved_handlers.items():
            signal.signal(sig, handler)
        if not self.keep_files:
            shutil.rmtree(self.directory, ignore_errors=True)
        if self in Lab._open:
            Lab._open.remove(self)


def _exit_on_signal(signum, frame):
    raise SystemExit(128 + signum)


@atexit.register
def _close_all():
    for lab in list(Lab._open):
        lab.close()
