#!/usr/bin/env python3
"""Big inputs: a sparse file of 5 GiB counted exactly in constant memory, and
a file of a million different words ranked correctly.

The run times are printed, not judged.
"""

import os
import random
import resource
import re
import shutil
import subprocess
import sys
import time
import unittest

import hostile

GiB = 1 << 30


def run_measured(test, args, keys):
    """Runs the program; returns (status, stdout, peak resident set in KiB, seconds).

    The peak is measured by /usr/bin/time, not by this process: a child forked
    from Python would carry Python's own peak past its exec."""
    out_path, rss_path = test.path("out.txt"), test.path("rss.txt")
    started = time.monotonic()
    with open(out_path, "wb") as out:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_path, hostile.binary] + args,
                             cwd=test.dir, env=hostile.ENV, input=keys, stdout=out,
                             stderr=subprocess.PIPE, timeout=hostile.DEADLINE)
    seconds = time.monotonic() - started
    test.assertEqual(run.stderr, b"")
    with open(out_path, "rb") as out, open(rss_path) as rss:
        return run.returncode, out.read(), int(rss.read().split()[-1]), seconds


def summary(stdout):
    """The summary's figures by their labels."""
    return {m.group(1).decode(): int(m.group(2))
            for m in re.finditer(rb"^(Size|Letters|Numbers|Total words|Different words|Sentences): (\d+)",
                                 stdout, re.M)}


class SparseFile(hostile.HostileCase):
    SIZE = 5 * GiB
    # Text at the start, across the 4 GiB mark and at the end; zero bytes
    # everywhere else.
    ISLANDS = [(0, b"Alpha beta. Gamma 42\n"),
               (4 * GiB - 5, b"Delta epsilon.\n"),
               (5 * GiB - 18, b"Zeta eta. Theta 7\n")]

    def test_five_gibibytes_counted_exactly_in_constant_memory(self):
        with open(self.path("small.txt"), "wb") as f:
            f.write(b"".join(text for _, text in self.ISLANDS) + b"\0" * 40)
        with open(self.path("big.bin"), "wb") as f:
            f.truncate(self.SIZE)
            for offset, text in self.ISLANDS:
                f.seek(offset)
                f.write(text)
        self.assertEqual(os.path.getsize(self.path("big.bin")), self.SIZE)

        # Keys: go on although it is not text, then no chart.
        small_status, small_out, small_rss, _ = run_measured(self, ["small.txt"], b"yn")
        status, out, rss, seconds = run_measured(self, ["big.bin"], b"yn")
        print(f"\n5 GiB sparse file: {seconds:.1f} s, peak RSS {rss} KiB "
              f"(small file: {small_rss} KiB)", file=sys.stderr)

        self.assertEqual(status, 0, out)
        self.assertIn(b"WARNING: This file doesn't seem to be a text file !", out)
        self.assertIn(b"\nDone.\n", out)
        # Alpha beta Gamma Delta epsilon Zeta eta Theta; 42 and 7; sentences
        # start at Alpha, Gamma, Zeta and Theta (Delta has no terminator before it).
        self.assertEqual(summary(out), {"Size": self.SIZE, "Letters": 38, "Numbers": 3,
                                        "Total words": 10, "Different words": 10, "Sentences": 4})
        self.assertEqual(small_status, 0)
        self.assertEqual(summary(small_out)["Total words"], 10)
        # Constant memory: the 5 GiB run needs no more than a small one, give
        # or take allocator noise.
        self.assertLess(rss - small_rss, 16 * 1024, f"peak RSS {rss} KiB against {small_rss} KiB")


