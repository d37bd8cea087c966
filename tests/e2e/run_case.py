#!/usr/bin/env python3
"""Runs the program on one golden case and compares its output byte for byte.

A case is a folder:
  args             one argument per line; \\xNN and \\\\ are escapes (absent: no arguments)
  keys             what standard input holds (absent: empty)
  shared           fixtures from tests/e2e/fixtures/ that the case reads, one a
                   line: the fixture's name, then optionally the name it has in
                   the case (absent: none)
  setup.sh         run with sh in the scratch copy before the program (optional)
  expected.txt     standard output, exactly
  expected.status  exit status
  expected.stderr  standard error, exactly (absent: must be empty)
Any other file is input for the program. The program runs in a scratch copy
of the folder, so names are relative and the output does not depend on paths.
With --update the expected files are rewritten from the run instead.

A run whose first of two or more arguments is --json writes one JSON object a
line (JSON Lines), each in the layout that Python's own writer gives it: one
for every file it names when it ends with status 0, fewer otherwise, and none
when it names one file and fails.
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def decode_arg(line):
    out = bytearray()
    for part in re.split(r"(\\\\|\\x[0-9a-fA-F]{2})", line):
        if part == "\\\\":
            out += b"\\"
        elif re.fullmatch(r"\\x[0-9a-fA-F]{2}", part):
            out.append(int(part[2:], 16))
        else:
            out += part.encode("utf-8")
    return bytes(out)


def read_args(case):
    path = os.path.join(case, "args")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [decode_arg(line.rstrip("\n")) for line in f]


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def copy_shared(case, work):
    path = os.path.join(case, "shared")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        for line in f:
            names = line.split()
            if not names:
                continue
            if len(names) > 2:
                raise SystemExit(f"{path}: a line names a fixture and at most one copy: {line!r}")
            target = os.path.join(work, names[-1])
            if os.path.exists(target):
                raise SystemExit(f"{path}: {names[-1]} is in the case already")
            shutil.copyfile(os.path.join(FIXTURES, names[0]), target)


def show(label, data):
    sys.stdout.write(f"--- {label} ({len(data)} bytes)\n")
    sys.stdout.write(data.decode("utf-8", "backslashreplace"))
    if not data.endswith(b"\n"):
        sys.stdout.write("\n")


def differ(label, expected, actual):
    if expected == actual:
        return False
    sys.stdout.write(f"*** {label} differs\n")
    diff = difflib.diff_bytes(difflib.unified_diff, expected.splitlines(True), actual.splitlines(True),
                              b"expected", b"actual")
    sys.stdout.write(b"".join(diff).decode("utf-8", "backslashreplace") + "\n")
    return True


def json_faults(argv, status, stdout):
    """What is wrong with the output of a JSON run, or None (also for other runs)."""
    if len(argv) < 3 or argv[1] != b"--json":
        return None
    names = len(argv) - 2 - (argv[2] == b"-e" and len(argv) > 3)
    lines = stdout.split(b"\n")
    if lines.pop() != b"":
        return "standard output does not end with a line break"
    if status == 0 and len(lines) != names:
        return f"{len(lines)} lines for {names} files"
    if status != 0 and len(lines) >= names:
        return "a JSON run that fails has fewer objects than files (none for one)"
    for line in lines:
        try:
            value = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            return f"a line is no JSON text: {e}"
        if not isinstance(value, dict):
            return "a line is JSON but no object"
        if line != json.dumps(value, ensure_ascii=False).encode("utf-8"):
            return "an object is not on one line in the usual layout"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--update", action="store_true")
    opts = parser.parse_args()
    case = os.path.abspath(opts.case)
    binary = os.path.abspath(opts.binary)

    with tempfile.TemporaryDirectory(prefix="quorvane-e2e-") as scratch:
        work = os.path.join(scratch, "case")
        shutil.copytree(case, work, symlinks=True)
        copy_shared(case, work)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "QUORVANE": binary}
        if os.path.exists(os.path.join(work, "setup.sh")):
            subprocess.run(["sh", "-e", "setup.sh"], cwd=work, env=env, check=True)
        keys_path = os.path.join(work, "keys")
        keys = open(keys_path, "rb").read() if os.path.exists(keys_path) else b""
        argv = [binary.encode()] + read_args(case)
        run = subprocess.run(argv, cwd=work, env=env, input=keys, capture_output=True, timeout=120)

    fault = json_faults(argv, run.returncode, run.stdout)
    if fault:
        sys.stdout.write(f"*** {fault}\ncommand: {argv!r}\n")
        show("stdout", run.stdout)
        return 1

    if opts.update:
        with open(os.path.join(case, "expected.txt"), "wb") as f:
            f.write(run.stdout)
        with open(os.path.join(case, "expected.status"), "w") as f:
            f.write(f"{run.returncode}\n")
        stderr_path = os.path.join(case, "expected.stderr")
        if run.stderr:
            with open(stderr_path, "wb") as f:
                f.write(run.stderr)
        elif os.path.exists(stderr_path):
            os.remove(stderr_path)
        print(f"updated {case}")
        return 0

    expected_out = open(os.path.join(case, "expected.txt"), "rb").read()
    expected_status = int(open(os.path.join(case, "expected.status")).read().strip())
    stderr_path = os.path.join(case, "expected.stderr")
    expected_err = open(stderr_path, "rb").read() if os.path.exists(stderr_path) else b""

    failed = differ("stdout", expected_out, run.stdout)
    failed |= differ("stderr", expected_err, run.stderr)
    if run.returncode != expected_status:
        sys.stdout.write(f"*** status {run.returncode}, expected {expected_status}\n")
        failed = True
    if failed:
        sys.stdout.write(f"command: {argv!r}\ncase: {case}\n")
        show("stdout", run.stdout)
        show("stderr", run.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
