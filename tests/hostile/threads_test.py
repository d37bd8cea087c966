#!/usr/bin/env python3
"""A large file read in segments on several threads, under hostile
conditions: a file cut short or extended while the threads read it, a read
that fails in one of them, and process limits that leave room for no thread
or for a few. Reads are slowed and failed with strace.
"""

import errno
import os
import shutil
import subprocess
import time

import hostile

# From 12 MiB on a regular file is read on several threads, on two cores too.
LARGE = 12 << 20


def size_shown(stdout):
    for line in stdout.decode(errors="replace").splitlines():
        if line.startswith("Size: "):
            return int(line.split()[1])
    return None


class Threads(hostile.HostileCase):
    def setUp(self):
        super().setUp()
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)

    def test_a_file_changed_while_the_threads_read_it(self):
        # Every read of the file takes 50 ms, so the change falls among them;
        # wherever it falls, the run must be the one on the bytes it read:
        # those of the file as it was, up to the first short read, when it is
        # cut; those of the file as it is, when it grows.
        original = hostile.prose(LARGE, 1)
        cases = [
            ("cut short", LARGE // 3, b""),
            ("grown", None, hostile.prose(LARGE // 2, 3)),
        ]
        for label, cut, more in cases:
            with self.subTest(label):
                name = self.write_file("text.txt", original)
                argv = hostile.strace_prefix(self.path("trace.log"), "-P", self.path(name), "-e", "signal=none",
                                             "-e", "trace=pread64", "-e", "inject=pread64:delay_enter=50000")
                with subprocess.Popen(argv + [hostile.binary, name], cwd=self.dir, env=hostile.ENV,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE) as program:
                    time.sleep(0.5)
                    running = program.poll() is None
                    with open(self.path(name), "r+b") as f:
                        if cut is not None:
                            f.truncate(cut)
                        f.seek(0, os.SEEK_END)
                        f.write(more)
                    out, err = program.communicate(b"n", timeout=hostile.DEADLINE)
                self.assertTrue(running, "the run ended before the file was changed")
                read = size_shown(out)
                self.assertIsNotNone(read, out[-500:])
                content = (original if cut is not None else original + more)[:read]
                self.assertGreaterEqual(read, cut if cut is not None else len(original))
                self.assertEqual(len(content), read)
                self.assertEqual((program.returncode, out, err), self.reference(name, content))

    def test_a_read_failing_in_a_thread_ends_the_run_with_its_error(self):
        name = self.write_file("large.txt", hostile.prose(LARGE, 5))
        for k in (1, 2, 5):
            with self.subTest(read=k):
                argv = hostile.strace_prefix(self.path("trace.log"), "-P", self.path(name), "-e", "signal=none",
                                             "-e", "trace=pread64", "-e", f"inject=pread64:error=EIO:when={k}")
                run = self.run_program([name], b"n", prefix=argv)
                self.assertEqual(run.returncode, errno.EIO, run)
                self.assertReport(run.stderr, errno.EIO)
                self.assertEqual(run.stdout, b"\nReading file: large.txt ... \n")

    def test_process_limits_leave_room_for_no_thread_or_a_few(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"):
            self.skipTest("needs root, setpriv and prlimit (util-linux) to limit another user's processes")
        name = self.write_file("large.txt", hostile.prose(LARGE, 7))
        normal = self.run_program([name], b"n")
        self.assertEqual((normal.returncode, normal.stderr), (0, b""))
        for tasks in (1, 2, 4):
            with self.subTest(tasks=tasks):
                # The user nobody with room for this process and tasks - 1 threads.
                prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit",
                          f"--nproc={tasks}:{tasks}", "env", "ASAN_OPTIONS=detect_leaks=0"]
                limited = self.run_program([name], b"n", prefix=prefix, program=self.binary_for_others())
                self.assertEqual((limited.returncode, limited.stderr), (0, b""))
                self.assertEqual(limited.stdout, normal.stdout)


if __name__ == "__main__":
    hostile.main()
