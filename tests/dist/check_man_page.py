#!/usr/bin/env python3
"""Checks the man page: groff formats it without a warning, its header carries the
project's version, it has the sections a man page needs, and every fixed message
that the program prints (taken from real runs of the binary) is quoted in it
exactly, so the page cannot drift from the program.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

from checks import check, outcome

OPTIONS = ["-e", "--help", "-h", "--version"]
# Options only as the first of two or more arguments: alone, they are file names.
FIRST_OPTIONS = ["--json", "--words"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "OUTPUT TO PIPES AND FILES", "EXIT STATUS", "EXAMPLES"]
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}



def groff(man, device, *extra):
    return subprocess.run(["groff", "-man", "-ww", "-T" + device, *extra, man],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)


def program_lines(binary, scratch):
    """The lines of the program's fixed messages, from the runs that show them."""
    small = os.path.join(scratch, "small.txt")
    with open(small, "wb") as f:
        f.write(b"only 29 bytes of text here...")
    binary_file = os.path.join(scratch, "data.bin")
    with open(binary_file, "wb") as f:
        f.write(bytes(range(256)))
    text = os.path.join(scratch, "text.txt")
    with open(text, "wb") as f:
        f.write(b"The cat sat on the mat. The dog ran!\r\n")
    runs = [[], ["--help"], ["--version"], ["-x", text], [os.path.join(scratch, "missing")], [small], [binary_file],
            [text]]
    lines = []
    for args in runs:
        done = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=ENV, cwd=scratch, timeout=60)
        for line in done.stdout.decode("utf-8").split("\n"):
            if scratch in line:
                line = line.split(" ... ", 1)[1] if " ... " in line else ""
            # The reports' figures depend on the text; the man page describes them instead.
            if re.match(r"(Filename|Size|Letters|Numbers|Total words|Different words|Sentences|The longest word):",
                        line) or "\u2261" in line:
                continue
            if line.strip():
                lines.append(line.rstrip())
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--man", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--binary", required=True)
    opts = parser.parse_args()
    binary = os.path.abspath(opts.binary)

    for device in ("utf8", "ascii"):
        done = groff(opts.man, device, "-z")
        check(done.returncode == 0 and done.stderr == b"",
              f"groff -T{device} complains: {done.stderr.decode(errors='replace')}")

    with open(opts.man, encoding="utf-8") as f:
        source = f.read()
    header = re.search(r"^\.TH (.*)$", source, re.M)
    check(header is not None and f'"Quorvane {opts.version}"' in header.group(1),
          f".TH does not name Quorvane {opts.version}: {header.group(0) if header else None}")
    for name in SECTIONS:
        check(re.search(rf'^\.SH "?{re.escape(name)}"?$', source, re.M) is not None, f"no section {name}")

    # Every option the program takes has an entry of its own under OPTIONS.
    options = re.search(r"^\.SH OPTIONS$(.*?)^\.SH ", source, re.M | re.S)
    entries = re.findall(r"^\.TP\n\.B+R? (.*)$", options.group(1), re.M) if options else []
    named = {word.replace("\\-", "-").strip('",') for entry in entries for word in entry.split()}
    for option in OPTIONS + FIRST_OPTIONS:
        check(option in named, f"OPTIONS has no entry for {option}: {sorted(named)}")
    with tempfile.TemporaryDirectory(prefix="quorvane-man-") as scratch:
        for option in OPTIONS[1:]:
            done = subprocess.run([binary, option], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=ENV,
                                  cwd=scratch, timeout=60)
            check(done.returncode == 0 and b"Reading file" not in done.stdout,
                  f"{option} is documented as an option, but the program takes it as a file name")

    # Rendered without hyphenation or adjustment, each display line stays whole.
    shown = groff(opts.man, "utf8", "-rHY=0", "-dAD=l", "-P-cbou").stdout.decode("utf-8")
    displayed = {line.strip() for line in shown.split("\n")}
    flowing = " ".join(shown.split())
    with tempfile.TemporaryDirectory(prefix="quorvane-man-") as scratch:
        for line in program_lines(binary, scratch):
            quoted = line.strip() in displayed or " ".join(line.split()) in flowing
            check(quoted, f"the program prints {line!r}, the man page does not quote it")

    # Every key of the JSON object, taken from a real run, is described.
    json_section = re.search(r'^\.SH "JSON OUTPUT"$(.*?)^\.SH ', source, re.M | re.S)
    described = json_section.group(1).replace("\\-", "-") if json_section else ""
    with tempfile.TemporaryDirectory(prefix="quorvane-man-") as scratch:
        text = os.path.join(scratch, "text.txt")
        with open(text, "wb") as f:
            f.write(b"The cat sat on the mat. The dog ran!\r\n")
        done = subprocess.run([binary, "--json", text], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=ENV,
                              cwd=scratch, timeout=60)
        keys = list(json.loads(done.stdout)) if done.returncode == 0 else []
        check(keys != [], f"--json on a text gave status {done.returncode}: {done.stdout!r}")
        for key in keys:
            check(re.search(rf"\b{re.escape(key)}\b", described) is not None,
                  f"the JSON OUTPUT section does not describe the key {key}")

    return outcome("man page checks passed")


if __name__ == "__main__":
    sys.exit(main())
