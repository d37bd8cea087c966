#!/usr/bin/env python3
"""Builds the Debian package of a build directory and checks it as a user would meet it.

1. `cpack -G DEB` into a scratch directory; the control fields are the project's,
   and lintian finds no error and no warning in it.
2. `dpkg -x`: the binary (stripped), the man page and the changelog (compressed as
   Debian wants them) and the copyright file (machine-readable, the licence of
   LICENSE) are in the package, and the binary gives the README's sample run,
   byte for byte, and it loads no shared library but the C library.
   `cmake --install --strip` installs the same files.
3. `dpkg --root` into a scratch root that knows only the packages the .deb
   depends on (copied from this system's status file, so the Depends line is
   checked against real versions): the package installs, is listed with both
   files, the installed binary gives the same run, and its removal takes both
   files away and leaves the package unknown. This works without root
   (--force-not-root); nothing touches the system's own dpkg database.
"""

import argparse
import glob
import gzip
import shutil
import os
import re
import subprocess
import sys
import tempfile

from checks import check, outcome

BINARY = "usr/bin/quorvane"
MAN_PAGES = ("usr/share/man/man1/quorvane.1", "usr/share/man/man1/quorvane.1.gz")
MAN_PAGE = "usr/share/man/man1/quorvane.1.gz"
COPYRIGHT = "usr/share/doc/quorvane/copyright"
CHANGELOG = "usr/share/doc/quorvane/changelog.gz"
# dpkg looks for ldconfig and start-stop-daemon in PATH even with --root.
ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8"}



