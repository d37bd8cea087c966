#!/usr/bin/env python3
"""What a run on a small file asks of the system, under strace: its start
is most of its cost, so it starts no thread and probes nothing of the
machine (no core count, no file under /proc or /sys); its transcript is
written whole before the question and the rest after the key.
"""

import re

import hostile

QUESTION = b"Do you wish to see the character comparison (Y/N) ? "


def calls_of_the_program(log):
    """(name, arguments and result) of each system call in an strace log from
    the program's own start on, where it ignores SIGPIPE: what the loader and
    a sanitizer's runtime do before it (such as reading /proc/self/maps) is
    not the program's."""
    pattern = re.compile(r"^(?:\d+ +)?(\w+)\((.*)$")
    with open(log, encoding="utf-8", errors="replace") as f:
        made = [m.groups() for m in map(pattern.match, f) if m]
    starts = [k for k, (name, args) in enumerate(made) if name == "rt_sigaction" and args.startswith("SIGPIPE")]
    return made[starts[0]:] if starts else []


class SmallRun(hostile.HostileCase):
    def test_a_small_file_is_read_without_threads_or_probes(self):
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)
        # A file of a few kilobytes, and one of a few chunks.
        for size in (3000, 200000):
            with self.subTest(size=size):
                name = self.write_file("small.txt", hostile.prose(size, 3))
                log = self.path("trace.log")
                run = self.run_program([name], b"n", prefix=hostile.strace_prefix(log, "-s", "0"))
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertTrue(run.stdout.endswith(QUESTION + b"\n"), run.stdout[-200:])
                made = calls_of_the_program(log)
                self.assertNotEqual(made, [], "the trace shows no start of the program")
                unwanted = ("clone", "clone3", "fork", "vfork", "sched_getaffinity")
                self.assertEqual([n for n, _ in made if n in unwanted], [])
                opened = [re.search(r'"([^"]*)"', args).group(1) for n, args in made if n in ("open", "openat")]
                probes = [p for p in opened if p.startswith(("/proc/", "/sys/"))]
                self.assertEqual(probes, [])
                self.assertIn(name, opened)
                # Standard output: everything up to the question in one write, the line break after the key.
                writes = [args for n, args in made if n == "write" and args.startswith("1,")]
                self.assertEqual(len(writes), 2, writes)


if __name__ == "__main__":
    hostile.main()
