#!/usr/bin/env python3
"""Runs with standard input, output or error closed (<&-, >&-, 2>&-).

The input file must never take the place of a standard descriptor: keys are
never read from it and output never goes into it. Where strace can trace, the
descriptor that the open of the file returned is checked as well.
"""

import os

import hostile
from hostile import NONTEXT, TEXT


class ClosedDescriptors(hostile.HostileCase):
    def traced_open_descriptors(self, redirections, args, name, keys=b""):
        """Runs under strace and returns the descriptors the opens of `name` got."""
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)
        log = self.path("trace.log")
        script = 'exec "$@" ' + redirections
        prefix = ["sh", "-c", script, "sh"] + hostile.strace_prefix(log, "-e", "trace=open,openat")
        run = self.run_program(args, keys, prefix=prefix)
        return run, hostile.opened_descriptors(log, name)

    def test_closed_input_reads_every_answer_as_no(self):
        # The file's first byte would answer yes if keys were read from it.
        cases = [
            ("non-text file: declined", b"y" + NONTEXT, 1, b"Do you wish to continue (Y/N) ? \n"),
            ("text file: no chart", b"y\n" + TEXT, 0,
             b"Do you wish to see the character comparison (Y/N) ? \n"),
        ]
        for label, data, status, ending in cases:
            with self.subTest(label):
                name = self.write_file("answers.txt", data)
                run = self.run_shell("<&-", [name])
                self.assertEqual(run.returncode, status, run)
                self.assertTrue(run.stdout.endswith(ending), run.stdout)
                self.assertEqual(run.stderr, b"")
                # Same run, keys from an empty pipe: the closed input changes nothing.
                self.assertEqual(self.run_program([name]).stdout, run.stdout)

    def test_closed_input_is_not_replaced_by_the_file(self):
        name = self.write_file("answers.txt", b"y" + NONTEXT)
        run, fds = self.traced_open_descriptors("<&-", [name], name)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(len(fds), 1, fds)
        self.assertGreater(fds[0], 2, "the input file became a standard descriptor")

    def test_closed_output_ends_with_status_9_and_the_report(self):
        name = self.write_file("text.txt", TEXT)
        cases = [
            ("usage screen", []),
            ("wrong option", ["-x", name]),
            ("analysis", [name]),
            ("analysis with the option", ["-e", name]),
            ("missing file", ["absent.txt"]),
        ]
        for label, args in cases:
            with self.subTest(label):
                run = self.run_shell(">&-", args, keys=b"yy")
                self.assertEqual(run.returncode, 9, run)
                self.assertReport(run.stderr, 9)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(), TEXT, "output went into the input file")

    def test_closed_output_is_not_replaced_by_the_file(self):
        name = self.write_file("text.txt", TEXT)
        run, fds = self.traced_open_descriptors(">&-", [name], name, keys=b"y")
        self.assertEqual(run.returncode, 9, run)
        self.assertTrue(all(fd > 2 for fd in fds), fds)

    def test_closed_error_output_leaves_the_run_as_it_is(self):
        text = self.write_file("text.txt", TEXT)
        nontext = self.write_file("binary.bin", NONTEXT)
        cases = [
            ("text, no chart", [text], b"n", 0),
            ("text, chart", [text], b"y\n", 0),
            ("non-text declined", [nontext], b"n", 1),
            ("missing file", ["absent.txt"], b"", 1),
            ("wrong option", ["-x", text], b"", 2),
            ("usage screen", [], b"", 0),
        ]
        for label, args, keys, status in cases:
            with self.subTest(label):
                run = self.run_shell("2>&-", args, keys)
                self.assertEqual(run.returncode, status, run)
                self.assertEqual(run.stdout, self.run_program(args, keys).stdout)
        with open(self.path(text), "rb") as f:
            self.assertEqual(f.read(), TEXT)

    def test_closed_error_output_is_not_replaced_by_the_file(self):
        name = self.write_file("text.txt", TEXT)
        run, fds = self.traced_open_descriptors("2>&-", [name], name, keys=b"n")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(len(fds), 1, fds)
        self.assertGreater(fds[0], 2)

    def test_a_failure_with_error_output_closed_keeps_its_status(self):
        name = self.write_file("text.txt", TEXT)
        run = self.run_shell(">/dev/full 2>&-", [name], b"n")
        self.assertEqual(run.returncode, 28, run)

    def test_all_three_closed(self):
        name = self.write_file("answers.txt", b"y" + NONTEXT)
        run = self.run_shell("<&- >&- 2>&-", [name])
        self.assertEqual(run.returncode, 9, run)
        with open(self.path(name), "rb") as f:
            self.assertEqual(f.read(), b"y" + NONTEXT)


if __name__ == "__main__":
    hostile.main()
