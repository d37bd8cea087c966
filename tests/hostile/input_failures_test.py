#!/usr/bin/env python3
"""Input files that cannot be used: unreadable ones (run as an unprivileged
user), special files, and (under strace) a size query, a read or a close
that fails after a successful open.

The golden cases in tests/e2e/cases cover the names: missing, empty, of 300
bytes, too long, with control bytes; a directory, a FIFO and /dev/null.
"""

import errno
import os
import shutil
import socket
import subprocess

import hostile
from hostile import TEXT

NOT_FOUND = b"Error: File not found !\n"
TOO_SMALL = b"\nERROR: This file is too small !\n     - Are you sure this is a text file ?\n"
NOBODY = 65534


def announcement(name):
    return b"\nReading file: " + name.encode() + b" ... "


def reason(name, error):
    """What standard error says when `name` cannot be opened."""
    return b"quorvane: " + name.encode() + b": " + os.strerror(error).encode() + b"\n"


class UnreadableFiles(hostile.HostileCase):
    """Root may read anything, so these runs drop to the user nobody."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.prefix = []
        elif shutil.which("setpriv"):
            self.prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        else:
            self.skipTest("running as root without setpriv (util-linux): cannot drop privileges")

    def test_permissions_decide(self):
        os.mkdir(self.path("locked"), 0o700)
        shutil.copy(self.path(self.write_file("open.txt", TEXT)), self.path("locked/inside.txt"))
        # Listed but not searchable, even by its owner; searchable again for the cleanup.
        os.chmod(self.path("locked"), 0o600)
        self.addCleanup(os.chmod, self.path("locked"), 0o700)
        cases = [
            # name, mode, outcome
            ("write-only.txt", 0o200, errno.EACCES),
            ("no-access.txt", 0o000, errno.EACCES),
            ("locked/inside.txt", None, errno.EACCES),
            # Opened for reading only, so a read-only file is analysed.
            ("read-only.txt", 0o444, "analysed"),
            ("readable.txt", 0o644, "analysed"),
        ]
        program = self.binary_for_others() if self.prefix else None
        for name, mode, outcome in cases:
            with self.subTest(name):
                if mode is not None:
                    self.write_file(name, TEXT, mode)
                run = self.run_program([name], b"n", prefix=self.prefix, program=program)
                if outcome != "analysed":
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (1, announcement(name) + NOT_FOUND, reason(name, outcome)))
                else:
                    self.assertEqual(run.returncode, 0, run)
                    self.assertTrue(run.stdout.startswith(announcement(name) + b"Done.\n"), run.stdout)
                    self.assertEqual(run.stderr, b"")


class DroppedPrivileges(hostile.HostileCase):
    """The runs as another user get a copy of the program they can reach: built in a
    folder no one else may enter (a clone under /root, mode 0700), the program itself
    cannot be run by them."""

    def test_another_user_runs_the_copy(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv (util-linux) to run as another user")
        os.mkdir(self.path("locked"), 0o700)
        locked = self.path("locked/quorvane")
        shutil.copy2(hostile.binary, locked)
        # A command between them, as prlimit is in the tests of the process limits: setpriv
        # alone would still reach the program with root's capabilities.
        prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "env"]
        denied = self.run_program(["--version"], prefix=prefix, program=locked)
        self.assertIn(b"Permission denied", denied.stderr, "the user nobody ran a program in a folder of mode 0700")
        run = self.run_program(["--version"], prefix=prefix, program=self.binary_for_others(locked))
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"\nQuorvane 1.0.0\n", b""))


def promises_more_than_it_holds(path):
    """Whether the file's size at the open is 30 or more and it holds fewer bytes."""
    if not os.path.exists(path) or os.stat(path).st_size < 30:
        return False
    with open(path, "rb") as f:
        return len(f.read()) < 30


