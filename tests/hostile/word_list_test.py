#!/usr/bin/env python3
"""The word list (--words) where it is not a plain pipe: on a terminal, with
keys it must not read, and under strace, which sees how it is written
(output that cannot be written: json_test).

Raw bytes go only into a pipe or a file. A terminal gets each byte of a
word as the transcript writes it there, in the locale's characters, so a
word read with -e that holds C2 9B (CSI in UTF-8) and digits and letters
after it, or an escape, acts on nothing.
"""

import re
import subprocess

import hostile

# With -e: a word holding CSI in UTF-8 ("\xc2\x9b2J" would clear the
# screen), one holding an escape, and UTF-8 letters.
TEXT = b"Clear\xc2\x9b2J now, bold \x1b[1m and caf\xc3\xa9, caf\xc3\xa9 again and again.\n"


class WordList(hostile.HostileCase):
    def setUp(self):
        super().setUp()
        self.text = self.write_file("text.txt", TEXT)

    def test_raw_into_a_pipe_glyphs_on_a_terminal(self):
        piped = self.run_program(["--words", "-e", self.text])
        self.assertEqual((piped.returncode, piped.stderr), (0, b""))
        self.assertIn(b"\tclear\xc2\x9b2j\n", piped.stdout)
        self.assertIn(b"\tcaf\xc3\xa9\n", piped.stdout)
        lines = piped.stdout.split(b"\n")[:-1]
        for locale, charset in (("C.UTF-8", "utf-8"), ("C", "ascii"), ("en_US.ISO-8859-1", "latin-1")):
            with self.subTest(locale=locale):
                shown = self.run_on_terminal(["--words", "-e", self.text], locale)
                shown_lines = shown.split(b"\n")[:-1]
                self.assertEqual(len(shown_lines), len(lines))
                # The counts and the order are those of the pipe.
                self.assertEqual([l.split(b"\t")[0] for l in shown_lines], [l.split(b"\t")[0] for l in lines])
                # No control byte, C1 included, but the layout's own.
                for byte in shown:
                    self.assertTrue(byte in b"\t\n" or 0x20 <= byte < 0x7F or byte >= 0xA0 or
                                    (charset == "utf-8" and 0x80 <= byte < 0xC0), shown)
                text = shown.decode(charset)
                self.assertFalse(any(0x7F <= ord(c) <= 0x9F for c in text), text)
                if charset == "utf-8":
                    # Code page 437's glyphs: C2 9B is ┬¢, the escape ←.
                    self.assertIn("\tclear┬¢2j\n", text)
                    self.assertIn("\tbold←\n", text)
                    self.assertIn("\tcaf├⌐\n", text)

    def test_keys_are_never_read(self):
        # Not text: a console run would ask; the list is written all the same.
        binary = self.write_file("binary.bin", hostile.NONTEXT)
        for keys in (b"", b"n", b"yyy"):
            with self.subTest(keys=keys):
                run = self.run_program(["--words", binary], keys)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertEqual(run.stdout, self.run_program(["--words", binary]).stdout)


class WordListUnderStrace(hostile.HostileCase):
    def setUp(self):
        super().setUp()
        refusal = hostile.strace_refusal()
        if refusal:
            self.skipTest(refusal)

    def test_written_in_large_pieces(self):
        # 40000 different words, about 400 KB of list: a handful of writes,
        # never one a line.
        words = [f"w{i:05d}x" for i in range(40000)]
        self.write_file("words.txt", (" ".join(words) + "\n").encode())
        out, log = self.path("out.txt"), self.path("trace.log")
        with open(out, "wb") as o:
            run = subprocess.run(hostile.strace_prefix(log, "-e", "signal=none", "-e", "trace=write", "-P", out) +
                                 [hostile.binary, "--words", "words.txt"], cwd=self.dir, env=hostile.ENV,
                                 stdout=o, stderr=subprocess.PIPE, timeout=hostile.DEADLINE)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        with open(out, "rb") as o, open(log, encoding="utf-8", errors="replace") as f:
            listed, writes = o.read(), len(re.findall(r"^\d+ +write\(", f.read(), re.M))
        self.assertEqual(listed.count(b"\n"), len(words))
        self.assertLessEqual(writes, len(listed) // (32 << 10) + 1, f"{writes} writes for {len(listed)} bytes")


if __name__ == "__main__":
    hostile.main()
