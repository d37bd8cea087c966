#!/usr/bin/env python3
"""Checks docs/make-pictures: its reading of tmux captures, and a real run.

1. The capture parser on a table of small captures, among them the cells that
   tmux leaves out of a capture (cleared and never written), which must take
   the background in force, not the terminal's default.
2. A run of the script into a scratch folder: the SVG files are well-formed,
   show the expected text in the expected colours (the reports on a dark and
   on a light terminal), the letter chart page is
   blue in every cell, the text versions equal the transcripts of the same
   runs through a pipe, and the pictures in docs/ are those the program draws
   now.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import types
import xml.etree.ElementTree as ET

from checks import check, outcome

BLUE, WHITE, YELLOW, GREY, BLACK = "#0000AA", "#FFFFFF", "#FFFF55", "#AAAAAA", "#000000"
SVG = "{http://www.w3.org/2000/svg}"
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}



def load(script):
    """The picture script as a module (it has no .py name to import it by)."""
    module = types.ModuleType("make_pictures")
    module.__file__ = script
    with open(script, encoding="utf-8") as f:
        exec(compile(f.read(), script, "exec"), module.__dict__)
    return module


E = "\x1b["
# (what, capture, [(row, column, glyph, foreground, background)], 0-based positions, colours as RGB)
PARSER_CASES = [
    ("plain text takes the default colours, the rest of the row the default background",
     "ab\n", [(0, 0, "a", GREY, BLACK), (0, 1, "b", GREY, BLACK), (0, 2, " ", GREY, BLACK)]),
    ("PC colour order of SGR 30-37, bright 90-97",
     E + "34mB" + E + "31mR" + E + "33mY" + E + "93mL" + E + "97mW\n",
     [(0, 0, "B", BLUE, BLACK), (0, 1, "R", "#AA0000", BLACK), (0, 2, "Y", "#AA5500", BLACK),
      (0, 3, "L", YELLOW, BLACK), (0, 4, "W", WHITE, BLACK)]),
    ("backgrounds 40-47 and a reset",
     E + "44mx" + E + "0my" + E + "41;36mz\n",
     [(0, 0, "x", GREY, BLUE), (0, 1, "y", GREY, BLACK), (0, 2, "z", "#00AAAA", "#AA0000")]),
    ("the colour state carries from row to row",
     E + "93;44ma\nb\n", [(1, 0, "b", YELLOW, BLUE)]),
    ("cells after a row's last written cell take the background in force",
     E + "97m" + E + "44mab\n", [(0, 2, " ", GREY, BLUE), (0, 79, " ", GREY, BLUE)]),
    ("empty rows between written rows take the background in force",
     E + "34m" + E + "44m\u2584\n\n\n" + E + "93m\u2551\n",
     [(0, 0, "\u2584", BLUE, BLUE), (1, 0, " ", GREY, BLUE), (2, 40, " ", GREY, BLUE),
      (3, 0, "\u2551", YELLOW, BLUE), (24, 79, " ", GREY, BLUE)]),
    ("empty rows ahead of the first background take that first background",
     "\n\n" + E + "44mq\n", [(0, 0, " ", GREY, BLUE), (1, 79, " ", GREY, BLUE), (2, 0, "q", GREY, BLUE)]),
    ("after a background is reset to the default, cleared cells are default again",
     E + "44ma" + E + "49mb\n\n", [(0, 2, " ", GREY, BLACK), (1, 0, " ", GREY, BLACK)]),
    ("a capture without any background leaves every cell on the default background",
     "x\n\n", [(1, 5, " ", GREY, BLACK), (24, 0, " ", GREY, BLACK)]),
    ("256-colour and reverse codes",
     E + "38;5;11mc" + E + "7md\n", [(0, 0, "c", YELLOW, BLACK), (0, 1, "d", BLACK, YELLOW)]),
    ("a row wider than the screen is cut at 80 columns",
     "x" * 85 + "\ny\n", [(0, 79, "x", GREY, BLACK), (1, 0, "y", GREY, BLACK)]),
]


def check_parser(module):
    for what, capture, cells in PARSER_CASES:
        grid = module.parse_capture(capture)
        if not check(len(grid) == 25 and all(len(row) == 80 for row in grid), f"{what}: grid is not 80x25"):
            continue
        for r, c, ch, fg, bg in cells:
            cell = grid[r][c]
            got = (cell.ch, module.rgb(cell.fg), module.rgb(cell.bg))
            check(got == (ch, fg, bg), f"{what}: cell ({r},{c}) is {got}, expected {(ch, fg, bg)}")
    # The text version blanks a cell drawn in its own background colour.
    text = module.grid_text(module.parse_capture(E + "34;44m\u2584" + E + "97mx\n"))
    check(text.split("\n")[0] == " x", f"text of a blue-on-blue cell: {text.splitlines()[0]!r}")


def svg_parts(path):
    """The texts (string, fill) and the rectangles (x, y, w, h, fill) of a picture, or None if it is not XML."""
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        check(False, f"{path} is not well-formed: {error}")
        return None
    check(root.tag == SVG + "svg", f"{path}: root element {root.tag}")
    texts = [("".join(t.itertext()), t.get("fill")) for t in root.iter(SVG + "text")]
    rects = [tuple(float(r.get(k, 0)) for k in ("x", "y", "width", "height")) + (r.get("fill"),)
             for r in root.iter(SVG + "rect")]
    return texts, rects


def bold_texts(path):
    """The texts of a picture drawn in a bold face."""
    return ["".join(t.itertext()) for t in ET.parse(path).getroot().iter(SVG + "text")
            if t.get("font-weight") == "bold"]


def cell_backgrounds(module, rects):
    """The colour of the last rectangle that covers the middle of each cell."""
    m, w, h = module.MARGIN, module.CELL_W, module.CELL_H
    colours = {}
    for r in range(25):
        for c in range(80):
            x, y = m + c * w + w / 2, m + r * h + h / 2
            fill = None
            for rx, ry, rw, rh, rf in rects:
                # Glyph shapes are thin; only rectangles of at least a whole cell count as background.
                if rw >= w and rh >= h and rx <= x < rx + rw and ry <= y < ry + rh:
                    fill = rf
            colours[(r, c)] = fill
    return colours


def screen_rows(text):
    rows = [line.rstrip() for line in text.split("\n")]
    while rows and rows[-1] == "":
        rows.pop()
    return rows


def check_run(module, script, binary, docs):
    top = module.TOP
    with tempfile.TemporaryDirectory(prefix="quorvane-pictures-") as out:
        done = subprocess.run([sys.executable, script, "--binary", binary, "--out", out],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=150)
        if not check(done.returncode == 0, "make-pictures failed:\n" + done.stdout.decode(errors="replace")):
            return
        files = {}
        for name in ("summary.svg", "summary-light.svg", "letter-chart.svg", "summary.txt", "letter-chart.txt"):
            path = os.path.join(out, name)
            if check(os.path.isfile(path), f"{name} not written"):
                with open(path, "rb") as f:
                    files[name] = f.read()
        if len(files) < 5:
            return

        summary = svg_parts(os.path.join(out, "summary.svg"))
        if summary:
            texts, rects = summary
            joined = [t for t, _ in texts]
            check(any("Filename:" in t for t in joined), "summary: no \"Filename:\"")
            check(("samples/english.txt", WHITE) in texts, "summary: the file name is not in white")
            check(any("Sentences:" in t and fill == GREY for t, fill in texts), "summary: figures not light grey")
            check(any(t.startswith("\u2261") and fill == YELLOW for t, fill in texts),
                  "summary: no yellow bar of \u2261")
            check(any("character comparison" in t for t in joined), "summary: no letter chart question")
            backgrounds = set(cell_backgrounds(module, rects).values())
            check(backgrounds <= {BLACK}, f"summary: backgrounds other than black: {backgrounds}")

        # On a light terminal: its own black on white, the name in a bold face, the bars yellow.
        light = svg_parts(os.path.join(out, "summary-light.svg"))
        if light:
            texts, rects = light
            check(("samples/english.txt", BLACK) in texts, "light summary: the file name is not black")
            check("samples/english.txt" in bold_texts(os.path.join(out, "summary-light.svg")),
                  "light summary: the file name is not bold")
            check(any("Sentences:" in t and fill == BLACK for t, fill in texts), "light summary: figures not black")
            check(any(t.startswith("\u2261") and fill == YELLOW for t, fill in texts),
                  "light summary: no yellow bar of \u2261")
            backgrounds = set(cell_backgrounds(module, rects).values())
            check(backgrounds <= {WHITE}, f"light summary: backgrounds other than white: {backgrounds}")

        chart = svg_parts(os.path.join(out, "letter-chart.svg"))
        if chart:
            texts, rects = chart
            labels = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz"
            check((labels, WHITE) in texts, "letter chart: the labels are not one white row")
            for caption in ("Upcase & Lowcase", "Upcase letters", "Lowcase letters"):
                check((caption, GREY) in texts, f"letter chart: no light grey caption {caption!r}")
            backgrounds = cell_backgrounds(module, rects)
            not_blue = sorted(cell for cell, fill in backgrounds.items() if fill != BLUE)
            check(not not_blue, f"letter chart: {len(not_blue)} cells not blue, first {not_blue[:5]}")
            bars = [r for r in rects if r[4] == YELLOW and r[2] < module.CELL_W]
            check(len(bars) > 100, f"letter chart: only {len(bars)} yellow bar strokes")

        # The screens as text are what the same runs write into a pipe.
        declined = subprocess.run([binary, "samples/english.txt"], input=b"n", stdout=subprocess.PIPE,
                                  env=ENV, cwd=top, timeout=60).stdout.decode()
        check(screen_rows(files["summary.txt"].decode()) == screen_rows(declined),
              "summary.txt differs from the transcript of the run with the chart declined")
        shown = subprocess.run([binary, "samples/english.txt"], input=b"y", stdout=subprocess.PIPE,
                               env=ENV, cwd=top, timeout=60).stdout.decode()
        page = shown.split("\n")[-26:-1]
        check(files["letter-chart.txt"].decode().split("\n")[:25] == [r.rstrip() for r in page],
              "letter-chart.txt differs from the page in the transcript of the run with the chart shown")

        for name, data in files.items():
            committed = os.path.join(docs, name)
            if check(os.path.isfile(committed), f"docs/{name} missing"):
                with open(committed, "rb") as f:
                    check(f.read() == data, f"docs/{name} is out of date: run docs/make-pictures --binary ...")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--docs", required=True)
    opts = parser.parse_args()
    module = load(opts.script)
    check_parser(module)
    check_run(module, os.path.abspath(opts.script), os.path.abspath(opts.binary), os.path.abspath(opts.docs))
    return outcome("picture checks passed")


if __name__ == "__main__":
    sys.exit(main())
