#!/usr/bin/env python3
"""Checks scripts/skip-reasons, which scripts/check's summary lists the skipped
tests with: a scratch project whose tests skip in each of the ways the
project's tests do is run by ctest into a JUnit file, and every skip must
come out with its reason, and nothing else.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from checks import check, outcome

PROJECT = r'''
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
# A terminal test that cannot run here, by its status.
add_test(NAME tty.case COMMAND sh -c "echo 'skipped: strace is not installed'; exit 77")
set_tests_properties(tty.case PROPERTIES SKIP_RETURN_CODE 77)
# The fresh set-up's way.
add_test(NAME dist.fresh COMMAND sh -c "echo 'SKIP: cannot make a mount namespace here'; exit 77")
set_tests_properties(dist.fresh PROPERTIES SKIP_RETURN_CODE 77)
# GoogleTest's GTEST_SKIP, as the test prints it.
add_test(NAME Suite.Case COMMAND sh -c "printf 'x.cpp:89: Skipped\\nno poll system call to watch for\\n\\n[  SKIPPED ] Suite.Case (0 ms)\\n'")
# Python unittest skips inside a test that passes, a subtest's among them.
add_test(NAME hostile.case COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/cases.py)
add_test(NAME plain COMMAND sh -c "echo passed")
'''

CASES = '''
import unittest
class Limits(unittest.TestCase):
    def test_as_nobody(self):
        self.skipTest("needs root")
    def test_each(self):
        for n in (1, 2):
            with self.subTest(tasks=n):
                if n == 2:
                    self.skipTest("no room for two")
    def test_runs(self):
        pass
unittest.main(argv=["cases", "-v"])
'''

EXPECTED = [
    "dev      tty.case: strace is not installed",
    "dev      dist.fresh: cannot make a mount namespace here",
    "dev      Suite.Case: no poll system call to watch for",
    "dev      hostile.case Limits.test_as_nobody: needs root",
    "dev      hostile.case Limits.test_each (tasks=2): no room for two",
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorvane-skips-") as scratch:
        with open(os.path.join(scratch, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        with open(os.path.join(scratch, "cases.py"), "w") as f:
            f.write(CASES)
        build = os.path.join(scratch, "dev")
        subprocess.run(["cmake", "-S", scratch, "-B", build], check=True, capture_output=True)
        subprocess.run(["ctest", "--test-dir", build, "--output-junit", "ctest-junit.xml"], capture_output=True)
        junit = os.path.join(build, "ctest-junit.xml")
        check(os.path.exists(junit), "ctest wrote no JUnit file")
        done = subprocess.run([opts.script, junit, os.path.join(scratch, "absent", "ctest-junit.xml")],
                              capture_output=True, text=True)
        check(done.returncode == 0 and done.stderr == "", f"status {done.returncode}: {done.stderr}")
        lines = [line.strip() for line in done.stdout.splitlines()]
        check(sorted(lines) == sorted(EXPECTED), "the skips and their reasons:\n" + "\n".join(lines))
    return outcome("skip reasons checks passed")


if __name__ == "__main__":
    sys.exit(main())
