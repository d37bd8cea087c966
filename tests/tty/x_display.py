"""A private X server (Xvfb) with a real xterm on it, and screenshots of it read by pixel.

The server picks a free display itself (-displayfd) and has no window manager, so a window
placed at +0+0 with no borders starts at the root's top left pixel. Screenshots are xwd's
(x11-apps) of the root window, read here; one can be written as a PNG to look at.
"""

import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from tty_harness import DEADLINE, Failure, Skip

NEEDED = ("Xvfb", "xterm", "xwd")


class Picture:
    """A screenshot: width, height and a pixel(x, y) of (r, g, b)."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def pixel(self, x, y):
        return self.rows[y][x]

    def write_png(self, path):
        raw = b"".join(b"\0" + bytes(c for rgb in row for c in rgb) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_xwd(data):
    """An xwd file of a 24- or 32-bit TrueColor screen as a Picture."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line, visual_class = fields[7], fields[11], fields[12], fields[13]
    masks = fields[14:17]
    colours = fields[19]
    if version != 7 or visual_class != 4 or bits_per_pixel not in (24, 32):
        raise Failure(f"an xwd picture this reader does not know: version {version}, class {visual_class}, "
                      f"{bits_per_pixel} bits per pixel, depth {depth}")
    start = header_size + 12 * colours
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def part(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        rows.append([tuple(part(int.from_bytes(line[x:x + step], order), m) for m in masks)
                     for x in range(0, width * step, step)])
    return Picture(width, height, rows)


class XDisplay:
    """An Xvfb server of its own, ended with the object."""

    def __init__(self, log, size="1024x768x24"):
        missing = [p for p in NEEDED if shutil.which(p) is None]
        if missing:
            raise Skip(f"{', '.join(missing)} not installed (.ci/install-deps installs xvfb, xterm and x11-apps)")
        self.log = log
        self.children = []
        read, write = os.pipe()
        try:
            self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp", "-br"],
                       pass_fds=[write])
        finally:
            os.close(write)
        number = b""
        end = time.monotonic() + DEADLINE
        while not number.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([read], [], [], max(end - time.monotonic(), 0))
            if not ready:
                break
            got = os.read(read, 16)
            if not got:
                break
            number += got
        os.close(read)
        if not number.endswith(b"\n"):
            self.close()
            raise Skip("Xvfb did not start: " + self.said[-300:])
        self.display = ":" + number.decode().strip()
        log.write(f"Xvfb on display {self.display}\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def spawn(self, command, **options):
        # What a child says goes to a file, which no amount of it can fill up as a pipe.
        said = tempfile.TemporaryFile()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=said, stderr=subprocess.STDOUT, **options)
        self.children.append((child, said))
        return child

    def start(self, command, env, cwd):
        """Starts `command` on the display, in this environment and folder."""
        return self.spawn(command, env={**env, "DISPLAY": self.display}, cwd=cwd)

    def screenshot(self):
        shot = subprocess.run(["xwd", "-root", "-silent", "-display", self.display], capture_output=True)
        if shot.returncode != 0:
            raise Failure("xwd failed: " + shot.stderr.decode(errors="replace"))
        return read_xwd(shot.stdout)

    def close(self):
        # Each child of ours, the last started first, by its own pid.
        self.said = ""
        for child, said in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
            said.seek(0)
            text = said.read().decode(errors="replace")
            said.close()
            self.log.write(f"--- {child.args[0]} said:\n{text}")
            self.said += text
        self.children = []
