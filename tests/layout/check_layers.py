#!/usr/bin/env python3
"""Checks the include graph of the sources: every include points down a
floor or stays in its own folder, leases/, config/, lease_file/, tftp/,
http/ and operator_pipe/ do not include one another, and no file includes itself by a
loop.  Exits non-zero, naming each offending include, when one does not
hold.

    platform/   the seam to the operating system, one folder per platform;
                its sides use the standard library and the system alone
    base/       text and address helpers, the message record, the event log,
                the operator's seam as the floors below the core see it (a
                log sink, alerts and close requests, the lease news, the
                window's thread), look rounds, which file a served name
                may reach
    leases/ config/ lease_file/ tftp/ http/ operator_pipe/   the lease
                table, allocation and probe; the settings; the lease file
                with its own record of a lease; the TFTP server and the HTTP
                server, which share nothing with the others; the pipe
                between the service and its window, its framing and its two
                ends
    service/    receive loop, request handling, reply options and sender
    core/       the operator's window, the portable start sequence and stop,
                the Save button, their warnings and the report of the
                settings, the TFTP and HTTP servers' start, the lease list's
                rows
    shell/      the front ends alone: the Windows dialog, the console host
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FLOORS = {"resources": 0, "platform": 0, "base": 1, "leases": 2, "config": 2,
          "lease_file": 2, "tftp": 2, "http": 2, "operator_pipe": 2, "service": 3, "core": 4,
          "shell": 5}
SIDE_BY_SIDE = ("leases", "config", "lease_file", "tftp", "http", "operator_pipe")
APART = {(a, b) for a in SIDE_BY_SIDE for b in SIDE_BY_SIDE if a != b}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return path.split("/", 1)[0]


def sources():
    for top in FLOORS:
        for directory, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(directory, name), ROOT)


def includes(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return [name for name in INCLUDE.findall(f.read())
                if folder_of(name) in FLOORS]


def main():
    graph = {path: includes(path) for path in sources()}
    problems = []
    for path, names in sorted(graph.items()):
        mine = folder_of(path)
        for name in names:
            theirs = folder_of(name)
            if not os.path.exists(os.path.join(ROOT, name)):
                problems.append("%s includes %s, which does not exist" % (path, name))
            elif (mine, theirs) in APART:
                problems.append("%s includes %s: %s/ and %s/ stay apart" % (path, name, mine, theirs))
            elif theirs != mine and FLOORS[theirs] >= FLOORS[mine]:
                problems.append("%s includes %s, which is not below %s/" % (path, name, mine))
    # A loop of includes among files.
    state = {}

    def visit(path, trail):
        state[path] = "open"
        for name in graph.get(path, []):
            if state.get(name) == "open":
                problems.append("include loop: " + " -> ".join(trail[trail.index(name):] + [name]))
            elif name not in state:
                visit(name, trail + [name])
        state[path] = "done"

    for path in sorted(graph):
        if path not in state:
            visit(path, [path])
    for problem in problems:
        print(problem)
    print("%d files, %d includes of project headers, %d problems"
          % (len(graph), sum(len(v) for v in graph.values()), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
