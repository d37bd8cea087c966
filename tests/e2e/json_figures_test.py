#!/usr/bin/env python3
"""The JSON object holds the figures the transcript shows, on random texts.

For each text of a table, the program runs twice: with --json, and on the
console with keys that go on and show the letter chart. From the object
alone, the summary, the longest-word line and the chart are written out as
the transcript writes them (wrapped at 80 columns), and must stand in the
transcript as they are; each letter's count must give the column the letter
chart page shows. The word list (--words) of the same text has a line for
each different word, its counts add up to the total, they fall, and its
first ten lines are the object's chart rows. A large file, read on
threads, gives the same object and word list on one core as on all the
process may use. The fixtures of the golden cases are checked alike.

    python3 json_figures_test.py --binary path/to/quorvane [unittest options]
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
# Only a guard against a hang, never a measure of speed.
DEADLINE = 300
CHART_QUESTION = "Do you wish to see the character comparison (Y/N) ? "
# Go on with a file that is not text, show the letter chart, end it; a text
# leaves the last key unread.
KEYS = b"yyy"
# From this size a regular file is read on threads, on two cores too.
THREADS_FROM = 12 << 20
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
# Code page 437's glyphs of the bytes below 32, which Python's codec takes
# for controls.
LOW_GLYPHS = " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
             "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"

binary = None

WORDS = ["the", "The", "THE", "cat", "sat", "on", "mat", "dog", "ran", "a", "I", "J", "Smith", "well", "known",
         "don", "t", "x" * 29, "y" * 30, "z" * 31, "1887", "42", "mixedCase", "MixedCase"]
PUNCTUATION = [" ", " ", " ", ", ", ". ", "! ", "? ", "\n", "\r\n", "\t", "-", "'", "(", ")"]


def prose(rng, size, words=WORDS, neutral=b"", high=False):
    """Words and punctuation; with `neutral` bytes, or bytes 128..255, stuck in."""
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words).encode()
        if neutral and rng.random() < 0.2:
            out += bytes([rng.choice(neutral)])
        if high and rng.random() < 0.3:
            out += bytes([rng.randrange(128, 256)])
        if high and rng.random() < 0.1:
            out += bytes(rng.randrange(128, 256) for _ in range(rng.randrange(1, 5)))
        out += rng.choice(PUNCTUATION).encode()
    return bytes(out[:size])


def uniform(rng, size):
    return bytes(rng.randrange(256) for _ in range(size))


def vocabulary(rng, size):
    """Many different words, few of them repeated: ties all through the chart."""
    words = ["w" + "".join(rng.choice("abcdefghij") for _ in range(rng.randrange(1, 6))) for _ in range(400)]
    return prose(rng, size, words)


def one_word(rng, size):
    """A single word over and over: its count passes 10000, and its chart row wraps."""
    return (b"Again " * (size // 6 + 1))[:size]


def columns(text):
    """`text` cut where the 80-column screen breaks it, with a line break at its end,
    as the transcript writes a line: a backspace moves back, a bell stays put."""
    out = []
    column = 1
    for ch in text:
        out.append(ch)
        if ch == "\b":
            column = max(1, column - 1)
        elif ch != "\a":
            column += 1
        if column > 80:
            out.append("\n")
            column = 1
    return "".join(out) + "\n"


def reports(obj):
    """The summary, the longest-word line and the chart, from the object alone."""
    lines = [
        "Filename: " + obj["file"],
        f"Size: {obj['size']} bytes",
        f"Letters: {obj['letters']}",
        f"Numbers: {obj['numbers']}",
        f"Total words: {obj['words']}",
        f"Different words: {obj['different_words']}",
        f"Sentences: {obj['sentences']}",
    ]
    text = "".join(columns(line) for line in lines) + "\n"
    longest = obj["longest_word"]
    if longest is not None:
        text += columns(f"The longest word: {longest['word']} ({longest['length']} char)")
    rows = obj["top_words"]
    if rows:
        # Each byte is one character of the string, so lengths are in bytes.
        widest = max(len(row["word"]) for row in rows)
        top = rows[0]["count"]
        for row in rows:
            bars = (row["count"] * 100 // top) * (73 - widest) // 100
            text += columns(" " * (widest - len(row["word"])) + row["word"] + " " + "\u2261" * bars + " " +
                            str(row["count"]))
    return text + "\n" + CHART_QUESTION


def json_text(word):
    """The string the JSON object gives for a word's bytes: the text they are
    when they are UTF-8, else the glyphs."""
    try:
        return word.decode("utf-8")
    except UnicodeDecodeError:
        pass
    return "".join(chr(b) if b in (7, 8, 10, 13) else LOW_GLYPHS[b] if b < 32 else "\u2302" if b == 127
                   else bytes([b]).decode("cp437") for b in word)


def letter_columns(counts):
    """The height of each of the page's 80 columns, from the letter counts."""
    upper = [counts[chr(65 + n)] for n in range(26)]
    lower = [counts[chr(97 + n)] for n in range(26)]
    combined = [u + l for u, l in zip(upper, lower)]
    scale = max(combined)

    def height(c):
        return 0 if c == 0 else max(1, (c * 100 // scale) * 22 // 100)

    heights = [0] * 80
    for first, chart in ((0, combined), (27, upper), (54, lower)):
        for n, c in enumerate(chart):
            heights[first + n] = height(c)
    return heights


def page_columns(transcript):
    """The height of each column of the letter chart page in the transcript."""
    after = transcript[transcript.index(CHART_QUESTION) + len(CHART_QUESTION):]
    rows = after.split("\n")[1:26]
    heights = [0] * 80
    for row in rows[1:23]:
        for column, ch in enumerate(row):
            if ch == "\u2551":
                heights[column] += 1
    return heights


class JsonFigures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quorvane-json-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.dir]))

    def run_program(self, args, keys=b"", cores=None):
        affinity = (lambda: os.sched_setaffinity(0, cores)) if cores else None
        return subprocess.run([binary] + args, cwd=self.dir, env=ENV, input=keys, capture_output=True,
                              timeout=DEADLINE, preexec_fn=affinity)

    def object_of(self, args, cores=None):
        run = self.run_program(["--json"] + args, cores=cores)
        self.assertEqual((run.returncode, run.stderr), (0, b""), run.stdout[:300])
        self.assertTrue(run.stdout.endswith(b"}\n"))
        return json.loads(run.stdout)

    def assertSameFigures(self, args):
        """The object of `args` against the transcript of the same run on the console."""
        obj = self.object_of(args)
        run = self.run_program(args, KEYS)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        transcript = run.stdout.decode("utf-8")
        self.assertIn(reports(obj), transcript)
        self.assertEqual("WARNING: This file doesn't seem to be a text file !" not in transcript, obj["text_like"])
        self.assertEqual(obj["extended"], args[0] == "-e")
        self.assertEqual(len(obj["top_words"]), min(10, obj["different_words"]))
        self.assertEqual(page_columns(transcript), letter_columns(obj["letter_counts"]))
        self.assertWordList(args, obj)
        return obj

    def word_list(self, args, cores=None):
        run = self.run_program(["--words"] + args, cores=cores)
        self.assertEqual((run.returncode, run.stderr), (0, b""), run.stdout[:300])
        return run.stdout

    def assertWordList(self, args, obj):
        """The word list of `args` against the object of the same text."""
        listed = self.word_list(args)
        lines = [line.split(b"\t", 1) for line in listed.split(b"\n")[:-1]]
        self.assertTrue(listed == b"" or listed.endswith(b"\n"))
        self.assertEqual(len(lines), obj["different_words"])
        counts = [int(count) for count, _ in lines]
        self.assertEqual(sum(counts), obj["words"])
        self.assertEqual(counts, sorted(counts, reverse=True))
        self.assertEqual(len({word for _, word in lines}), len(lines), "a word twice")
        self.assertEqual([{"word": json_text(word), "count": int(count)} for count, word in lines[:10]],
                         obj["top_words"])

    def test_random_texts(self):
        # label, text from a seeded generator, with -e
        cases = [
            ("prose", lambda r: prose(r, 3000), False),
            ("prose with -e", lambda r: prose(r, 3000), True),
            ("neutral bytes in the words", lambda r: prose(r, 3000, neutral=b"\x00\x01\x07\x08\x0b\x0c\x1b\x7f\xff"),
             False),
            ("high bytes, plain", lambda r: prose(r, 3000, high=True), False),
            ("high bytes with -e", lambda r: prose(r, 3000, high=True), True),
            ("uniform bytes, not text", lambda r: uniform(r, 3000), False),
            ("uniform bytes with -e", lambda r: uniform(r, 3000), True),
            ("ties through the chart", lambda r: vocabulary(r, 20000), False),
            ("one word 12000 times", lambda r: one_word(r, 72000), False),
            ("no words", lambda r: bytes(r.choice(b".,;:!? \n-") for _ in range(500)), False),
            ("blocks' edges", lambda r: prose(r, 1537 * 3 + 1), False),
        ]
        for label, make, extended in cases:
            for seed in (1, 2, 3):
                with self.subTest(label, seed=seed):
                    with open(os.path.join(self.dir, "text.txt"), "wb") as f:
                        f.write(make(random.Random(seed)))
                    self.assertSameFigures((["-e"] if extended else []) + ["text.txt"])

    def test_a_large_file_on_one_core_and_on_all(self):
        # Read on threads where there are cores for them: the object is the
        # same however many there are, and the transcript's.
        with open(os.path.join(self.dir, "large.txt"), "wb") as f:
            f.write(prose(random.Random(7), THREADS_FROM + 123457))
        for extended in ([], ["-e"]):
            with self.subTest(extended=extended):
                args = extended + ["large.txt"]
                every = self.assertSameFigures(args)
                cores = sorted(os.sched_getaffinity(0))
                listed = self.word_list(args)
                for chosen in ({cores[0]}, set(cores[:2]), set(cores)):
                    self.assertEqual(self.object_of(args, chosen), every, chosen)
                    self.assertEqual(self.word_list(args, chosen), listed, chosen)

    def test_the_fixtures(self):
        for name in sorted(os.listdir(FIXTURES)):
            for extended in ([], ["-e"]):
                with self.subTest(name, extended=extended):
                    with open(os.path.join(FIXTURES, name), "rb") as f, \
                            open(os.path.join(self.dir, "text.txt"), "wb") as out:
                        out.write(f.read())
                    self.assertSameFigures(extended + ["text.txt"])


def main():
    global binary
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    opts, rest = parser.parse_known_args()
    binary = os.path.abspath(opts.binary)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