def run(cmd, **kw):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, **kw)
    if done.returncode != 0:
        sys.stdout.write(done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
        sys.exit(f"command failed with status {done.returncode}: {' '.join(cmd)}")
    return done.stdout.decode()


def sample_run(binary, source, expected, label):
    done = subprocess.run([binary, "samples/english.txt"], input=b"n", stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=source, env=ENV, timeout=60)
    check(done.returncode == 0, f"{label}: status {done.returncode}, expected 0")
    check(done.stderr == b"", f"{label}: standard error not empty: {done.stderr!r}")
    check(done.stdout == expected, f"{label}: output differs from docs/sample-run.txt")


def man_page_in(root):
    found = [p for p in MAN_PAGES if os.path.isfile(os.path.join(root, p))]
    return found[0] if found else None


def lintian(deb):
    if shutil.which("lintian", path=ENV["PATH"]) is None:
        return check(False, "lintian is not installed (.ci/install-deps installs it)")
    done = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", deb],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV, timeout=240)
    tags = [line for line in done.stdout.decode(errors="replace").splitlines() if re.match(r"[EW]: ", line)]
    return check(done.returncode == 0 and not tags,
                 f"lintian (status {done.returncode}): {tags or done.stdout.decode(errors='replace')}")


def stripped(binary):
    sections = run(["readelf", "-S", "-W", binary])
    return check(".symtab" not in sections and ".debug" not in sections, f"{binary} is not stripped")


def loads_the_c_library_alone(binary):
    """A start loads and relocates no library but the C library: the C++ runtime is linked in, and
    nothing may need libm. A sanitizer's runtime brings the shared C++ runtime it needs."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run(["readelf", "-d", "-W", binary]))
    sanitizers = ("libasan", "libubsan", "libtsan")
    allowed = ("libc.so.", "ld-linux")
    if any(name.startswith(sanitizers) for name in needed):
        allowed += sanitizers + ("libstdc++.so.", "libgcc_s.so.")
    extra = [name for name in needed if not name.startswith(allowed)]
    return check(needed and not extra, f"{binary} needs {extra or 'nothing'} beside the C library")


def gzipped_as_debian_wants(path, label):
    """gzip -9n: no file name and no time stamp in the header, and the best compression."""
    with open(path, "rb") as f:
        header = f.read(10)
    ok = header[:3] == b"\x1f\x8b\x08" and header[3] & 0x08 == 0 and header[4:8] == b"\0\0\0\0" and header[8] == 2
    return check(ok, f"{label} is not compressed with gzip -9n: header {header!r}")


def licence_text(lines):
    """The licence's paragraphs, each joined into one line, from 'Permission' on."""
    text = "\n".join(lines)
    start = text.find("Permission is hereby granted")
    return [" ".join(p.split()) for p in text[start:].split("\n\n") if p.strip()] if start >= 0 else []


def check_documents(root, source, version, label):
    """The man page, the changelog and the copyright file under `root`."""
    man = os.path.join(root, MAN_PAGE)
    if check(os.path.isfile(man), f"{label}: {MAN_PAGE} missing"):
        gzipped_as_debian_wants(man, f"{label}: the man page")
        with gzip.open(man) as f, open(os.path.join(source, "docs/quorvane.1"), "rb") as g:
            check(f.read() == g.read(), f"{label}: the man page differs from docs/quorvane.1")
    changelog = os.path.join(root, CHANGELOG)
    if check(os.path.isfile(changelog), f"{label}: {CHANGELOG} missing"):
        gzipped_as_debian_wants(changelog, f"{label}: the changelog")
        with gzip.open(changelog) as f:
            first = f.readline().decode()
        check(first.startswith(f"quorvane ({version}) "), f"{label}: the changelog begins {first!r}")
    copyright_path = os.path.join(root, COPYRIGHT)
    if check(os.path.isfile(copyright_path), f"{label}: {COPYRIGHT} missing"):
        with open(copyright_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        check(lines[0] == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
              f"{label}: the copyright file is not machine-readable: {lines[0]!r}")
        check("Copyright: 2026 The Quorvane developers" in lines, f"{label}: the copyright file names no holder")
        # The stand-alone licence paragraph comes last: lines indented by one space, " ." for a blank one.
        start = len(lines) - lines[::-1].index("License: Expat") if "License: Expat" in lines else len(lines)
        body = ["" if line == " ." else line[1:] for line in lines[start:]]
        with open(os.path.join(source, "LICENSE"), encoding="utf-8") as f:
            licence = licence_text(f.read().splitlines())
        check(licence and licence_text(body) == licence, f"{label}: the copyright file's licence is not LICENSE's")


def cmake_install(build_dir, scratch, source, version):
    prefix = os.path.join(scratch, "installed")
    run(["cmake", "--install", build_dir, "--prefix", os.path.join(prefix, "usr"), "--strip"])
    if check(os.access(os.path.join(prefix, BINARY), os.X_OK), f"cmake --install: {BINARY} missing"):
        stripped(os.path.join(prefix, BINARY))
    check_documents(prefix, source, version, "cmake --install")


def dependency_names(depends):
    # "libc6 (>= 2.34), libgcc-s1 (>= 3.4) | foo" -> every name, alternatives included
    names = []
    for part in depends.split(","):
        for alt in part.split("|"):
            name = re.sub(r"\(.*?\)|:any", "", alt).strip()
            if name:
                names.append(name)
    return names


def prepare_root(root, depends):
    admin = os.path.join(root, "var/lib/dpkg")
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    open(os.path.join(admin, "available"), "w").close()
    stanzas = []
    for name in dependency_names(depends):
        shown = subprocess.run(["dpkg-query", "-s", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=ENV)
        if shown.returncode != 0:
            continue  # an alternative this system lacks; dpkg judges whether another one serves
        stanzas.append(shown.stdout.decode().rstrip("\n") + "\n")
        # An empty file list, as for a package that owns nothing in this root.
        full = run(["dpkg-query", "-W", "-f=${binary:Package}", name]).strip()
        open(os.path.join(admin, "info", full + ".list"), "w").close()
    with open(os.path.join(admin, "status"), "w") as f:
        f.write("\n".join(stanzas))
    return admin


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True)
    opts = parser.parse_args()
    source = os.path.abspath(opts.source_dir)
    with open(os.path.join(source, "docs/sample-run.txt"), "rb") as f:
        expected = f.read()

    with tempfile.TemporaryDirectory(prefix="quorvane-pkg-") as scratch:
        out = os.path.join(scratch, "out")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(opts.build_dir, "CPackConfig.cmake")])
        debs = glob.glob(os.path.join(out, "*.deb"))
        if not check(len(debs) == 1, f"one .deb expected in {out}, found {debs}"):
            return 1
        deb = debs[0]
        arch = run(["dpkg", "--print-architecture"]).strip()
        check(os.path.basename(deb) == f"quorvane_{opts.version}_{arch}.deb", f"file name {deb}")

        fields = {}
        for name in ("Package", "Version", "Section", "Maintainer", "Depends", "Description"):
            fields[name] = run(["dpkg-deb", "-f", deb, name]).strip()
        check(fields["Package"] == "quorvane", f"Package: {fields['Package']}")
        check(fields["Version"] == opts.version, f"Version: {fields['Version']}")
        check(fields["Section"] == "text", f"Section: {fields['Section']}")
        priority = run(["dpkg-deb", "-f", deb, "Priority"]).strip()
        check(priority == "optional", f"Priority: {priority}")
        check("<" in fields["Maintainer"] and ">" in fields["Maintainer"], f"Maintainer: {fields['Maintainer']}")
        check(re.search(r"\blibc6\b", fields["Depends"]) is not None, f"Depends: {fields['Depends']}")
        check(len(fields["Description"].splitlines()) > 1, "Description has no long description")

        # What dpkg -x unpacks.
        x = os.path.join(scratch, "x")
        run(["dpkg", "-x", deb, x])
        if check(os.access(os.path.join(x, BINARY), os.X_OK), f"{BINARY} missing or not executable"):
            sample_run(os.path.join(x, BINARY), source, expected, "dpkg -x binary")
            stripped(os.path.join(x, BINARY))
            loads_the_c_library_alone(os.path.join(x, BINARY))
        check_documents(x, source, opts.version, "the package")
        lintian(deb)
        cmake_install(opts.build_dir, scratch, source, opts.version)

        # A real install and removal, in a root of its own.
        root = os.path.join(scratch, "root")
        admin = prepare_root(root, fields["Depends"])
        dpkg = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-not-root"]
        run(dpkg + ["-i", deb])
        status = run(["dpkg-query", f"--admindir={admin}", "-W", "-f=${Status}", "quorvane"])
        check(status == "install ok installed", f"status after install: {status}")
        listed = run(["dpkg-query", f"--admindir={admin}", "-L", "quorvane"]).split()
        man = man_page_in(root)
        check("/" + BINARY in listed, "binary not listed by dpkg -L")
        check(man is not None and "/" + man in listed, "man page not installed or not listed by dpkg -L")
        if check(os.access(os.path.join(root, BINARY), os.X_OK), "installed binary missing"):
            sample_run(os.path.join(root, BINARY), source, expected, "installed binary")

        run(dpkg + ["-r", "quorvane"])
        check(not os.path.exists(os.path.join(root, BINARY)), "binary left after removal")
        check(man_page_in(root) is None, "man page left after removal")
        gone = subprocess.run(["dpkg-query", f"--admindir={admin}", "-W", "-f=${Status}", "quorvane"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV)
        check(gone.returncode != 0 or not gone.stdout.decode().startswith("install"),
              f"package still installed after removal: {gone.stdout!r}")

    return outcome(f"package checks passed: {os.path.basename(deb)} {fields['Depends']}")


if __name__ == "__main__":
    sys.exit(main())
