#!/usr/bin/env python3
"""A file that is cut short or extended while the program reads it (under
strace, which stops the program between two reads while the test changes
the file): the analysis covers the bytes that were read, exactly as if the
file had held them from the start, after one read and after several.
"""

import os
import re
import signal
import subprocess
import time

import hostile

# Reads take chunks of 64 blocks of 1537 bytes.
CHUNK = 64 * 1537


def traced_ids(log):
    """The process and thread ids in a strace log."""
    if not os.path.exists(log):
        return set()
    with open(log, errors="replace") as f:
        return {int(m.group(1)) for m in re.finditer(r"^(\d+) ", f.read(), re.M)}


class ChangingWhileRead(hostile.HostileCase):
    def setUp(self):
        super().setUp()
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)

    def run_changed(self, name, after_read, change):
        """Runs the program, stopped once read number `after_read` of the file
        is done (strace sends SIGSTOP at the read's entry; it arrives as the
        read returns), calls change(), then lets it go on."""
        log = self.path("trace.log")
        if os.path.exists(log):
            os.unlink(log)
        argv = hostile.strace_prefix(log, "-P", self.path(name), "-e", "trace=read",
                                     "-e", f"inject=read:signal=SIGSTOP:when={after_read}")
        with subprocess.Popen(argv + [hostile.binary, name], cwd=self.dir, env=hostile.ENV,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as program:
            try:
                stopped = self.await_stop(log, program)
                change()
                os.kill(stopped, signal.SIGCONT)
                out, err = program.communicate(b"n", timeout=hostile.DEADLINE)
            finally:
                if program.poll() is None:
                    # A stopped program outlives its tracer: end it first.
                    for pid in traced_ids(log):
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                    program.kill()
        return program.returncode, out, err

    def await_stop(self, log, program):
        """The id of a stopped thread, once strace has logged the stop."""
        deadline = time.monotonic() + hostile.DEADLINE
        # strace pads short ids with blanks.
        stop = re.compile(r"^(\d+) +--- stopped by SIGSTOP ---$", re.M)
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    m = stop.search(f.read())
                if m:
                    return int(m.group(1))
            self.assertIsNone(program.poll(), "the program ended before the read it was to stop after")
            time.sleep(0.01)
        self.fail("the program never stopped; the traced ids: %s" % sorted(traced_ids(log)))

    def test_the_analysis_covers_the_bytes_read(self):
        cases = [
            # name, size, after read, cut to (None: not cut), appended, bytes read
            ("cut short", 5 * CHUNK // 2, 1, 6 * CHUNK // 5, b"", 6 * CHUNK // 5),
            ("grown", 5 * CHUNK // 2, 1, None, hostile.prose(CHUNK, 3), 7 * CHUNK // 2),
            ("cut below what was read, then grown", 5 * CHUNK // 2, 1, CHUNK // 2, hostile.prose(2 * CHUNK, 5),
             5 * CHUNK // 2),
            ("six chunks, cut short", 6 * CHUNK, 2, 5 * CHUNK // 2, b"", 5 * CHUNK // 2),
            ("six chunks, grown", 6 * CHUNK, 2, None, hostile.prose(4 * CHUNK, 7), 10 * CHUNK),
            ("six chunks, cut below what was read, then grown", 6 * CHUNK, 3, CHUNK, hostile.prose(4 * CHUNK, 9),
             5 * CHUNK),
        ]
        for label, size, after_read, cut, appended, bytes_read in cases:
            with self.subTest(label):
                name = self.write_file("text.txt", hostile.prose(size, 1))

                def change():
                    with open(self.path(name), "r+b") as f:
                        if cut is not None:
                            f.truncate(cut)
                        f.seek(0, os.SEEK_END)
                        f.write(appended)

                with open(self.path(name), "rb") as f:
                    before = f.read(after_read * CHUNK)
                status, out, err = self.run_changed(name, after_read, change)
                with open(self.path(name), "rb") as f:
                    read = before + f.read()[after_read * CHUNK:]
                self.assertEqual(len(read), bytes_read)
                self.assertEqual((status, out, err), self.reference(name, read))
                self.assertIn(b"\nSize: %d bytes\n" % bytes_read, out)
                self.assertNotIn(b"WARNING", out)


if __name__ == "__main__":
    hostile.main()
