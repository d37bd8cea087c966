#!/usr/bin/env python3
"""An allocation made to fail, one at a time, at each of the first hundred
of a run (a preloaded library, tests/support/failing_allocation.cpp): the
run ends with the out-of-memory report and status 12, or gets over it and
gives its normal result. Never a crash, an abort, or another library's
message and status. With the output into a pipe, and on a terminal (which
reads the terminal's entry and sets up the colour screens). Then a shortage
that lasts: every allocation from the n-th on fails (n from 2: the first
is the C++ library's reserve for exceptions, made before the program
starts), so that the report itself has nothing to allocate with.

Run as: allocation_failures_test.py --binary PATH (--shim LIBRARY | --sanitized)
"""

import argparse
import os
import pty
import select
import subprocess
import sys
import threading

import hostile

FIRST = 100
REPORTS = (b"quorvane: out of memory: Cannot allocate memory (error 12)\n", b"quorvane: out of memory\n")
shim = None
sanitized = False


def run_on_terminal(argv, cwd, env, keys):
    """The program with its output on a pseudo-terminal and its keys from a pipe: status,
    what the terminal got, standard error."""
    master, slave = pty.openpty()
    try:
        program = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=slave,
                                   stderr=subprocess.PIPE)
    finally:
        os.close(slave)
    shown = bytearray()

    def drain():
        while True:
            ready, _, _ = select.select([master], [], [], hostile.DEADLINE)
            if not ready:
                return
            try:
                data = os.read(master, 4096)
            except OSError:  # the other end closed
                return
            if not data:
                return
            shown.extend(data)
    reader = threading.Thread(target=drain)
    reader.start()
    try:
        _, err = program.communicate(keys, timeout=hostile.DEADLINE)
    finally:
        reader.join()
        os.close(master)
    return program.returncode, bytes(shown), err


class FailedAllocations(hostile.HostileCase):
    def setUp(self):
        super().setUp()
        if sanitized:
            self.skipTest("a sanitizer build brings its own allocator, which the preload cannot replace")
        self.name = self.write_file("text.txt", hostile.prose(3000, 2))
        self.digits = self.write_file("digits.txt", b"0123456789\n" * 10)

    def runs(self, args, keys, terminal, lasting=False):
        env = dict(hostile.ENV, LD_PRELOAD=shim)
        if terminal:
            env["TERM"] = "xterm-256color"

        def one(fail_at):
            env["QUORVANE_FAIL_ALLOCATIONS_FROM" if lasting else "QUORVANE_FAIL_ALLOCATION"] = str(fail_at)
            argv = [hostile.binary] + args
            if terminal:
                return run_on_terminal(argv, self.dir, env, keys)
            # A session of its own: no controlling terminal to take the keys of a run of "-" from.
            done = subprocess.run(argv, cwd=self.dir, env=env, input=keys, capture_output=True,
                                  timeout=hostile.DEADLINE, start_new_session=True)
            return done.returncode, done.stdout, done.stderr
        return one

    def check_each_failure(self, args, keys, terminal, lasting=False):
        run = self.runs(args, keys, terminal, lasting)
        normal = run(0)
        # Standard error says why a file could not be opened, and nothing else.
        self.assertEqual(normal[2], b"quorvane: no-such-file.txt: No such file or directory\n"
                         if args == ["no-such-file.txt"] else b"", normal)
        ended = 0
        for k in range(2 if lasting else 1, FIRST + 1):
            with self.subTest(allocation=k):
                status, out, err = run(k)
                if status == 12:
                    ended += 1
                    self.assertIn(err, REPORTS[:1] if lasting else REPORTS)
                    # What was written stands, cut short, and nothing else (on a terminal,
                    # but the bytes that put it back); each JSON object is written whole or not at all.
                    if args[:1] == ["--json"]:
                        self.assertTrue(normal[1].startswith(out) and out[-1:] in (b"", b"\n"), out)
                    elif not terminal:
                        self.assertTrue(normal[1].startswith(out) or
                                        (out.endswith(b"\n") and normal[1].startswith(out[:-1])), out)
                    else:
                        self.assertTerminalPutBack(out)
                else:
                    self.assertEqual((status, err), (normal[0], normal[2]), f"status {status}, standard error {err!r}")
                    self.assertEqual(out, normal[1])
        # The shim worked: some failure ended a run.
        self.assertGreater(ended, 0, "no allocation failure ended a run")

    def assertTerminalPutBack(self, shown):
        """After whatever was sent, the normal screen, the colours and the cursor are back."""
        if b"\x1b" not in shown:
            return
        if b"\x1b[?1049h" in shown:
            self.assertGreater(shown.rfind(b"\x1b[?1049l"), shown.rfind(b"\x1b[?1049h"), shown[-200:])
        self.assertTrue(shown.rstrip(b"\r\n").endswith(b"\x1b[0m\x1b[?25h"), shown[-200:])

    def test_into_a_pipe(self):
        for args, keys in (([self.name], b"n"), ([self.digits], b"yyk"), (["--help"], b""), ([], b""),
                           (["--json", self.name], b""), (["--json", "-e", self.digits], b""),
                           (["--json", self.name, self.digits], b""), (["--words", self.name], b"")):
            with self.subTest(args=args):
                self.check_each_failure(args, keys, terminal=False)

    def test_on_a_terminal(self):
        for args, keys in (([self.name], b"y "), ([self.digits], b"n"), (["--json", self.name], b"")):
            with self.subTest(args=args):
                self.check_each_failure(args, keys, terminal=True)

    def test_a_lasting_shortage(self):
        with open(self.path(self.name), "rb") as f:
            text = f.read()
        for args, keys, terminal in (([self.name], b"n", False), ([self.digits], b"yyk", False),
                                     # the file from a pipe
                                     (["-"], text, False), (["--json", "-"], text, False),
                                     (["--help"], b"", False), ([], b"", False),
                                     (["--json", self.name], b"", False), (["no-such-file.txt"], b"", False),
                                     (["--json", self.name, self.digits], b"", False), (["--words", self.name], b"", False),
                                     ([self.name], b"y ", True), ([self.digits], b"n", True),
                                     (["--json", self.name], b"", True)):
            with self.subTest(args=args, terminal=terminal):
                self.check_each_failure(args, keys, terminal, lasting=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--shim")
    parser.add_argument("--sanitized", action="store_true")
    opts, rest = parser.parse_known_args()
    shim, sanitized = opts.shim and os.path.abspath(opts.shim), opts.sanitized
    sys.argv = [sys.argv[0]] + rest
    hostile.main()