class MillionWords(hostile.HostileCase):
    def test_a_million_different_words_ranked(self):
        rnd = random.Random(1000000)
        # Ten words with distinct counts lead the chart; one word is the longest.
        top = [(w, 30 - k) for k, w in enumerate(
            ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"])]
        longest = "abcdefghijklmnopqrstuvwxyzabc"
        others = 1_000_000 - len(top) - 1

        words = [numbered_word(i) for i in range(others)] + [longest]
        for w, n in top:
            words += [w] * n
        rnd.shuffle(words)
        separators = [" ", " ", " ", "\n", ", ", "\t"]
        text = "".join(w + rnd.choice(separators) for w in words).encode()
        with open(self.path("words.txt"), "wb") as f:
            f.write(text)

        status, out, rss, seconds = run_measured(self, ["words.txt"], b"n")
        print(f"\n1 million different words ({len(text)} bytes): {seconds:.1f} s, peak RSS {rss} KiB",
              file=sys.stderr)
        self.assertEqual(status, 0, out[-2000:])
        self.assertEqual(summary(out), {
            "Size": len(text), "Letters": sum(len(w) for w in words), "Numbers": 0,
            "Total words": len(words), "Different words": 1_000_000, "Sentences": 0})
        self.assertIn(f"\nThe longest word: {longest} (29 char)\n".encode(), out)
        chart = re.findall(r"^ *([a-z]+) ≡+ (\d+)$", out.decode(), re.M)
        self.assertEqual([(w, int(n)) for w, n in chart], top)

        # The whole word list: a line for each, the counts adding up, the
        # chart's rows first.
        status, listed, rss, seconds = run_measured(self, ["--words", "words.txt"], b"")
        print(f"the word list: {seconds:.1f} s, peak RSS {rss} KiB", file=sys.stderr)
        self.assertEqual(status, 0)
        lines = [line.split(b"\t") for line in listed.split(b"\n")[:-1]]
        self.assertEqual(len(lines), 1_000_000)
        self.assertEqual(sum(int(count) for count, _ in lines), len(words))
        self.assertEqual([(w.decode(), int(n)) for n, w in lines[:10]], top)
        self.assertEqual(sorted(w for _, w in lines[10:]), sorted(w.encode() for w in set(words) - dict(top).keys()))


def numbered_word(i):
    """Word number i: "w" and five letters, never one of the tests' other words."""
    letters = []
    for _ in range(5):
        i, r = divmod(i, 26)
        letters.append(chr(97 + r))
    return "w" + "".join(letters)


class BoundedMemory(hostile.HostileCase):
    """Memory limits that a vocabulary passes end the run during the scan with
    the out-of-memory report and status 12; text of few words runs in them."""

    def run_limited(self, name, kind, limit):
        def set_limit():
            resource.setrlimit(kind, (limit, limit))
        return self.run_program([name], b"n", preexec_fn=set_limit)

    def test_memory_grows_with_the_different_words_only(self):
        # About 80 bytes a word: a million words fit in 96 MiB, two million
        # take 160 MiB.
        self.write_file("words.txt", "".join(numbered_word(i) + "\n" for i in range(2_000_000)).encode())
        self.write_file("small.txt", hostile.TEXT)
        # 40 MB of a few words: memory grows with the different words, not
        # with the file.
        self.write_file("repeated.txt", b"The quick brown fox jumps over the lazy dog.\n" * 900_000)
        for kind, label in ((resource.RLIMIT_AS, "address space"), (resource.RLIMIT_DATA, "data")):
            control = self.run_limited("small.txt", kind, 64 << 20)
            if control.returncode != 0:
                self.skipTest(f"this build cannot run in 64 MiB of {label} (a sanitizer build?): "
                              + control.stderr.decode(errors="replace")[:200])
            for limit in (64 << 20, 96 << 20):
                with self.subTest(label, mib=limit >> 20):
                    run = self.run_limited("words.txt", kind, limit)
                    self.assertEqual(run.returncode, 12, run.stderr)
                    self.assertReport(run.stderr, 12)
                    self.assertEqual(run.stdout, b"\nReading file: words.txt ... \n")
                    run = self.run_limited("repeated.txt", kind, limit)
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    self.assertEqual(summary(run.stdout)["Different words"], 8)
            with self.subTest(label, mib=512):
                run = self.run_limited("words.txt", kind, 512 << 20)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertEqual(summary(run.stdout)["Different words"], 2_000_000)


class ThreadsAtTheLimit(hostile.HostileCase):
    """A data limit just above what one core needs: the threads give way to
    reading in step whenever they would pass it, so no run on more cores
    ends with status 12 where one core finishes."""

    def run_on(self, cpus, name, limit):
        def set_limit():
            resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
            os.sched_setaffinity(0, cpus)
        return self.run_program([name], b"n", preexec_fn=set_limit)

    def test_a_limit_that_one_core_fits_fits_every_core_count(self):
        with open(hostile.binary, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("a sanitizer build holds memory of its own (shadow, quarantine) past any budget")
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            self.skipTest("one CPU only: there is no run on threads to compare")
        # 3 MiB of one sentence, then words that are all different, to 16 MiB:
        # large enough for threads.
        sentence = b"The quick brown fox jumps over the lazy dog. "
        text = bytearray(sentence * ((3 << 20) // len(sentence)))
        i = 0
        while len(text) < 16 << 20:
            text += b"v%x " % i
            i += 1
        name = self.write_file("words.txt", bytes(text[:16 << 20]))
        one = cpus[:1]
        alone = self.run_on(one, name, 1 << 40)
        self.assertEqual((alone.returncode, alone.stderr), (0, b""))
        # The least data limit that one core finishes in, to a percent.
        low, high = 16 << 20, 1 << 30
        while high - low > high // 100:
            mid = (low + high) // 2
            run = self.run_on(one, name, mid)
            self.assertIn(run.returncode, (0, 12), run.stderr)
            low, high = (low, mid) if run.returncode == 0 else (mid, high)
        self.assertEqual(self.run_on(one, name, high).returncode, 0)
        for label, on in (("two cores", cpus[:2]), ("all cores", cpus)):
            for limit in (high, high + high // 50):
                with self.subTest(label, mib=limit / (1 << 20)):
                    run = self.run_on(on, name, limit)
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    self.assertEqual(run.stdout, alone.stdout)


def mounts():
    """(file system type, mount point, super options) of every mount."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            tail = fields[fields.index("-") + 1:]
            yield tail[0], fields[4], tail[2].split(",") if len(tail) > 2 else []


class ControlGroupLimit(hostile.HostileCase):
    """A control group's memory limit, which the system enforces by ending
    the process (no allocation fails first): the run must end itself before."""

    LIMIT = 192 << 20

    def make_group(self):
        """A new group with a memory limit and no swap, of version 2 or else
        in a version 1 memory hierarchy; skips where none can be made (not
        root, no memory controller)."""
        if os.geteuid() != 0:
            self.skipTest("needs root to make a control group")
        made = self.make_group_v2() or self.make_group_v1()
        if made is None:
            self.skipTest("no control group file system here hands the memory controller down")
        return made

    def make_group_in(self, parent, limits):
        group = os.path.join(parent, f"quorvane-test-{os.getpid()}")
        try:
            os.mkdir(group)
        except OSError as e:
            self.skipTest(f"cannot make a control group under {parent}: {e}")
        self.addCleanup(os.rmdir, group)
        for name, value in limits:
            path = os.path.join(group, name)
            if os.path.exists(path):
                with open(path, "w") as f:
                    f.write(str(value))
        return group

    def make_group_v2(self):
        mount = next((m for fstype, m, _ in mounts() if fstype == "cgroup2"), None)
        if mount is None:
            return None
        try:
            with open(os.path.join(mount, "cgroup.subtree_control")) as f:
                if "memory" not in f.read().split():
                    return None
        except OSError:
            return None
        return self.make_group_in(mount, (("memory.max", self.LIMIT), ("memory.swap.max", 0)))

    def make_group_v1(self):
        mount = next((m for fstype, m, options in mounts() if fstype == "cgroup" and "memory" in options), None)
        if mount is None:
            return None
        own = "/"
        with open("/proc/self/cgroup") as f:
            for line in f:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                if "memory" in controllers.split(","):
                    own = path
        # Memory and swap together no more than memory alone: no swap.
        return self.make_group_in(mount + own.rstrip("/"), (("memory.limit_in_bytes", self.LIMIT),
                                                            ("memory.memsw.limit_in_bytes", self.LIMIT)))

    def run_in(self, group, name):
        def join():
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))
        return self.run_program([name], b"n", preexec_fn=join)

    def test_a_vocabulary_past_the_group_limit_ends_the_run_cleanly(self):
        with open(hostile.binary, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("a sanitizer build holds memory of its own (shadow, quarantine) past any budget")
        group = self.make_group()
        self.write_file("small.txt", hostile.TEXT)
        control = self.run_in(group, "small.txt")
        self.assertEqual((control.returncode, control.stderr), (0, b""))
        # About 80 bytes a word with the room kept back for the ranking:
        # 3 million words fit in 192 MiB, 4 million take 330 MiB.
        self.write_file("words.txt", "".join(numbered_word(i) + "\n" for i in range(4_000_000)).encode())
        run = self.run_in(group, "words.txt")
        self.assertEqual(run.returncode, 12, f"ended by signal {-run.returncode}" if run.returncode < 0 else run)
        self.assertReport(run.stderr, 12)
        self.assertEqual(run.stdout, b"\nReading file: words.txt ... \n")


class WithoutThreads(hostile.HostileCase):
    """A process limit that leaves no room for a second thread: a large file
    is then read in step, with the same result."""

    def test_a_large_file_is_read_in_step(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"):
            self.skipTest("needs root, setpriv and prlimit (util-linux) to limit another user's processes")
        name = self.write_file("large.txt", hostile.TEXT * 20000)
        os.chmod(self.dir, 0o755)
        normal = self.run_program([name], b"n")
        # The user nobody with room for one process: this one.
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--nproc=1:1"]
        probe = subprocess.run(prefix + ["sh", "-c", "/bin/true & wait"], env=hostile.ENV, capture_output=True)
        self.assertNotEqual(probe.returncode, 0, "the limit should leave no room for another task")
        # LeakSanitizer needs a task of its own at the exit: not here.
        limited = self.run_program([name], b"n", prefix=prefix + ["env", "ASAN_OPTIONS=detect_leaks=0"],
                                   program=self.binary_for_others())
        self.assertEqual((limited.returncode, limited.stderr), (0, b""))
        self.assertEqual(limited.stdout, normal.stdout)


if __name__ == "__main__":
    hostile.main()
