#!/usr/bin/env python3
"""JSON runs under hostile conditions: output that cannot be written, closed
descriptors, failing calls on the file (under strace), keys that are never
to be read, and a terminal for the output. The word list's output fails
alike.

A JSON run writes its object whole at the end, or nothing: a failure of the
user's making leaves standard output untouched, with its message on standard
error and its status; an input/output failure gives its report and number.
"""

import errno
import json
import os
import re
import subprocess

import hostile
from hostile import NONTEXT, TEXT

NOT_FOUND = b"Error: File not found !\n"
TOO_SMALL = b"ERROR: This file is too small !\n     - Are you sure this is a text file ?\n"
WRONG_OPTION = b"ERROR: Incorrect usage of parameters !\n"


class JsonOutput(hostile.HostileCase):
    def setUp(self):
        super().setUp()
        self.text = self.write_file("text.txt", TEXT)
        self.nontext = self.write_file("binary.bin", NONTEXT)
        self.small = self.write_file("small.txt", b"too small")

    def user_failures(self):
        # label, arguments, status, message
        return [
            ("missing file", ["--json", "absent.txt"], 1,
             NOT_FOUND + b"quorvane: absent.txt: No such file or directory\n"),
            ("a directory", ["--json", "."], 1, NOT_FOUND + b"quorvane: .: Is a directory\n"),
            ("too small", ["--json", "-e", self.small], 1, TOO_SMALL),
            ("a device", ["--json", "/dev/null"], 1, TOO_SMALL),
            ("wrong option", ["--words", self.text, self.text], 2, WRONG_OPTION),
            ("words of a missing file", ["--words", "absent.txt"], 1,
             NOT_FOUND + b"quorvane: absent.txt: No such file or directory\n"),
        ]

    def test_output_that_cannot_be_written(self):
        for label, redirection, error in (("full disk", ">/dev/full", errno.ENOSPC), ("closed", ">&-", errno.EBADF)):
            for args in (["--json", self.text], ["--json", "-e", self.nontext], ["--words", self.text]):
                with self.subTest(label, args=args):
                    run = self.run_shell(redirection, args)
                    self.assertEqual(run.returncode, error, run)
                    self.assertReport(run.stderr, error)

    def test_several_files_end_at_the_first_failed_write(self):
        # The first object cannot be written: the run ends there, so the
        # missing file after it is never looked at.
        for label, redirection, error in (("full disk", ">/dev/full", errno.ENOSPC), ("closed", ">&-", errno.EBADF)):
            with self.subTest(label):
                run = self.run_shell(redirection, ["--json", self.text, "absent.txt", self.text])
                self.assertEqual(run.returncode, error, run)
                self.assertReport(run.stderr, error)

    def test_reader_gone_before_the_start(self):
        for option in ("--json", "--words"):
            with self.subTest(option):
                out_r, out_w = os.pipe()
                os.close(out_r)
                run = subprocess.run([hostile.binary, option, self.text], cwd=self.dir, env=hostile.ENV,
                                     stdout=out_w, stderr=subprocess.PIPE, timeout=hostile.DEADLINE)
                os.close(out_w)
                self.assertEqual(run.returncode, errno.EPIPE, run)
                self.assertReport(run.stderr, errno.EPIPE)

    def test_failures_of_the_users_making_leave_the_output_untouched(self):
        # Into a full disk or closed: nothing is written, so nothing fails.
        for label, args, status, message in self.user_failures():
            for redirection in ("", ">/dev/full", ">&-"):
                with self.subTest(label, redirection=redirection):
                    run = self.run_shell(redirection, args)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (status, b"", message))

    def test_a_closed_error_output_leaves_the_status(self):
        for label, args, status, _ in self.user_failures():
            with self.subTest(label):
                run = self.run_shell("2>&-", args)
                self.assertEqual((run.returncode, run.stdout), (status, b""))
        run = self.run_shell("2>&-", ["--json", self.text])
        self.assertEqual(run.returncode, 0)
        self.assertEqual(json.loads(run.stdout)["file"], self.text)

    def test_keys_are_never_read(self):
        # The file would be declined, and the chart shown, if keys were read;
        # an input held open and never written must not hold the run up.
        for label, name, text_like in (("not text", self.nontext, False), ("text", self.text, True)):
            with self.subTest(label):
                with subprocess.Popen([hostile.binary, "--json", name], cwd=self.dir, env=hostile.ENV,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE) as program:
                    out = program.stdout.read()
                    err = program.stderr.read()
                    status = program.wait(timeout=hostile.DEADLINE)
                    program.stdin.close()
                self.assertEqual((status, err), (0, b""))
                self.assertIs(json.loads(out)["text_like"], text_like)
                for keys in (b"n", b"yyy", b""):
                    self.assertEqual(self.run_program(["--json", name], keys).stdout, out)

    def test_on_a_terminal(self):
        # The terminal gets the object alone, its modes stay as they were,
        # and a locale that is not UTF-8 gets every character past ASCII as
        # an escape: the same object to a reader.
        # Latin-1 bytes in the name: code page 437's Θ for each é.
        name = b"r\xe9sum\xe9.txt"
        with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
            f.write(TEXT)
        piped = self.run_program(["--json", name])
        self.assertEqual(piped.returncode, 0, piped)
        for locale, ascii_only in (("C.UTF-8", False), ("C", True), ("en_US.ISO-8859-1", True)):
            with self.subTest(locale=locale):
                shown = self.run_on_terminal(["--json", name], locale)
                self.assertNotIn(b"\x1b", shown)
                self.assertEqual(json.loads(shown), json.loads(piped.stdout))
                if ascii_only:
                    self.assertTrue(shown.isascii(), shown)
                    self.assertIn(rb"\u0398", shown)
                else:
                    self.assertEqual(shown, piped.stdout)


