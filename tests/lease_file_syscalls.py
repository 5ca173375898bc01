#!/usr/bin/env python3
"""Runs the unit test LeaseFileTest.ABatchOf64RowsGoesInOneCommit under
strace and checks what it asks of the lease file's descriptor: after the new
file's header has been flushed, the batch of 64 rows is one write, taken
whole, and one fdatasync.

    lease_file_syscalls.py PELMORA_UNIT_TESTS

Prints "STRACE UNAVAILABLE" and exits 0 without strace.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TEST = "LeaseFileTest.ABatchOf64RowsGoesInOneCommit"
CALLS = "write,writev,pwrite64,pwritev,pwritev2,fsync,fdatasync,sync_file_range,ftruncate"
# write(3</tmp/pelmora-lease-1/leases4.csv>, "address,hw"..., 103) = 103
CALL = re.compile(r'^(?:\d+ +)?(\w+)\(\d+<[^>]*/leases4\.csv>(.*)\) += (-?\d+)')


def main():
    if shutil.which("strace") is None:
        print("STRACE UNAVAILABLE")
        return 0
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "trace")
        # LeakSanitizer cannot work under ptrace: the sanitized build runs
        # without it here.
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        run = subprocess.run(
            ["strace", "-f", "-y", "-qq", "-s", "0", "-e", "trace=" + CALLS, "-o", trace,
             sys.argv[1], "--gtest_filter=" + TEST],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        if run.returncode != 0:
            print(run.stdout)
            return 1
        with open(trace) as lines:
            calls = [m.groups() for m in map(CALL.match, lines) if m]
    names = [name for name, _, _ in calls]
    print("calls on the lease file:", names)
    batch = calls[names.index("fdatasync") + 1:] if "fdatasync" in names else []
    if [name for name, _, _ in batch] != ["write", "fdatasync"]:
        print("FAILED: expected one write and one fdatasync for the batch")
        return 1
    asked = int(batch[0][1].rsplit(",", 1)[1])
    taken = int(batch[0][2])
    if asked != taken or asked < 64 * 40:
        print("FAILED: the batch's write asked %d bytes and wrote %d" % (asked, taken))
        return 1
    print("the batch: one write of %d bytes, one fdatasync" % taken)
    return 0


if __name__ == "__main__":
    sys.exit(main())
