#!/usr/bin/env python3
"""The file "-" is standard input, whatever it is: each run of it gives the transcript, the
JSON object, the word list and the status of the same bytes in a named file, with the
name "-".

Runs of "-" have no controlling terminal (a session of their own), so every question is
answered no at once; the named runs get their keys from /dev/null, which answers the same.

Run as: standard_input_test.py --binary PATH
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
DEADLINE = 240
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
binary = None


def large_text():
    """About 13 MB, enough for the threads when it is a regular file, and many words."""
    words = [f"w{n:x}" for n in range(5000)] + ["The", "cat", "sat."]
    line = " ".join(words[(k * 7919) % len(words)] for k in range(200)) + "\n"
    return (line * (13_000_000 // len(line) + 1)).encode()


# name, content (30 bytes and more are accepted, fewer too small)
CONTENTS = [
    ("text", open(os.path.join(FIXTURES, "cat_and_dog.txt"), "rb").read()),
    ("not text", open(os.path.join(FIXTURES, "numbers.txt"), "rb").read()),
    ("29 bytes", b"a" * 29),
    ("30 bytes", b"a" * 30),
    ("empty", b""),
    ("large", large_text()),
]
ARGUMENTS = [[], ["-e"], ["--json"], ["--json", "-e"], ["--words"], ["--words", "-e"]]


def write_all(fd, data):
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
    except BrokenPipeError:
        pass


def feed(path, data, opener):
    """A thread that writes `data` into the FIFO or pipe at `path` once it is opened."""
    thread = threading.Thread(target=lambda: write_all(opener(path), data))
    thread.start()
    return thread


class StandardInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quorvane-stdin-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_program(self, args, stdin):
        run = subprocess.run([binary, *args], cwd=self.dir, env=ENV, stdin=stdin, capture_output=True,
                             timeout=DEADLINE, start_new_session=True)
        return run.returncode, run.stdout, run.stderr

    def named(self, args, data):
        """The run on a named file of one byte's name, so that the lines break where they do with "-"."""
        with open(os.path.join(self.dir, "a"), "wb") as f:
            f.write(data)
        status, out, err = self.run_program(args + ["a"], subprocess.DEVNULL)
        if "--json" in args:
            return status, out.replace(b'{"file": "a", ', b'{"file": "-", ', 1), err
        return status, out.replace(b"Reading file: a ... ", b"Reading file: - ... ", 1).replace(
            b"\nFilename: a\n", b"\nFilename: -\n", 1), err

    def through(self, way, args, data):
        """The run of "-" with `data` on standard input, given `way`."""
        if way == "redirected file":
            path = os.path.join(self.dir, "input")
            with open(path, "wb") as f:
                f.write(data)
            with open(path, "rb") as f:
                return self.run_program(args + ["-"], f)
        if way == "pipe":
            r, w = os.pipe()
            writer = feed(w, data, lambda fd: fd)
            try:
                return self.run_program(args + ["-"], r)
            finally:
                os.close(r)
                writer.join()
        path = os.path.join(self.dir, "fifo")
        os.mkfifo(path)
        writer = feed(path, data, lambda p: os.open(p, os.O_WRONLY))
        try:
            with open(path, "rb") as f:
                return self.run_program(args + ["-"], f)
        finally:
            writer.join()
            os.unlink(path)

    def test_each_way_gives_the_run_of_the_named_file(self):
        for label, data in CONTENTS:
            for args in ARGUMENTS:
                expected = self.named(args, data)
                for way in ("redirected file", "pipe", "fifo"):
                    with self.subTest(label, args=args, way=way):
                        self.assertEqual(self.through(way, args, data), expected)

    def test_a_redirected_file_is_read_from_where_it_stands(self):
        data = CONTENTS[0][1] * 3
        path = os.path.join(self.dir, "input")
        with open(path, "wb") as f:
            f.write(data)
        for args in ARGUMENTS:
            with self.subTest(args=args), open(path, "rb") as f:
                f.seek(38)
                self.assertEqual(self.run_program(args + ["-"], f), self.named(args, data[38:]))

    def test_a_redirected_file_is_left_at_its_end(self):
        # Read in step or on threads, the file is consumed as any reader to its end leaves it.
        for label, data in (CONTENTS[0], CONTENTS[-1]):
            path = os.path.join(self.dir, "input")
            with open(path, "wb") as f:
                f.write(data)
            for args in ([], ["--json"]):
                with self.subTest(label, args=args), open(path, "rb") as f:
                    run = subprocess.run(["sh", "-c", '"$@" >/dev/null; cat', "sh", binary, *args, "-"],
                                         cwd=self.dir, env=ENV, stdin=f, capture_output=True,
                                         timeout=DEADLINE, start_new_session=True)
                    self.assertEqual((run.stdout, run.stderr), (b"", b""))

    def test_a_file_named_dash_is_reached_as_dot_slash_dash(self):
        with open(os.path.join(self.dir, "-"), "wb") as f:
            f.write(CONTENTS[0][1])
        # "-" is standard input, even beside a file of that name.
        status, out, _ = self.run_program(["-"], subprocess.DEVNULL)
        self.assertEqual(status, 1)
        self.assertIn(b"ERROR: This file is too small !", out)
        status, out, _ = self.run_program(["./-"], subprocess.DEVNULL)
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"\nReading file: ./- ... Done.\n\nFilename: ./-\nSize: 38 bytes\n"), out)

    def test_a_folder_on_standard_input_cannot_be_opened(self):
        for args, out, err in (([], b"\nReading file: - ... Error: File not found !\n", b""),
                               (["--json"], b"", b"Error: File not found !\n")):
            with self.subTest(args=args):
                fd = os.open(self.dir, os.O_RDONLY)
                try:
                    got = self.run_program(args + ["-"], fd)
                finally:
                    os.close(fd)
                self.assertEqual(got, (1, out, err + b"quorvane: -: Is a directory\n"))

    def test_a_closed_standard_input_fails_as_a_read(self):
        for args, out in (([], b"\nReading file: - ... \n"), (["--json"], b"")):
            with self.subTest(args=args):
                run = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh", binary, *args, "-"], cwd=self.dir,
                                     env=ENV, capture_output=True, timeout=DEADLINE, start_new_session=True)
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (9, out, b"quorvane: cannot read the file: Bad file descriptor (error 9)\n"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    opts, rest = parser.parse_known_args()
    binary = os.path.abspath(opts.binary)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