class SpecialFiles(hostile.HostileCase):
    def test_files_that_are_not_regular(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(self.path("socket"))
        os.symlink("nowhere.txt", self.path("dangling"))
        os.symlink("loop-b", self.path("loop-a"))
        os.symlink("loop-a", self.path("loop-b"))
        os.symlink(self.write_file("target.txt", TEXT), self.path("link.txt"))
        os.mkfifo(self.path("fifo-with-writer"))
        # Our own writer (opened read-write, so the open does not wait).
        writer = os.open(self.path("fifo-with-writer"), os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, writer)
        os.write(writer, TEXT)
        cases = [
            # name, outcome, status, why it could not be opened
            ("socket", NOT_FOUND, 1, errno.ENXIO),
            ("dangling", NOT_FOUND, 1, errno.ENOENT),
            ("loop-a", NOT_FOUND, 1, errno.ELOOP),
            ("dir-as-file/", NOT_FOUND, 1, errno.EISDIR),
            ("target.txt/", NOT_FOUND, 1, errno.ENOTDIR),
            # A size below 30 at the open decides before anything is read.
            ("fifo-with-writer", TOO_SMALL, 1, None),
            ("/dev/zero", TOO_SMALL, 1, None),
            ("/proc/self/status", TOO_SMALL, 1, None),
        ]
        # A size of 4096 at the open, and 5 bytes or so to read: too small by what was read.
        sysfs = "/sys/devices/system/cpu/online"
        if promises_more_than_it_holds(sysfs):
            cases.append((sysfs, TOO_SMALL, 1, None))
        else:
            with self.subTest(sysfs):
                self.skipTest(f"{sysfs} does not say 30 bytes or more and hold fewer here")
        os.mkdir(self.path("dir-as-file"))
        for name, outcome, status, error in cases:
            with self.subTest(name):
                run = self.run_program([name], b"n")
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (status, announcement(name) + outcome, reason(name, error) if error else b""))
        run = self.run_program(["link.txt"], b"n")
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(run.stdout.startswith(announcement("link.txt") + b"Done.\n"))


class FailuresAfterTheOpen(hostile.HostileCase):
    """strace makes one call on the input file fail: the run ends at once with
    the report and the error's number, after the announcement ended by a line
    break and nothing else."""

    def setUp(self):
        super().setUp()
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)

    def traced(self, name, injection, keys=b"n"):
        prefix = hostile.strace_prefix(self.path("trace.log"), "-P", self.path(name), "-e", "signal=none",
                                       "-e", "trace=" + injection.split(":")[0], "-e", "inject=" + injection)
        return self.run_program([name], keys, prefix=prefix)

    def test_failing_calls_end_the_run_with_their_error(self):
        name = self.write_file("text.txt", TEXT * 40)
        cases = [
            # The first stat is the open's own check of the file's type.
            ("the type check at the open", "%fstat:error=EIO:when=1", None),
            ("the size query", "%fstat:error=EIO:when=2", errno.EIO),
            ("the first read", "read:error=EIO:when=1", errno.EIO),
            ("the read that finds the end", "read:error=EISDIR:when=2", errno.EISDIR),
            ("the close", "close:error=EIO", errno.EIO),
            ("the close, out of space", "close:error=ENOSPC", errno.ENOSPC),
        ]
        for label, injection, error in cases:
            with self.subTest(label):
                run = self.traced(name, injection)
                if error is None:
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (1, announcement(name) + NOT_FOUND, reason(name, errno.EIO)))
                    continue
                self.assertEqual(run.returncode, error, run)
                self.assertReport(run.stderr, error)
                self.assertEqual(run.stdout, announcement(name) + b"\n")

    def test_interrupted_reads_are_retried(self):
        # The large file is read ahead on a thread of its own.
        for size, reads in ((40, (1, 2)), (20000, (1, 4, 12))):
            name = self.write_file(f"text-{size}.txt", TEXT * size)
            complete = self.run_program([name], b"n")
            for k in reads:
                with self.subTest(size=size, read=k):
                    run = self.traced(name, f"read:error=EINTR:when={k}")
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (0, complete.stdout, b""))

    def test_a_failing_read_ahead_ends_the_run_with_its_error(self):
        name = self.write_file("large.txt", TEXT * 20000)
        for k in (1, 3, 12):
            with self.subTest(read=k):
                run = self.traced(name, f"read:error=EIO:when={k}")
                self.assertEqual(run.returncode, errno.EIO, run)
                self.assertReport(run.stderr, errno.EIO)
                self.assertEqual(run.stdout, announcement(name) + b"\n")


if __name__ == "__main__":
    hostile.main()