class JsonUnderStrace(hostile.HostileCase):
    """strace sees every write of a JSON run and makes calls fail."""

    def setUp(self):
        super().setUp()
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)
        self.text = self.write_file("text.txt", TEXT * 40)

    def traced(self, args, *options):
        out, log = self.path("out.json"), self.path("trace.log")
        with open(out, "wb") as o:
            run = subprocess.run(hostile.strace_prefix(log, "-e", "signal=none", *options) + [hostile.binary] + args,
                                 cwd=self.dir, env=hostile.ENV, stdout=o, stderr=subprocess.PIPE,
                                 timeout=hostile.DEADLINE)
        with open(out, "rb") as o, open(log, encoding="utf-8", errors="replace") as f:
            return run, o.read(), f.read()

    def test_the_object_is_written_whole_at_the_end(self):
        run, out, log = self.traced(["--json", self.text], "-e", "trace=write,read", "-P", self.path("out.json"),
                                    "-P", self.path(self.text))
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        calls = re.findall(r"^\d+ +(read|write)\(", log, re.M)
        self.assertEqual(calls.count("write"), 1, log)
        self.assertEqual(calls[-1], "write", "the object is written after the last read")
        self.assertEqual(json.loads(out)["size"], len(TEXT * 40))

    def test_failures_end_the_run_with_nothing_on_the_output(self):
        cases = [
            ("the write", ["-P", self.path("out.json"), "-e", "trace=write", "-e", "inject=write:error=EIO"],
             errno.EIO),
            ("the write, out of space",
             ["-P", self.path("out.json"), "-e", "trace=write", "-e", "inject=write:error=ENOSPC"], errno.ENOSPC),
            ("the first read", ["-P", self.path(self.text), "-e", "trace=read", "-e", "inject=read:error=EIO:when=1"],
             errno.EIO),
            ("the close", ["-P", self.path(self.text), "-e", "trace=close", "-e", "inject=close:error=EIO"],
             errno.EIO),
        ]
        for label, options, error in cases:
            with self.subTest(label):
                run, out, _ = self.traced(["--json", self.text], *options)
                self.assertEqual(run.returncode, error, run)
                self.assertReport(run.stderr, error)
                self.assertEqual(out, b"")

    def test_a_failed_read_ends_a_run_of_several_files_at_once(self):
        # The second file's first read fails: the first object stays, the
        # run ends with the error, and the third file is never opened.
        second = self.write_file("second.txt", TEXT * 40)
        third = self.write_file("third.txt", TEXT * 40)
        first = self.run_program(["--json", self.text]).stdout
        run, out, log = self.traced(["--json", self.text, second, third], "-P", self.path(second), "-P",
                                    self.path(third), "-e", "trace=openat,read", "-e",
                                    "inject=read:error=EIO:when=1")
        self.assertEqual(run.returncode, errno.EIO, run)
        self.assertReport(run.stderr, errno.EIO)
        self.assertEqual(out, first)
        self.assertNotIn("third.txt", log)

    def test_each_object_is_written_whole_once_its_file_is_read(self):
        second = self.write_file("second.txt", TEXT * 41)
        run, out, log = self.traced(["--json", self.text, second], "-e", "trace=write,read", "-P",
                                    self.path("out.json"), "-P", self.path(self.text), "-P", self.path(second))
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        calls = re.findall(r"^\d+ +(read|write)\(([^,]*)", log, re.M)
        writes = [k for k, (call, _) in enumerate(calls) if call == "write"]
        self.assertEqual(len(writes), 2, log)
        self.assertEqual(writes[-1], len(calls) - 1, "the second object is written after the last read")
        self.assertLess(writes[0], writes[-1] - 1, "the first object is written before the second file is read")
        self.assertEqual([json.loads(line)["size"] for line in out.splitlines()], [len(TEXT * 40), len(TEXT * 41)])

    def test_an_interrupted_write_is_retried(self):
        complete = self.run_program(["--json", self.text]).stdout
        run, out, _ = self.traced(["--json", self.text], "-P", self.path("out.json"), "-e", "trace=write", "-e",
                                  "inject=write:error=EINTR:when=1")
        self.assertEqual((run.returncode, run.stderr, out), (0, b"", complete))


if __name__ == "__main__":
    hostile.main()
