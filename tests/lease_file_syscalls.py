#!/usr/bin/env python3
"""Runs unit tests of the lease file under strace and checks what they ask
of the file's descriptors:

- LeaseFileTest.ABatchOf64RowsGoesInOneCommit: after the new file's header
  has been flushed, the batch of 64 rows is one write, taken whole, and one
  fdatasync.
- LeaseFileTest.RowsCommittedDuringARewriteAreCarriedOver: the rows carried
  over into the rewrite's temporary file are flushed before it is renamed
  over the file.

    lease_file_syscalls.py PELMORA_UNIT_TESTS

Prints "STRACE UNAVAILABLE" and exits 0 without strace.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

BATCH_TEST = "LeaseFileTest.ABatchOf64RowsGoesInOneCommit"
REWRITE_TEST = "LeaseFileTest.RowsCommittedDuringARewriteAreCarriedOver"
CALLS = ("write,writev,pwrite64,pwritev,pwritev2,fsync,fdatasync,sync_file_range,ftruncate,"
         "rename,renameat,renameat2")
# write(3</tmp/pelmora-lease-1/leases4.csv>, "address,hw"..., 103) = 103
CALL = re.compile(r'^(?:\d+ +)?(\w+)\(\d+<[^>]*/(leases4\.csv(?:\.tmp)?)>(.*)\) += (-?\d+)')
# rename("/tmp/pelmora-lease-1/leases4.csv.tmp", "/tmp/pelmora-lease-1/leases4.csv") = 0
RENAME = re.compile(r'^(?:\d+ +)?(rename\w*)\(.*"[^"]*/(leases4\.csv\.tmp)".*\) += (-?\d+)')


def trace(binary, test):
    """The calls on the lease file and its temporary file that `test` made,
    in order: (name, file, arguments, result); None when the test failed."""
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "trace")
        # LeakSanitizer cannot work under ptrace: the sanitized build runs
        # without it here.
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        run = subprocess.run(
            ["strace", "-f", "-y", "-qq", "-s", "0", "-e", "trace=" + CALLS, "-o", output,
             binary, "--gtest_filter=" + test],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        if run.returncode != 0:
            print(run.stdout)
            return None
        calls = []
        with open(output) as lines:
            for line in lines:
                m = CALL.match(line)
                if m:
                    calls.append(m.groups())
                    continue
                m = RENAME.match(line)
                if m:
                    calls.append((m.group(1), m.group(2), "", m.group(3)))
        return calls


def check_batch(binary):
    calls = trace(binary, BATCH_TEST)
    if calls is None:
        return False
    names = [name for name, _, _, _ in calls]
    print("calls on the lease file:", names)
    batch = calls[names.index("fdatasync") + 1:] if "fdatasync" in names else []
    if [name for name, _, _, _ in batch] != ["write", "fdatasync"]:
        print("FAILED: expected one write and one fdatasync for the batch")
        return False
    asked = int(batch[0][2].rsplit(",", 1)[1])
    taken = int(batch[0][3])
    if asked != taken or asked < 64 * 40:
        print("FAILED: the batch's write asked %d bytes and wrote %d" % (asked, taken))
        return False
    print("the batch: one write of %d bytes, one fdatasync" % taken)
    return True


def check_rewrite(binary):
    calls = trace(binary, REWRITE_TEST)
    if calls is None:
        return False
    temporary = [(name, result) for name, path, _, result in calls if path.endswith(".tmp")]
    print("calls on the temporary file:", [name for name, _ in temporary])
    renames = [i for i, (name, _) in enumerate(temporary) if name.startswith("rename")]
    if len(renames) != 1 or temporary[renames[0]][1] != "0":
        print("FAILED: expected one rename of the temporary file")
        return False
    before = [name for name, _ in temporary[:renames[0]]]
    # The new file's text, flushed; the rows carried over, flushed.
    if before != ["write", "fdatasync", "write", "fdatasync"]:
        print("FAILED: the rows carried over are not flushed before the rename")
        return False
    print("the rewrite: its text and the rows carried over each flushed before the rename")
    return True


def main():
    if shutil.which("strace") is None:
        print("STRACE UNAVAILABLE")
        return 0
    batch = check_batch(sys.argv[1])
    rewrite = check_rewrite(sys.argv[1])
    return 0 if batch and rewrite else 1


if __name__ == "__main__":
    sys.exit(main())
