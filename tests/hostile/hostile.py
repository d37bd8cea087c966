"""What the runs of the program under hostile conditions share.

Each *_test.py here is a unittest module run as
    python3 <module> --binary path/to/quorvane [unittest options]
and uses only the Python 3 standard library (and strace where it says so).
"""

import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
# Only a guard against a hang, never a measure of speed.
DEADLINE = 240

# Text enough to pass the size test, without the non-text warning.
TEXT = b"A short text, with words enough to pass the size test.\n"
# Every byte value once: judged non-text, so the run asks whether to go on.
NONTEXT = bytes(range(256))

binary = None


def main():
    global binary
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    opts, rest = parser.parse_known_args()
    binary = os.path.abspath(opts.binary)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)


def report_pattern(error):
    """The one line the program writes on standard error for a failed I/O."""
    text = re.escape(os.strerror(error).encode())
    return re.compile(rb"quorvane: [^\n]+: " + text + rb" \(error %d\)\n" % error)


class HostileCase(unittest.TestCase):
    """A test with a scratch folder as the working directory of its runs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quorvane-hostile-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_file(self, name, data, mode=0o644):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)
        return name

    def run_program(self, args, keys=b"", prefix=(), program=None, **kwargs):
        """Runs the program (or `program`) in the scratch folder; keys are its standard input."""
        argv = list(prefix) + [program or binary] + list(args)
        return subprocess.run(argv, cwd=self.dir, env=ENV, input=keys, capture_output=True,
                              timeout=DEADLINE, **kwargs)

    def binary_for_others(self, source=None):
        """A copy of the program that another user can run: the build may lie in a folder
        that no one else may enter, such as a clone under /root (mode 0700)."""
        copy = self.path("quorvane-for-others")
        shutil.copyfile(source or binary, copy)
        os.chmod(copy, 0o755)
        return copy

    def run_shell(self, redirections, args, keys=b""):
        """Runs the program with shell redirections such as '<&-' applied to it."""
        script = 'exec "$@" ' + redirections
        return self.run_program(args, keys, prefix=["sh", "-c", script, "sh"])

    def run_on_terminal(self, args, locale):
        """Runs the program with a pseudo-terminal as its input and output, in
        `locale`; checks that it ended well and left the terminal's modes as
        they were, and returns what the terminal got (its CR LF as LF)."""
        env = dict(ENV, LC_ALL=locale, TERM="xterm-256color")
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        try:
            run = subprocess.run([binary] + list(args), cwd=self.dir, env=env, stdin=slave, stdout=slave,
                                 stderr=subprocess.PIPE, timeout=DEADLINE)
            after = termios.tcgetattr(slave)
        finally:
            os.close(slave)
        shown = bytearray()
        try:
            while chunk := os.read(master, 65536):
                shown += chunk
        except OSError:  # the other end closed
            pass
        os.close(master)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(after, before)
        # The terminal's own line discipline ends the line with CR LF.
        return bytes(shown).replace(b"\r\n", b"\n")

    def reference(self, name, data):
        """The run on a file that holds `data` from the start, under the same name."""
        os.makedirs(self.path("reference"), exist_ok=True)
        with open(self.path(os.path.join("reference", name)), "wb") as f:
            f.write(data)
        run = subprocess.run([binary, name], cwd=self.path("reference"), env=ENV,
                             input=b"n", capture_output=True, timeout=DEADLINE)
        return run.returncode, run.stdout, run.stderr

    def assertReport(self, stderr, error):
        self.assertIsNotNone(report_pattern(error).fullmatch(stderr),
                             f"standard error should be the report of error {error}: {stderr!r}")


def prose(size, seed):
    """Text of many words and sentences, different for each seed."""
    words = []
    length = i = 0
    while length < size:
        word = "".join(chr(97 + (i * seed + k) % 26) for k in range(1 + i % 9))
        words.append(("The " if i % 7 == 0 else "") + word + (". " if i % 11 == 10 else ",\n" if i % 13 == 0 else " "))
        length += len(words[-1])
        i += 1
    return "".join(words).encode()[:size]


def strace_refusal():
    """Why strace cannot trace here, or None when it can."""
    if shutil.which("strace") is None:
        return "strace is not installed (.ci/install-deps installs it)"
    probe = subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        return "strace cannot trace here: " + probe.stderr.decode(errors="replace").strip()
    return None


def strace_prefix(log, *options):
    """The command words that run a program under strace, logging to `log`."""
    # LeakSanitizer cannot work under ptrace; the runs without strace keep it.
    return ["strace", "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"] + list(options)


def opened_descriptors(log, name):
    """The descriptors that the traced opens of `name` returned."""
    pattern = re.compile(r'open(?:at)?\((?:AT_FDCWD, )?"' + re.escape(name) + r'", [^)]*\) = (-?\d+)')
    with open(log, encoding="utf-8", errors="replace") as f:
        return [int(m.group(1)) for m in map(pattern.search, f) if m]
