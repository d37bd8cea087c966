#!/usr/bin/env python3
"""Output that cannot be written: a pipe whose reader has gone, a full disk,
and (under strace) a failure injected into each write in turn.

Every such run ends at once with the report on standard error and the
error's number as its status, never by a signal and never in a hang, and
nothing of the program's later output follows the failure.
"""

import array
import errno
import fcntl
import os
import re
import subprocess
import termios
import time

import hostile
from hostile import NONTEXT, TEXT

CHART_QUESTION = b"Do you wish to see the character comparison (Y/N) ? "
GO_ON_QUESTION = b"Do you wish to continue (Y/N) ? "


def bytes_waiting(fd):
    buf = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    return buf[0]


def waiting_for_room(pid):
    """Whether the process sleeps in a write or a wait for a descriptor."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            number = f.read().split()[0]
    except (FileNotFoundError, IndexError):
        return False
    # x86-64 numbers of write, poll, select, ppoll, pselect6, epoll_wait, epoll_pwait
    return number in {"1", "7", "23", "270", "271", "232", "281"}


class ClosedPipe(hostile.HostileCase):
    def start(self, args):
        """Starts the program with its output and its keys in pipes of our own."""
        out_r, out_w = os.pipe()
        keys_r, keys_w = os.pipe()
        proc = subprocess.Popen([hostile.binary] + args, cwd=self.dir, env=hostile.ENV,
                                stdin=keys_r, stdout=out_w, stderr=subprocess.PIPE)
        os.close(out_w)
        os.close(keys_r)
        self.addCleanup(proc.kill)
        return proc, out_r, keys_w

    def wait_for_output(self, proc, fd, length):
        """Waits until the program has written `length` bytes: it is then at its question."""
        deadline = time.monotonic() + hostile.DEADLINE
        while bytes_waiting(fd) < length:
            self.assertIsNone(proc.poll(), "the program ended before its question")
            self.assertLess(time.monotonic(), deadline, "the program did not reach its question")
            time.sleep(0.01)
        self.assertEqual(bytes_waiting(fd), length)

    def test_reader_gone_at_a_question(self):
        text = self.write_file("text.txt", TEXT)
        nontext = self.write_file("binary.bin", NONTEXT)
        # file, keys to reach the question, the question, the key sent once the reader is gone
        cases = [
            ("chart question, answered yes: the page fails", text, b"", CHART_QUESTION, b"y"),
            ("chart question, answered no: the line break fails", text, b"", CHART_QUESTION, b"n"),
            ("chart question, no key at all", text, b"", CHART_QUESTION, b""),
            ("go-on question, answered yes", nontext, b"", GO_ON_QUESTION, b"y"),
            ("go-on question, answered no", nontext, b"", GO_ON_QUESTION, b"n"),
        ]
        for label, name, keys, question, key in cases:
            with self.subTest(label):
                complete = self.run_program([name], keys + key + b"n").stdout
                upto = complete[:complete.index(question) + len(question)]
                proc, out_r, keys_w = self.start([name])
                os.write(keys_w, keys)
                self.wait_for_output(proc, out_r, len(upto))
                self.assertEqual(os.read(out_r, 10), upto[:10])
                os.close(out_r)
                os.write(keys_w, key)
                os.close(keys_w)
                stderr = proc.stderr.read()
                proc.stderr.close()
                self.assertEqual(proc.wait(timeout=hostile.DEADLINE), errno.EPIPE)
                self.assertReport(stderr, errno.EPIPE)

    def test_reader_gone_before_the_start(self):
        name = self.write_file("text.txt", TEXT)
        for label, args in [("usage screen", []), ("analysis", [name]), ("wrong option", ["-e"])]:
            with self.subTest(label):
                out_r, out_w = os.pipe()
                os.close(out_r)
                run = subprocess.run([hostile.binary] + args, cwd=self.dir, env=hostile.ENV,
                                     input=b"yy", stdout=out_w, stderr=subprocess.PIPE,
                                     timeout=hostile.DEADLINE)
                os.close(out_w)
                self.assertEqual(run.returncode, errno.EPIPE, run)
                self.assertReport(run.stderr, errno.EPIPE)


class FullDisk(hostile.HostileCase):
    def test_dev_full(self):
        text = self.write_file("text.txt", TEXT)
        nontext = self.write_file("binary.bin", NONTEXT)
        cases = [
            ("usage screen", [], b""),
            ("wrong option", ["-x", text], b""),
            ("missing file", ["absent.txt"], b""),
            ("text with the chart", [text], b"y\n"),
            ("non-text accepted", ["-e", nontext], b"yy"),
        ]
        for label, args, keys in cases:
            with self.subTest(label):
                run = self.run_shell(">/dev/full", args, keys)
                self.assertEqual(run.returncode, errno.ENOSPC, run)
                self.assertReport(run.stderr, errno.ENOSPC)


class InjectedWriteFailures(hostile.HostileCase):
    """strace makes the n-th write to standard output fail; the output file must
    then hold exactly what the writes before it wrote, and the report must be
    the only write after it."""

    def setUp(self):
        super().setUp()
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)

    def traced_run(self, args, keys, inject=None):
        out, err, log = self.path("out.txt"), self.path("err.txt"), self.path("trace.log")
        options = ["-P", out, "-P", err, "-e", "trace=write", "-e", "signal=none", "-xx", "-s", "100000"]
        if inject:
            options += ["-e", "inject=write:" + inject]
        with open(out, "wb") as o, open(err, "wb") as e:
            run = subprocess.run(hostile.strace_prefix(log, *options) + [hostile.binary] + args,
                                 cwd=self.dir, env=hostile.ENV, input=keys, stdout=o, stderr=e,
                                 timeout=hostile.DEADLINE)
        writes = []
        pattern = re.compile(r'write\((\d+), "((?:\\x[0-9a-f]{2})*)", \d+\)\s+=\s+(-?\d+)')
        with open(log) as f:
            for line in f:
                m = pattern.search(line)
                if m:
                    data = bytes.fromhex(m.group(2).replace("\\x", ""))
                    writes.append((int(m.group(1)), data, int(m.group(3))))
        with open(out, "rb") as o, open(err, "rb") as e:
            return run.returncode, o.read(), e.read(), writes

    def test_each_write_failing_in_turn(self):
        name = self.write_file("text.txt", TEXT)
        # Through the whole run, chart page included.
        keys = b"y\n"
        status, complete, stderr, writes = self.traced_run([name], keys)
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual(b"".join(data for fd, data, n in writes), complete)
        # Written whole before the question, then the chart's page when its key is awaited.
        self.assertGreaterEqual(len(writes), 2)
        self.assertTrue(writes[0][1].endswith(CHART_QUESTION), writes[0])
        for k in range(1, len(writes) + 1):
            for error in ([errno.EIO, errno.ENOSPC, errno.EPIPE] if k in (1, len(writes)) else [errno.EIO]):
                with self.subTest(write=k, error=errno.errorcode[error]):
                    status, out, err, traced = self.traced_run(
                        [name], keys, f"error={errno.errorcode[error]}:when={k}")
                    self.assertEqual(status, error)
                    self.assertReport(err, error)
                    before = b"".join(data for fd, data, n in writes[:k - 1])
                    self.assertEqual(out, before)
                    # The failed write, then the report and nothing else.
                    self.assertEqual(len(traced), k + 1, traced)
                    self.assertEqual(traced[k - 1][2], -1)
                    self.assertEqual(traced[k][0], 2)

    def test_an_interrupted_write_is_retried(self):
        name = self.write_file("text.txt", TEXT)
        status, complete, stderr, writes = self.traced_run([name], b"y\n")
        for k in (1, len(writes) // 2, len(writes)):
            with self.subTest(write=k):
                status, out, err, _ = self.traced_run([name], b"y\n", f"error=EINTR:when={k}")
                self.assertEqual((status, out, err), (0, complete, b""))


class NonBlockingOutput(hostile.HostileCase):
    def test_a_full_non_blocking_pipe_is_waited_for(self):
        # Output inherited in non-blocking mode (shared with a program that set
        # it) says EAGAIN when full: the run waits for room instead of failing.
        name = self.write_file("text.txt", TEXT)
        complete = self.run_program([name], b"y\n").stdout
        out_r, out_w = os.pipe()
        os.set_blocking(out_w, False)
        filler = 0
        try:
            while True:
                filler += os.write(out_w, b"\0" * 4096)
        except BlockingIOError:
            pass
        proc = subprocess.Popen([hostile.binary, name], cwd=self.dir, env=hostile.ENV,
                                stdin=subprocess.PIPE, stdout=out_w, stderr=subprocess.PIPE)
        self.addCleanup(proc.kill)
        os.close(out_w)
        proc.stdin.write(b"y\n")
        proc.stdin.close()
        # Room is made only once the program has met the full pipe.
        deadline = time.monotonic() + hostile.DEADLINE
        while proc.poll() is None and not waiting_for_room(proc.pid):
            self.assertLess(time.monotonic(), deadline, "the program never met the full pipe")
            time.sleep(0.01)
        received = b""
        while chunk := os.read(out_r, 65536):
            received += chunk
        os.close(out_r)
        stderr = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual((proc.wait(timeout=hostile.DEADLINE), stderr), (0, b""))
        self.assertEqual(received[filler:], complete)


if __name__ == "__main__":
    hostile.main()
