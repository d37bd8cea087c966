#!/usr/bin/env python3
"""The program on a real pseudo-terminal: colours, layout, keys, pages and every way out.

Usage: tty_cases.py --binary PATH --case NAME --log-dir DIR   (--list names the cases)
Each case runs the program in its own tmux server (see tty_harness.py) and writes one log.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from tty_harness import (DEADLINE, DIGITS_SAMPLE, TEXT_SAMPLE, Failure, Pane, Run, Skip, check, left_behind,
                         traced)
from x_display import XDisplay

LOW_GLYPHS = " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
             "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"

CHART_QUESTION = "Do you wish to see the character comparison (Y/N) ?"
CONTINUE_QUESTION = "Do you wish to continue (Y/N) ?"
LABELS = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz"
CAPTIONS = [(7, "Upcase & Lowcase"), (34, "Upcase letters"), (60, "Lowcase letters")]


def glyphs(data):
    """Bytes written as text, as the screen shows them: code page 437 glyphs, except that
    byte 7 rings the bell and shows nothing (the texts here hold no 8, 10 or 13)."""
    out = []
    for b in data:
        if b == 7:
            continue
        if b < 32:
            out.append(LOW_GLYPHS[b])
        elif b == 127:
            out.append("\u2302")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


def chart_bars(text):
    """(column, row) of every bar cell of the letter chart for this file content."""
    upper = [text.count(bytes([65 + n])) for n in range(26)]
    lower = [text.count(bytes([97 + n])) for n in range(26)]
    combined = [u + l for u, l in zip(upper, lower)]
    scale = max(combined)
    cells = set()
    if scale == 0:
        return cells
    for first, counts in ((1, combined), (28, upper), (55, lower)):
        for n, c in enumerate(counts):
            if c == 0:
                continue
            h = max((c * 100 // scale) * 22 // 100, 1)
            for k in range(h):
                cells.add((first + n, 23 - k))
    return cells


def check_page(pane, screen, content, columns=80, rows=25, bar="\u2551", corner="\u2584", rgb=False):
    """The letter chart of a file, as far as a terminal of this size shows it, with these
    glyphs for bytes 186 and 220, and in a larger one blanks on its blue past it; with `rgb`,
    its colours as the PC palette's own RGB."""
    bars = chart_bars(content)
    name = (lambda colour: "pc-" + colour) if rgb else (lambda colour: colour)
    for r in range(1, rows + 1):
        for c in range(1, columns + 1):
            cell = screen.cell(c, r)
            check(cell is not None, f"no cell at column {c}, row {r}")
            where = f"column {c}, row {r}: {cell}"
            check(cell.bg_name() == name("blue"), f"background not blue at {where}")
            if c > 80 or r > 25:
                check(cell.char == " ", f"blank expected past the page at {where}")
            elif (c, r) == (1, 1):
                check(cell.char == corner and cell.fg_name() == name("blue"), f"corner cell wrong at {where}")
            elif (c, r) in bars:
                check(cell.char == bar and cell.fg_name() == name("yellow"), f"bar expected at {where}")
            elif r == 24:
                check(cell.char == LABELS[c - 1], f"label expected at {where}")
                check(cell.char == " " or cell.fg_name() == name("white"), f"label not white at {where}")
            elif r == 25:
                caption = next((t for col, t in CAPTIONS if col <= c < col + len(t)), None)
                if caption is not None:
                    start = next(col for col, t in CAPTIONS if t == caption)
                    check(cell.char == caption[c - start], f"caption expected at {where}")
                    check(cell.char == " " or cell.fg_name() == name("lightgrey"), f"caption not grey at {where}")
                else:
                    check(cell.char == " ", f"blank expected at {where}")
            else:
                check(cell.char == " ", f"blank expected at {where}")
    check(pane.show("#{cursor_x},#{cursor_y}") == "0,0", "cursor not on the corner cell")
    # A block cursor would stand on the corner cell while the page waits.
    check(not pane.flags()["cursor"], "cursor shown on the page")


def looks(screen, row, first, last):
    """The distinct (fg, bg, bold) of the cells first..last of a row."""
    return {(cell.fg_name(), cell.bg_name(), cell.bold) if cell else ("missing", "missing", False)
            for cell in (screen.cell(c, row) for c in range(first, last + 1))}


def joined(screen, row):
    """A line of the model that the break at column 80 spread over several rows."""
    text = screen.line(row)
    while len(screen.line(row)) == 80:
        row += 1
        text += screen.line(row)
    return text


def page_shown(screen):
    return screen.line(24) == LABELS


def start(pane, binary, args, files=(), **options):
    for name, data in files:
        pane.write_file(name, data)
    return Run(pane, binary, args, **options)


def wait_question(pane, question):
    pane.wait_text(question)
    pane.wait_raw()


def to_chart_page(pane, run):
    wait_question(pane, CHART_QUESTION)
    pane.type("y")
    pane.wait_flags("the alternate screen", alternate=True)
    pane.wait_screen("the chart page", page_shown)
    pane.wait_raw()
    # Captured once the key wait has begun: the page is drawn whole by then.
    return pane.capture()


# --- the cases --------------------------------------------------------------------------

def case_harness_self_test(binary, log):
    """The checks below can fail: each is shown failing on a terminal left as a faulty program would."""
    faults = [
        ("stty raw -echo", "terminal mode not restored"),
        ("printf '\\033[31m'", "attributes not reset"),
        ("printf '\\033[?1049h'", "terminal state not restored"),
        ("printf '\\033[?25l'", "terminal state not restored"),
        ("printf '\\033[?7l'", "terminal state not restored"),
    ]
    for command, message in faults:
        with Pane("self", log) as pane:
            run = Run(pane, "/bin/sh", ["-c", command])
            try:
                run.expect_end(0)
            except Failure as failure:
                check(message in str(failure), f"{command}: wrong failure: {failure}")
            else:
                raise Failure(f"{command}: the fault went unnoticed")

    with Pane("self", log) as pane:
        run = Run(pane, "/bin/sh", ["-c", "printf '\\033]2;changed\\007\\033[97;44mW\\033[44m\\033[2J'; "
                                    "printf '\\033[5;1H\\033[0mready\\n'; cat"])
        # Keys typed before the clear would be wiped out with it: wait for what follows it.
        pane.wait_text("ready")
        # cat reads in canonical mode with echo: typed keys show.
        pane.wait_cooked()
        pane.type("echoed")
        screen = pane.wait_text("echoed")
        check(pane.show("#{pane_title}") == "changed", "a title change went unseen")
        # A cell cleared in a colour and never written shows no colour in capture-pane -e:
        # why the program writes every cell of a page.
        cell = screen.cell(40, 10)
        check(cell is None or cell.bg_name() == "default",
              f"tmux now shows colours of cleared cells ({cell}): the workaround can go")
        pane.keys("C-d", "C-d")
        run.status()


# A pane that a harness makes and then dies without a word, as a timed-out test's does.
DYING_HARNESS = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
from tty_harness import Pane, Run
pane = Pane("dying", sys.stderr)
run = Run(pane, "/bin/sh", ["-c", "sleep 100000"], ignore=("HUP",))
run.pid()
print(pane.session, pane.show("#{pid}"), pane.lifeline_path.decode(), pane.dir, flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""


def case_harness_leaves_no_process(binary, log):
    """However a pane ends, nothing it ran is left: not the program (here one that ignores the
    hang-up), the wrapper, the watcher or the tmux server."""
    def program_running(pane):
        Run(pane, "/bin/sh", ["-c", "sleep 100000"], ignore=("HUP",)).pid()

    def program_over(pane):
        Run(pane, "/bin/sh", ["-c", "true"]).status()

    def never_released(pane):
        Run(pane, "/bin/sh", ["-c", "true"], gate=True)
        pane.wait("the wrapper at its gate", lambda: pane.has_file("run.sh"))

    def failed(pane):
        program_running(pane)
        raise Failure("a case that fails")

    def stopped_job(pane):
        run = Run(pane, "/bin/sh", ["-c", "sleep 100000"], job_control=True)
        run.signal(signal.SIGSTOP)
        pane.wait("the job stopped", lambda: run.state() == "T")

    for what, body in [("the program running", program_running), ("the program over", program_over),
                       ("never released", never_released), ("a failure", failed),
                       ("a stopped job", stopped_job)]:
        log.write(f"--- {what}\n")
        try:
            with Pane("leftover", log) as pane:
                body(pane)
                ends = (pane.session, int(pane.show("#{pid}")), pane.lifeline_path)
                # The check can fail: before the end, all of it runs.
                check(len(left_behind(*ends)) >= 2, f"{what}: nothing found running")
        except Failure as failure:
            check(str(failure) == "a case that fails", f"{what}: {failure}")
        left = []
        wait_until = time.monotonic() + 10
        while (left := left_behind(*ends)) and time.monotonic() < wait_until:
            time.sleep(0.02)
        check(not left, f"{what}: left behind: {left}")

    # A harness killed: the watcher ends what it left.
    here = os.path.dirname(os.path.abspath(__file__))
    dying = subprocess.run([sys.executable, "-c", DYING_HARNESS, here], capture_output=True, text=True)
    log.write(dying.stderr)
    session, server, lifeline, scratch = dying.stdout.split()
    try:
        left = []
        wait_until = time.monotonic() + 10
        while (left := left_behind(int(session), int(server), lifeline.encode())) and time.monotonic() < wait_until:
            time.sleep(0.02)
        check(not left, f"a harness killed: left behind: {left}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def transcript(binary, args, keys, data=DIGITS_SAMPLE):
    """The transcript of a run on digits.txt (holding `data`) with its keys from a pipe."""
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "digits.txt"), "wb") as f:
            f.write(data)
        return subprocess.run([binary, *args], input=keys, capture_output=True, cwd=scratch,
                              env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}).stdout


def case_questions_shown_when_the_output_goes_to_a_file(binary, log):
    # Typed at a terminal with the output into a file, the keys come from the terminal: each
    # question shows there as well (standard error, or /dev/tty when that is elsewhere too),
    # while the transcript stays what it is with the keys from a pipe. With the file on
    # standard input ("-"), the keys come from the terminal all the same (/dev/tty).
    page_prompt = "Press any key to end the letter chart"
    piped = transcript(binary, ["digits.txt"], b"yyk")
    ways = [
        ("into a file", 'exec "$@" > report.txt', "digits.txt"),
        ("into a file, standard error too", 'exec "$@" > report.txt 2>/dev/null', "digits.txt"),
        ("the file on standard input", 'exec "$@" > report.txt < digits.txt', "-"),
        ("the file from a pipe, standard error too", 'cat digits.txt | "$@" > report.txt 2>/dev/null', "-"),
    ]
    for what, command, name in ways:
        log.write(f"=== {what}\n")
        with Pane("elsewhere", log) as pane:
            run = start(pane, "/bin/sh", ["-c", command, "sh", binary, name],
                        [("digits.txt", DIGITS_SAMPLE)])
            for question, key in ((CONTINUE_QUESTION, "y"), (CHART_QUESTION, "y"), (page_prompt, "k")):
                screen = pane.wait_text(question)
                pane.wait_raw()
                row = screen.find_row(question)
                check(screen.line(row) == question, f"{what}: {screen.line(row)!r}")
                pane.type(key)
            screen = run.expect_end(0)
            lines = [line for line in screen.lines() if line]
            check(lines[:3] == [CONTINUE_QUESTION, CHART_QUESTION, page_prompt] and lines[3] == "[end]",
                  f"{what}: the terminal shows {lines}")
            check(pane.read_file("report.txt") == piped.replace(b"digits.txt", name.encode()),
                  f"{what}: the transcript differs from the one with the keys from a pipe")


def case_nothing_asked_into_a_pipe(binary, log):
    # Into a pipe, the terminal's keyboard is not asked: the run answers no to every question
    # at once and leaves the terminal alone, with the transcript of a run given no keys. Keys
    # from a pipe or a file are still read; so `printf y | quorvane FILE | less` shows the chart.
    declined = transcript(binary, ["digits.txt"], b"")
    # The continue question declined: status 1.
    ways = [
        # the status of the program itself, not of the pipe's last command
        ("into a pipe", '{ "$@"; echo $? > program.status; } | cat > report.txt', "digits.txt", declined, b"1"),
        ("the file on standard input", '{ "$@" < digits.txt; echo $? > program.status; } | cat > report.txt',
         "-", declined.replace(b"digits.txt", b"-"), b"1"),
        ("the file from a pipe", '{ cat digits.txt | "$@"; echo $? > program.status; } | cat > report.txt',
         "-", declined.replace(b"digits.txt", b"-"), b"1"),
        ("keys from a pipe", '{ printf yyk | "$@"; echo $? > program.status; } | cat > report.txt',
         "digits.txt", transcript(binary, ["digits.txt"], b"yyk"), b"0"),
    ]
    for what, command, name, expected, expected_status in ways:
        log.write(f"=== {what}\n")
        with Pane("pipe", log) as pane:
            run = start(pane, "/bin/sh", ["-c", command, "sh", binary, name], [("digits.txt", DIGITS_SAMPLE)])
            # No key is typed: a run that waited for one would never end.
            screen = run.expect_end(0)
            lines = [line for line in screen.lines() if line]
            check(lines == ["[end]"], f"{what}: the terminal shows {lines}")
            status = pane.read_file("program.status").strip()
            check(status == expected_status, f"{what}: the program ended with {status!r}")
            check(pane.read_file("report.txt") == expected, f"{what}: the transcript differs")


def case_standard_input_typed_until_its_end(binary, log):
    # `quorvane -` on a terminal: the file is what is typed, echoed as typed, up to Ctrl-D at
    # the start of a line; the keys then come from the same terminal.
    with Pane("typed", log) as pane:
        run = start(pane, binary, ["-"])
        pane.wait_text("Reading file: - ...")
        pane.wait_cooked()
        pane.type("The cat sat on the mat. The dog ran!")
        pane.keys("Enter")
        pane.wait_text("The dog ran!")
        pane.keys("C-d")
        wait_question(pane, CHART_QUESTION)
        screen = pane.capture(history=True)
        check(screen.find_row("Reading file: - ... The cat sat on the mat. The dog ran!") is not None,
              "the typing did not show after the announcement")
        check(screen.find_row("Size: 37 bytes") is not None, "the size is not the bytes typed")
        check(screen.find_row("Total words: 9") is not None, "the words typed are not counted")
        pane.type("n")
        run.expect_end(0)


def case_standard_input_answered_on_the_terminal(binary, log):
    # `cat FILE | quorvane -` at a terminal: the file comes from the pipe and the keys from
    # the terminal, which shows the reports and the letter chart page as for a named file.
    with Pane("stdin", log) as pane:
        run = start(pane, "/bin/sh", ["-c", 'cat digits.txt | exec "$@"', "sh", binary, "-"],
                    [("digits.txt", DIGITS_SAMPLE)])
        wait_question(pane, CONTINUE_QUESTION)
        screen = pane.capture()
        check(screen.find_row("Reading file: - ...") is not None, "the name is not -")
        pane.type("y")
        page = to_chart_page(pane, run)
        check(page_shown(page), "no letter chart page")
        pane.type("k")
        screen = run.expect_end(0)
        check(screen.find_row("Filename: -") is not None, "the summary does not name -")
        check(screen.find_row("Size: 101 bytes") is not None, "the size is not the bytes read")


def case_usage_colours(binary, log):
    with Pane("usage", log) as pane:
        run = start(pane, binary, [])
        screen = pane.wait_text("Options:")
        check(screen.line(1) == "", "the run does not open with a blank line")
        check(screen.line(2).startswith("Quorvane "), f"line 2: {screen.line(2)!r}")
        check(screen.line(3) == "-> will get detailed info about a textfile", f"line 3: {screen.line(3)!r}")
        check(screen.line(4) == "Usage: quorvane [option] <file.txt>", f"line 4: {screen.line(4)!r}")
        check(screen.line(5) == "Options: -e Use extended character set (non english);",
              f"line 5: {screen.line(5)!r}")
        check(screen.line(6) == "", "line 6 is not blank")
        for row in (2, 3):
            got = screen.colours(row, 1, len(screen.line(row)))
            check(got == {("default", "default")}, f"row {row} not in the terminal's colours: {got}")
        # White and light grey on the terminal's own background are its own text colour, the
        # first in bold.
        got = looks(screen, 4, 1, 35)
        check(got == {("default", "default", True)}, f"the usage line is not bright: {got}")
        got = looks(screen, 5, 1, 53)
        check(got == {("default", "default", False)}, f"the options line is not normal text: {got}")
        run.expect_end(0)


def case_column_80(binary, log):
    name = "n" * 70  # "Filename: " and the name fill the 80 columns exactly
    with Pane("col80", log) as pane:
        run = start(pane, binary, [name], [(name, TEXT_SAMPLE)])
        wait_question(pane, CHART_QUESTION)
        screen = pane.capture(history=True)
        reading = screen.find_row("Reading file: ")
        check(screen.line(reading) == "Reading file: " + "n" * 66, "the line is not broken at column 80")
        check(screen.line(reading + 1) == "nnnn ... Done.", f"next row: {screen.line(reading + 1)!r}")
        row = screen.find_row("Filename: ")
        check(screen.line(row) == "Filename: " + name, f"filename row: {screen.line(row)!r}")
        check(looks(screen, row, 11, 80) == {("default", "default", True)}, "the name is not bright")
        check(screen.line(row + 1) == "", "no blank row after a line of exactly 80 columns")
        check(screen.line(row + 2) == "Size: 38 bytes", f"two rows below: {screen.line(row + 2)!r}")
        pane.type("n")
        run.expect_end(0)


def case_question_without_echo(binary, log):
    with Pane("noecho", log) as pane:
        run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)])
        wait_question(pane, CONTINUE_QUESTION)
        pane.type("x")
        screen = run.expect_end(1)
        row = screen.find_row(CONTINUE_QUESTION)
        check(screen.line(row) == CONTINUE_QUESTION, f"the key was echoed: {screen.line(row)!r}")
        check(screen.line(row + 1) == "", f"after the question: {screen.line(row + 1)!r}")


def case_escape_keys(binary, log):
    # An escape sequence is one key, read as 0, so it declines; what follows it stays unread.
    runs = [
        ("up arrow, as tmux sends it", lambda p: p.keys("Up"), 1, None),
        ("F5 as tmux sends it", lambda p: p.keys("F5"), 1, None),
        ("lone Escape", lambda p: p.keys("Escape"), 1, None),
        ("CSI arrow and a letter", lambda p: p.send_bytes(b"\x1b[Ay"), 1, b"y"),
        ("SS3 F1 and a letter", lambda p: p.send_bytes(b"\x1bOPY"), 1, b"Y"),
        ("Enter answers yes", lambda p: p.keys("Enter"), 0, None),
    ]
    for what, send, status, leftover in runs:
        log.write(f"=== {what}\n")
        with Pane("esc", log) as pane:
            run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)],
                        keep_leftover=leftover is not None)
            wait_question(pane, CONTINUE_QUESTION)
            send(pane)
            if status == 0:
                wait_question(pane, CHART_QUESTION)
                pane.type("n")
            try:
                run.expect_end(status)
            except Failure as failure:
                raise Failure(f"{what}: {failure}")
            if leftover is not None:
                got = pane.read_file("leftover")
                check(got == leftover, f"{what}: left unread {got!r}, expected {leftover!r}")


def case_chart_page(binary, log):
    with Pane("chart", log) as pane:
        run = start(pane, binary, ["cat.txt"], [("cat.txt", TEXT_SAMPLE)])
        screen = to_chart_page(pane, run)
        check_page(pane, screen, TEXT_SAMPLE)
        pane.type("k")
        pane.wait_flags("the normal screen", alternate=False)
        screen = run.expect_end(0)
        lines = screen.lines()
        check("Filename: cat.txt" in lines, "the reports are not on the normal screen")
        check(any(line.startswith(CHART_QUESTION) for line in lines), "the question is gone")
        check(not any(line == LABELS for line in lines), "the page was drawn on the normal screen")


# An SGR code, and its parameters.
SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def sgr_codes(data):
    """The SGR codes in `data`, each as the set of its parameters."""
    return [{int(p) if p else 0 for p in m.group(1).split(b";")} for m in SGR.finditer(data)]


def recorded_run(pane, binary, name, data, on_page=None):
    """The program run on a file to its letter chart page and past it, with every byte it sent
    kept: the bytes up to the end, and the screens at the question and on the page, which
    `on_page` is given while the page waits for its key."""
    run = start(pane, binary, [name], [(name, data)], gate=True)
    pane.record_output("sent")
    run.release()
    wait_question(pane, CHART_QUESTION)
    question = pane.capture()
    pane.type("y")
    pane.wait_screen("the chart page", page_shown)
    pane.wait_raw()
    page = pane.capture()
    check(not pane.flags()["cursor"], "cursor shown on the page")
    if on_page is not None:
        on_page(page)
    pane.type("k")
    run.expect_end(0)
    sent = pane.wait("the recorded output", lambda: b"[end]" in pane.read_file("sent") and
                     pane.read_file("sent"))
    return sent.split(b"[end]")[0], question, page


def case_colours_on_the_terminals_own_background(binary, log):
    # The palette's light grey, white and black vanish on a terminal of the other brightness:
    # where the background is the terminal's own, its own colours (39, 49, and bold for white),
    # never 37, 97 or 40. The page's blue is the palette's (44), and its end paints nothing grey
    # on black before it leaves.
    with Pane("own", log) as pane:
        sent, question, _ = recorded_run(pane, binary, "cat.txt", TEXT_SAMPLE)
    before, _, rest = sent.partition(b"\x1b[?1049h")
    page, _, after = rest.partition(b"\x1b[?1049l")
    check(page, "no page on the alternate screen")
    for where, part in (("the reports", before), ("after the page", after)):
        wrong = [sorted(c) for c in sgr_codes(part) if c & {37, 97, 40}]
        check(not wrong, f"{where}: codes {wrong}")
    codes = sgr_codes(page)
    check(any(44 in c for c in codes), f"the page's blue is not 44: {codes[:5]}")
    check(not any(40 in c for c in codes), "40 on the page")
    check(codes[-1] == {39, 49}, f"the page does not end in the terminal's own colours: {codes[-1]}")
    row = question.find_row("Filename: ")
    check(looks(question, row, 11, 17) == {("default", "default", True)}, "the name is not bright")
    check(looks(question, row + 1, 1, 14) == {("default", "default", False)}, "the size is not normal text")
    bars = question.find_row("the \u2261")
    check(looks(question, bars, 5, 20) == {("yellow", "default", False)}, "the bars are not yellow")


def case_page_fills_a_larger_window(binary, log):
    # 132x43: the page's blue fills the window, the cursor hidden on it.
    with Pane("large", log, columns=132, rows=43) as pane:
        run = start(pane, binary, ["cat.txt"], [("cat.txt", TEXT_SAMPLE)])
        screen = to_chart_page(pane, run)
        check_page(pane, screen, TEXT_SAMPLE, columns=132, rows=43)
        pane.type("k")
        pane.wait_flags("the normal screen", alternate=False)
        check(pane.flags()["cursor"], "the cursor is not shown again after the page")
        run.expect_end(0)


def case_true_colour_page(binary, log):
    # A terminal that says it shows 24-bit colour gets the page's blue, grey, white and yellow
    # as the PC palette's own; the reports keep the terminal's own colours and palette.
    with Pane("rgb", log, env=["COLORTERM=truecolor"]) as pane:
        sent, question, _ = recorded_run(pane, binary, "cat.txt", TEXT_SAMPLE,
                                         lambda page: check_page(pane, page, TEXT_SAMPLE, rgb=True))
    check(b"48;2;0;0;170m" in sent and b"38;2;0;0;170m" in sent, "the page's blue is not #0000AA")
    bars = question.find_row("the \u2261")
    check(looks(question, bars, 5, 20) == {("yellow", "default", False)}, "the bars are not the palette's")
    check(not any(c & {37, 97, 40} for c in sgr_codes(sent.partition(b"\x1b[?1049h")[0])),
          "the reports' colours are not the terminal's own")


def case_no_colour(binary, log):
    # NO_COLOR set, or a terminfo entry without colours: the same screens, glyphs and places,
    # with no SGR code at all; the page's corner, blue on blue, is a blank.
    runs = [
        ("NO_COLOR=1", "xterm-256color", ["NO_COLOR=1"]),
        ("TERM=vt100, whose entry has no colours (nor an alternate screen)", "vt100", []),
    ]
    for what, term, env in runs:
        log.write(f"=== {what}\n")
        with Pane("mono", log, term=term, env=env) as pane:
            sent, question, page = recorded_run(pane, binary, "cat.txt", TEXT_SAMPLE)
            screen = pane.capture(history=True)
        check(not SGR.search(sent), f"{what}: an SGR code was sent: {SGR.search(sent)}")
        check("Filename: cat.txt" in question.lines(), f"{what}: the reports")
        check(page.cell(1, 1).char == " ", f"{what}: the corner is not blank: {page.cell(1, 1)}")
        chart = chart_bars(TEXT_SAMPLE)
        for r in range(1, 26):
            for c in range(1, 81):
                cell = page.cell(c, r)
                check(cell is not None and (cell.fg_name(), cell.bg_name(), cell.bold) == ("default", "default", False),
                      f"{what}: a colour at column {c}, row {r}: {cell}")
                if (c, r) in chart:
                    check(cell.char == "\u2551", f"{what}: no bar at column {c}, row {r}")
        check(page.line(24) == LABELS, f"{what}: the labels: {page.line(24)!r}")
        check(page.line(25).strip().startswith("Upcase & Lowcase"), f"{what}: the captions")
        check(any(line.startswith(CHART_QUESTION) for line in screen.lines()), f"{what}: the reports are not back")


def case_no_alternate_screen(binary, log):
    # TERM=linux has no alternate screen: the page is drawn over the reports, which are drawn
    # again after it, exactly as they stood.
    with Pane("linux", log, term="linux") as pane:
        run = start(pane, binary, ["cat.txt"], [("cat.txt", TEXT_SAMPLE)])
        wait_question(pane, CHART_QUESTION)
        before = pane.capture()
        pane.type("y")
        pane.wait_screen("the chart page", page_shown)
        pane.wait_raw()
        screen = pane.capture()
        check(not pane.flags()["alternate"], "the alternate screen was asked for")
        check_page(pane, screen, TEXT_SAMPLE)
        pane.type("k")
        after = run.expect_end(0)
        rows = before.lines()
        last = max(r for r, line in enumerate(rows) if line)
        check(after.lines()[:last + 1] == rows[:last + 1],
              f"the reports are not back as they were:\n{after.text}")
        for r in range(1, last + 2):
            for c in range(1, len(rows[r - 1]) + 1):
                got, was = after.cell(c, r), before.cell(c, r)
                check((got.fg_name(), got.bg_name()) == (was.fg_name(), was.bg_name()),
                      f"colour changed at column {c}, row {r}: {got} against {was}")


def case_ctrl_c(binary, log):
    places = [
        ("the continue question", "digits.txt", DIGITS_SAMPLE, False),
        ("the chart question", "cat.txt", TEXT_SAMPLE, False),
        ("the chart page", "cat.txt", TEXT_SAMPLE, True),
    ]
    for where, name, data, page in places:
        log.write(f"=== Ctrl-C at {where}\n")
        with Pane("ctrlc", log) as pane:
            run = start(pane, binary, [name], [(name, data)])
            if page:
                to_chart_page(pane, run)
            else:
                wait_question(pane, CONTINUE_QUESTION if name == "digits.txt" else CHART_QUESTION)
            pane.keys("C-c")
            try:
                screen = run.expect_end(130)
            except Failure as failure:
                raise Failure(f"at {where}: {failure}")
            check(screen.find_row("Reading file: " + name + " ...") is not None,
                  f"at {where}: the normal screen is not back")


def case_inherited_modes(binary, log):
    # The key mode is the same whatever the user's stty left, and that mode is back at the end.
    runs = [
        ("stty raw, Ctrl-C", "raw", lambda p: p.keys("C-c"), 130),
        ("stty -isig, Ctrl-C", "-isig", lambda p: p.keys("C-c"), 130),
        ("stty igncr, Enter", "igncr", lambda p: (p.keys("Enter"), p.type("n")), 0),
        ("stty istrip, a Latin-1 key that stripped reads y", "istrip", lambda p: p.send_bytes(b"\xf9"), 1),
    ]
    for what, setting, send, status in runs:
        log.write(f"=== {what}\n")
        with Pane("modes", log) as pane:
            run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)], gate=True)
            check(os.system(f"stty -F {pane.tty()} {setting}") == 0, f"stty {setting} failed")
            run.release()
            pane.wait_text(CONTINUE_QUESTION)
            pane.wait_raw()
            send(pane)
            try:
                run.expect_end(status)
            except Failure as failure:
                raise Failure(f"{what}: {failure}")


def case_failure_report_on_a_line_of_its_own(binary, log):
    # A read error after "Reading file: NAME ... ": the report on standard error, the same
    # terminal, starts a line of its own.
    with Pane("report", log) as pane:
        pane.write_file("cat.txt", TEXT_SAMPLE)
        command = traced(binary, pane.path("cat.txt").decode(), "-e", "inject=read:error=EIO")
        run = start(pane, command[0], [*command[1:], "cat.txt"])
        screen = run.expect_end(5)
        row = screen.find_row("Reading file: cat.txt")
        check(screen.line(row) == "Reading file: cat.txt ...", f"the announcement row: {screen.line(row)!r}")
        check(screen.line(row + 1).startswith("quorvane: cannot read the file: "),
              f"the report is not on the next row: {screen.line(row + 1)!r}")


def case_progress_on_a_slow_read(binary, log):
    # Reads slowed to 400 ms each (a large file is read on several threads with pread): after a
    # second the share read shows after the announcement,
    # and it is gone when "Done." is written or when Ctrl-C ends the run there.
    content = TEXT_SAMPLE * 240000  # 9 MB: some 90 reads, on several threads where there are cores
    for interrupt in (False, True):
        log.write(f"=== {'Ctrl-C while it shows' if interrupt else 'to the end'}\n")
        with Pane("progress", log) as pane:
            pane.write_file("big.txt", content)
            command = traced(binary, pane.path("big.txt").decode(), "-e", "inject=read,pread64:delay_enter=400000")
            # Without standard error: strace's own notes on the interrupted delay would go there.
            run = start(pane, "/bin/sh", ["-c", 'exec "$@" 2>/dev/null', "sh", *command, "big.txt"])
            shown = pane.wait_screen("the share read", lambda s: re.search(
                r"^Reading file: big\.txt \.\.\. \d{1,3}%$", "\n".join(s.lines()), re.M) is not None)
            if interrupt:
                pane.keys("C-c")
                screen = run.expect_end(130)
                row = screen.find_row("Reading file: big.txt")
                # The terminal echoes ^C where the cursor stands, after the announcement.
                check(screen.line(row) in ("Reading file: big.txt ...", "Reading file: big.txt ... ^C"),
                      f"left on the announcement row: {screen.line(row)!r}")
            else:
                wait_question(pane, CHART_QUESTION)
                pane.type("n")
                screen = run.expect_end(0)
                row = screen.find_row("Reading file: big.txt")
                check(screen.line(row) == "Reading file: big.txt ... Done.",
                      f"the announcement row: {screen.line(row)!r}")
            check(not any("%" in line for line in screen.lines()), "a percentage is left on the screen")
            check(shown is not None, "never shown")


def signal_at_the_chart(binary, log, name, runs):
    """Each run: the program is sent a signal at the chart question or on the
    page and must end by it, the terminal put back; returns the last screen
    of each run, by its label."""
    screens = {}
    for what, sig, page, status in runs:
        log.write(f"=== {what}\n")
        with Pane(name, log) as pane:
            run = start(pane, binary, ["cat.txt"], [("cat.txt", TEXT_SAMPLE)])
            if page:
                to_chart_page(pane, run)
            else:
                wait_question(pane, CHART_QUESTION)
            run.signal(sig)
            try:
                screens[what] = run.expect_end(status)
            except Failure as failure:
                raise Failure(f"{what}: {failure}")
    return screens


def case_end_signals(binary, log):
    signal_at_the_chart(binary, log, "sig", [
        ("SIGTERM at the question", signal.SIGTERM, False, 143),
        ("SIGHUP at the question", signal.SIGHUP, False, 129),
        ("SIGQUIT at the question", signal.SIGQUIT, False, 131),
        ("SIGTERM on the page", signal.SIGTERM, True, 143),
        ("SIGHUP on the page", signal.SIGHUP, True, 129),
    ])


def case_crash_signals(binary, log):
    # A crash puts the terminal back as an end signal does, then dumps core (not here: ulimit -c 0).
    crashes = [
        ("SIGSEGV at the question", signal.SIGSEGV, False),
        ("SIGABRT at the question", signal.SIGABRT, False),
        ("SIGBUS at the question", signal.SIGBUS, False),
        ("SIGFPE at the question", signal.SIGFPE, False),
        ("SIGILL at the question", signal.SIGILL, False),
        ("SIGSEGV on the page", signal.SIGSEGV, True),
        ("SIGABRT on the page", signal.SIGABRT, True),
    ]
    screens = signal_at_the_chart(binary, log, "crash", [(w, s, p, 128 + s) for w, s, p in crashes])
    for what, screen in screens.items():
        check(screen.find_row("Filename: cat.txt") is not None, f"{what}: the normal screen is not back")


def case_killed_during_the_scan(binary, log):
    # SIGKILL cannot be caught: during the scan nothing of the terminal may stand changed,
    # auto-wrap included. Each read is slowed so that the scan is still going at the kill.
    data = TEXT_SAMPLE * (2_000_000 // len(TEXT_SAMPLE))
    with Pane("kill9", log) as pane:
        command = traced(binary, "big.txt", "-e", "inject=read:delay_enter=200000")
        run = start(pane, command[0], [*command[1:], "big.txt"], [("big.txt", data)])
        pane.wait_text("Reading file: big.txt ...")
        tracer = run.pid()
        program = int(pane.wait("the traced program", lambda: open(
            f"/proc/{tracer}/task/{tracer}/children").read().split() or None)[0])
        check(pane.flags()["wrap"], "auto-wrap is off during the scan")
        log.write(f"kill -KILL {program}\n")
        os.kill(program, signal.SIGKILL)
        screen = run.expect_end(128 + signal.SIGKILL)
        check(not any("Done." in line for line in screen.lines()), "the scan ended before the kill")
        # What the user's shell writes next wraps at the edge.
        tty = os.open(pane.tty(), os.O_WRONLY | os.O_NOCTTY)
        os.write(tty, b"0" * 100 + b"\r\n")
        os.close(tty)
        pane.wait_screen("a long line wrapped", lambda s: "0" * 80 in s.lines() and "0" * 20 in s.lines())


def case_out_of_memory(binary, log):
    # A vocabulary past the address-space limit ends the run during the scan with the
    # out-of-memory report and status 12, the terminal as it was.
    limit = ["prlimit", f"--as={96 << 20}", binary]
    if shutil.which("prlimit") is None:
        raise Skip("prlimit (util-linux) is not installed")
    probe = subprocess.run(limit + ["/dev/null"], capture_output=True)
    if probe.returncode != 1:
        raise Skip("this build cannot run in 96 MiB of address space (a sanitizer build?): "
                   + probe.stderr.decode(errors="replace")[:200])
    # Two million words: at about 80 bytes a word, a million would fit.
    words = "".join("w" + "".join(chr(97 + i // 26 ** k % 26) for k in range(5)) + "\n"
                    for i in range(2_000_000)).encode()
    with Pane("memory", log) as pane:
        run = start(pane, limit[0], [*limit[1:], "words.txt"], [("words.txt", words)])
        screen = run.expect_end(12)
        row = screen.find_row("Reading file: words.txt")
        check(row is not None and screen.line(row + 1).startswith("quorvane: out of memory: "),
              f"the report is not on the row after the announcement: {screen.lines()}")
        check(screen.find_row("Filename: words.txt") is None, "a report was shown")


def case_resize_while_waiting(binary, log):
    # A window resize (SIGWINCH) neither ends nor disturbs a key wait.
    with Pane("winch", log) as pane:
        run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)])
        wait_question(pane, CONTINUE_QUESTION)
        for columns, rows in ((100, 30), (70, 20), (80, 25)):
            pane.resize(columns, rows)
        check(not pane.has_file("status"), "the resize ended the run")
        pane.wait_raw()
        pane.type("y")
        wait_question(pane, CHART_QUESTION)
        pane.type("n")
        run.expect_end(0)


def case_page_redrawn_after_a_resize(binary, log):
    # The window shrunk and grown back while the page waits for its key: the page is drawn again
    # each time, clipped to the size of the moment, and whole once the window is back; a larger
    # one gets the page's blue all over.
    with Pane("pageresize", log) as pane:
        run = start(pane, binary, ["cat.txt"], [("cat.txt", TEXT_SAMPLE)])
        to_chart_page(pane, run)
        for columns, rows in ((40, 12), (80, 25), (60, 20), (100, 30), (80, 25)):
            pane.resize(columns, rows)

            def whole(screen):
                try:
                    check_page(pane, screen, TEXT_SAMPLE, columns=columns, rows=rows)
                    return True
                except Failure:
                    return False
            # Drawn in a burst that a capture may cut: until it is all there.
            pane.wait_screen(f"the page whole at {columns}x{rows}", whole)
            pane.wait_raw()
        check(not pane.has_file("status"), "a resize ended the run")
        pane.type("k")
        pane.wait_flags("the normal screen", alternate=False)
        run.expect_end(0)


def case_ctrl_z_and_fg(binary, log):
    # An interactive dash: job control, and it leaves the terminal's mode alone.
    with Pane("ctrlz", log) as pane:
        pane.write_file("digits.txt", DIGITS_SAMPLE)
        run = Run(pane, binary, ["digits.txt"], job_control=True)
        wait_question(pane, CONTINUE_QUESTION)
        pane.keys("C-z")
        pane.wait_text("Stopped")
        pane.wait_cooked()
        flags = pane.flags()
        check(flags["cursor"] and flags["wrap"] and not flags["alternate"], f"stopped with {flags}")
        pane.type("fg")
        pane.keys("Enter")
        pane.wait_raw()

        def asked_again(screen):
            lines = screen.lines()
            resumed = max((r for r, line in enumerate(lines) if line.endswith("$ fg")), default=None)
            return resumed is not None and CONTINUE_QUESTION in lines[resumed + 1:]
        # The question again below the shell's lines, where the key is read as before.
        screen = pane.wait_screen("the question shown again after fg", asked_again)
        pane.type("y")
        screen = pane.wait_text("Done.")
        row = screen.find_row("Done.")
        check(screen.line(row - 1) == CONTINUE_QUESTION, f"the key was echoed after fg: {screen.line(row - 1)!r}")

        # On the page: the stop shows the normal screen, fg brings the page back.
        to_chart_page(pane, run)
        pane.keys("C-z")
        pane.wait_flags("the normal screen on the stop", alternate=False)
        screen = pane.wait_screen("two stops", lambda s: sum("Stopped" in l for l in s.lines()) == 2)
        check("Filename: digits.txt" in screen.lines(), "the reports are not shown while stopped")
        pane.wait_cooked()
        pane.type("fg")
        pane.keys("Enter")
        pane.wait_flags("the page again", alternate=True)
        # The corner cell is drawn last: a capture may come while the rows are being drawn.
        pane.wait_screen("the page redrawn whole",
                         lambda s: page_shown(s) and s.cell(1, 1).char == "\u2584")
        pane.wait_raw()
        pane.type("k")
        run.expect_end(0)


def case_sigstop_and_sigcont(binary, log):
    # SIGSTOP cannot be caught: on the continue the wait sets raw mode again and redraws.
    with Pane("stop", log) as pane:
        run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)])
        wait_question(pane, CONTINUE_QUESTION)
        run.signal(signal.SIGSTOP)
        pane.wait("the program stopped", lambda: run.state() == "T")
        # What a shell would do meanwhile: its own mode back.
        os.system(f"stty -F {pane.tty()} icanon echo")
        pane.wait_cooked()
        run.signal(signal.SIGCONT)
        pane.wait_raw()
        pane.type("y")
        screen = pane.wait_text("Done.")
        row = screen.find_row("Done.")
        check(screen.line(row - 1) == CONTINUE_QUESTION, f"the key was echoed: {screen.line(row - 1)!r}")

        to_chart_page(pane, run)
        run.signal(signal.SIGSTOP)
        pane.wait("the program stopped", lambda: run.state() == "T")
        tty = os.open(pane.tty(), os.O_WRONLY | os.O_NOCTTY)
        os.write(tty, b"\x1b[0m\x1b[2J\x1b[Hgarbage")
        os.close(tty)
        pane.wait_text("garbage")
        run.signal(signal.SIGCONT)
        screen = pane.wait_screen("the page redrawn",
                                  lambda s: page_shown(s) and "garbage" not in s.text)
        check_page(pane, screen, DIGITS_SAMPLE)
        pane.wait_raw()
        pane.type("k")
        run.expect_end(0)


def case_ignored_signals_stay_ignored(binary, log):
    with Pane("ignored", log) as pane:
        run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)], ignore=("TSTP", "INT"))
        wait_question(pane, CONTINUE_QUESTION)
        # Were either taken, the run would stop or end here and the key never be read.
        pane.keys("C-z")
        pane.keys("C-c")
        pane.type("y")
        wait_question(pane, CHART_QUESTION)
        check(run.state() != "T", "the program stopped")
        pane.type("n")
        run.expect_end(0)


def case_no_injection(binary, log):
    # Title (OSC 0/2), colour, clear, cursor moves, clipboard (OSC 52), full reset, C1 controls.
    name = (b"x\x1b]0;pwned\x07\x1b[31mred\x1b[2J\x1b[H\x1b[10;10H\x9b" b"31m\x9d" b"2;c1\x9c"
            b"\x1b]52;c;aGVsbG8=\x07\x1bc.txt")
    content = (TEXT_SAMPLE + b"caf\xe9\x9b\x9d\x9c word\x1b]2;t\x07 more\x1b[41m text\r\n") * 3
    with Pane("inject", log) as pane:
        run = start(pane, binary, ["-e", name], [(name, content)], gate=True)
        pane.tmux("set-option", "-g", "set-clipboard", "on")
        pane.tmux("select-pane", "-t", "t", "-T", "quorvane-title")
        run.release()
        wait_question(pane, CHART_QUESTION)
        pane.type("n")
        run.expect_end(0)
        screen = pane.capture(history=True)
        lines = screen.lines()
        shown = glyphs(name)
        reading = joined(screen, screen.find_row("Reading file: "))
        check(reading == "Reading file: " + shown + " ... Done.", f"the name is not its glyphs: {reading!r}")
        summary = joined(screen, screen.find_row("Filename: "))
        check(summary == "Filename: " + shown, f"the name in the summary is not its glyphs: {summary!r}")
        check(any(glyphs(b"caf\xe9\x9b\x9d\x9c") in line for line in lines), "the C1 bytes are not glyphs")
        check(screen.line(1) == "" and lines[1].startswith("Reading file: "), "the screen was cleared or moved")
        check(pane.show("#{pane_title}") == "quorvane-title", f"title changed: {pane.show('#{pane_title}')}")
        check(pane.tmux("list-buffers").strip() == "", "a clipboard write got through")
        for r, row in enumerate(screen.rows, start=1):
            for cell in row:
                check("red" not in (cell.fg_name(), cell.bg_name()), f"a red cell in row {r}")


def normal_screen(binary, log, name, data, columns, rows, go_on=False):
    """The normal screen and its history at the chart question, on a pane of this size;
    with `go_on`, after a yes to the continue question."""
    with Pane("screen", log, columns=columns, rows=rows) as pane:
        run = start(pane, binary, [name], [(name, data)])
        if go_on:
            wait_question(pane, CONTINUE_QUESTION)
            pane.type("y")
        wait_question(pane, CHART_QUESTION)
        lines = pane.capture(history=True).lines()
        pane.type("n")
        run.expect_end(0)
        return lines


def check_cut(narrow, wide, columns, what):
    """Each narrow row shows the cells of the wide one that fit, and nothing else."""
    check(len(narrow) == len(wide), f"{what}: {len(narrow)} rows against {len(wide)}")
    check(any(len(line) > columns for line in wide), f"{what}: no row passes the edge")
    for r, (got, full) in enumerate(zip(narrow, wide), start=1):
        check(got == full[:columns].rstrip(), f"{what}, row {r}: {got!r}, expected {full[:columns]!r}")


# A word and a name whose glyphs' UTF-8 ends in 0x9B (CSI) and 0x9D (OSC): in an 8-bit locale a
# terminal would take them for "text in black" and "set the title".
HOSTILE_NAME = b"n\xbc" b"2;pwned\x9c.txt"
HOSTILE_TEXT = TEXT_SAMPLE * 3 + b"q\xbe" b"30m " + bytes(range(128, 256)) + b" caf\x82\r\n"


def check_no_c1(sent):
    c1 = sorted({b for b in sent if 0x80 <= b <= 0x9F})
    check(not c1, f"bytes 0x80..0x9F reached the terminal: {[hex(b) for b in c1]}")


def run_in_locale(binary, log, locale):
    """The hostile file analysed on a terminal in this locale, the chart shown ('|' and '_' for
    its bars and corner: no locale has those glyphs in a byte of its own): the bytes the
    terminal got, and the report's screen."""
    with Pane("charset", log, locale=locale) as pane:
        run = start(pane, binary, ["-e", HOSTILE_NAME], [(HOSTILE_NAME, HOSTILE_TEXT)], gate=True)
        pane.tmux("select-pane", "-t", "t", "-T", "quorvane-title")
        pane.record_output("sent")
        run.release()
        report = pane.wait_screen("the chart question", lambda s: any(
            line.startswith(CHART_QUESTION) for line in s.lines()))
        pane.wait_raw()
        pane.type("y")
        pane.wait_flags("the alternate screen", alternate=True)
        pane.wait_screen("the chart page", lambda s: s.line(24).startswith(LABELS[:20]))
        pane.wait_raw()
        check_no_c1(pane.read_file("sent"))
        check_page(pane, pane.capture(), HOSTILE_TEXT, bar="|", corner="_")
        pane.type("k")
        run.expect_end(0)
        check(pane.show("#{pane_title}") == "quorvane-title", f"title changed: {pane.show('#{pane_title}')}")
        sent = pane.wait("the recorded output", lambda: b"[end]" in pane.read_file("sent") and
                         pane.read_file("sent"))
        check_no_c1(sent)
        return sent, report


def case_ascii_locale(binary, log):
    # LANG=C: every glyph outside ASCII is a stand-in, '=' for the bars, '|' and '_' on the page.
    sent, report = run_in_locale(binary, log, ["LANG=C"])
    check(all(b < 0x80 for b in sent), "a byte outside ASCII reached the terminal")
    lines = report.lines()
    check(any(re.match(r"^ *the =+ 9$", line) for line in lines), f"no ranking row of '=': {lines}")
    check(any(re.match(r"^ *q\+30m =+ 1$", line) for line in lines), f"the word's stand-ins: {lines}")
    check("Filename: n+2;pwnedL.txt" in lines, f"the name's stand-ins: {lines}")
    # Output that is no terminal stays UTF-8 whatever the locale.
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "cat.txt"), "wb") as f:
            f.write(TEXT_SAMPLE)
        done = subprocess.run([binary, "cat.txt"], input=b"n", capture_output=True, cwd=scratch,
                              env={"PATH": "/usr/bin:/bin", "LANG": "C", "TERM": "xterm-256color"})
    check("the \u2261".encode() in done.stdout, f"the transcript is not UTF-8: {done.stdout[-300:]!r}")


def case_transcript_on_an_ascii_terminal(binary, log):
    # TERM=dumb on a terminal in LANG=C: the transcript goes to the terminal, so its glyphs are
    # ASCII stand-ins too; UTF-8 would send bytes 0x80..0x9F, C1 controls in an 8-bit terminal.
    with Pane("dumb", log, term="dumb", locale=["LANG=C"]) as pane:
        run = start(pane, binary, ["-e", HOSTILE_NAME], [(HOSTILE_NAME, HOSTILE_TEXT)], gate=True)
        pane.tmux("select-pane", "-t", "t", "-T", "quorvane-title")
        pane.record_output("sent")
        run.release()
        wait_question(pane, CHART_QUESTION)
        pane.type("y")
        # The page as text rows, once the key is awaited on it.
        pane.wait_text("Upcase & Lowcase")
        pane.wait_raw()
        pane.type("k")
        screen = run.expect_end(0)
        sent = pane.wait("the recorded output", lambda: b"[end]" in pane.read_file("sent") and
                         pane.read_file("sent"))
        check_no_c1(sent)
        check(all(b < 0x80 for b in sent), "a byte outside ASCII reached the terminal")
        check(b"\x1b" not in sent.split(b"[end]")[0], "a control sequence in the transcript")
        lines = pane.capture(history=True).lines()
        check("Filename: n+2;pwnedL.txt" in lines, f"the name's stand-ins: {lines}")
        check(any(re.match(r"^ *the =+ 9$", line) for line in lines), f"no ranking row of '=': {lines}")
        check(any(re.match(r"^\|", line) for line in lines), f"no bar of '|' on the page: {lines}")
        check(pane.show("#{pane_title}") == "quorvane-title", f"title changed: {pane.show('#{pane_title}')}")
        check(screen.find_row("[end]") is not None, "no end mark")


def case_latin1_locale(binary, log):
    # An ISO-8859-1 locale: the glyphs that Latin-1 has in its own bytes, stand-ins for the rest.
    if shutil.which("localedef") is None or not os.path.exists("/usr/share/i18n/locales/en_US"):
        raise Skip("no locale sources to make an ISO-8859-1 locale (.ci/install-deps installs locales)")
    locales = tempfile.mkdtemp(prefix="quorvane-tty-locales-")
    try:
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                               os.path.join(locales, "en_US.ISO-8859-1")], capture_output=True)
        check(os.path.isdir(os.path.join(locales, "en_US.ISO-8859-1")),
              f"localedef failed: {made.stderr.decode(errors='replace')}")
        sent, _ = run_in_locale(binary, log, [f"LOCPATH={locales}", "LANG=en_US.ISO-8859-1"])
    finally:
        shutil.rmtree(locales, ignore_errors=True)
    check(b"caf\xe9" in sent, "byte 130 is not Latin-1's \xe9")
    check(b"n+2;pwned\xa3.txt" in sent, "the name is not in Latin-1 and stand-ins")
    check(b"=" * 40 in sent, "the bars are not '='")
    check("\u2261".encode() not in sent and "\u2551".encode() not in sent, "UTF-8 reached the terminal")


def case_narrow_terminal(binary, log):
    # 60x20: rows are cut at the edge, never folded, nothing piled into the last column; the
    # page shows its top-left part, unscrolled.
    name = "n" * 70
    wide = normal_screen(binary, log, name, TEXT_SAMPLE, 80, 20)
    with Pane("narrow", log, columns=60, rows=20) as pane:
        run = start(pane, binary, [name], [(name, TEXT_SAMPLE)])
        wait_question(pane, CHART_QUESTION)
        screen = pane.capture(history=True)
        check_cut(screen.lines(), wide, 60, "60 columns")
        row = screen.find_row("Filename: ")
        check(screen.line(row + 1) == "", "the break at column 80 was lost")
        pane.type("y")
        pane.wait_flags("the alternate screen", alternate=True)
        screen = pane.wait_screen("the chart page", lambda s: s.cell(1, 1) is not None and
                                  s.cell(1, 1).char == "\u2584" and s.line(20) != "")
        pane.wait_raw()
        check_page(pane, screen, TEXT_SAMPLE, columns=60, rows=20)
        pane.type("k")
        pane.wait_flags("the normal screen", alternate=False)
        run.expect_end(0)


def case_narrowed_while_running(binary, log):
    # Made narrower at the question, wider on the page: what is written after each change is
    # cut at the new width, and the page fills the wider window.
    wide = normal_screen(binary, log, "digits.txt", DIGITS_SAMPLE, 80, 25, go_on=True)
    with Pane("resized", log, columns=80, rows=25) as pane:
        run = start(pane, binary, ["digits.txt"], [("digits.txt", DIGITS_SAMPLE)])
        wait_question(pane, CONTINUE_QUESTION)
        pane.resize(50, 25)
        pane.type("y")
        wait_question(pane, CHART_QUESTION[:50].rstrip())
        lines = pane.capture().lines()
        first = next(r for r, line in enumerate(wide) if line.startswith("Filename: "))
        after = lines.index(wide[first][:50].rstrip())
        check_cut(lines[after:], wide[first:], 50, "after the change to 50 columns")
        pane.resize(80, 25)
        pane.type("y")
        pane.wait_flags("the alternate screen", alternate=True)
        pane.wait_screen("the chart page", page_shown)
        pane.wait_raw()
        check_page(pane, pane.capture(), DIGITS_SAMPLE)
        pane.type("k")
        run.expect_end(0)


def contrast(picture, box, background):
    """How many pixels of `box` (x, y, width, height) stand out from `background`: their
    brightness differs from it by more than half the scale."""
    def brightness(rgb):
        r, g, b = rgb
        return 0.299 * r + 0.587 * g + 0.114 * b
    ground = brightness(background)
    x0, y0, width, height = box
    return sum(abs(brightness(picture.pixel(x, y)) - ground) > 128
               for y in range(y0, y0 + height) for x in range(x0, x0 + width))


def case_light_background_in_a_real_xterm(binary, log):
    # xterm's own default is black on white: the file name and the figures stand out on it (white
    # on white, and light grey, could not be read). Screenshots of the X server, read by pixel.
    with XDisplay(log) as x, tempfile.TemporaryDirectory(prefix="quorvane-xterm-") as scratch:
        with open(os.path.join(scratch, "cat.txt"), "wb") as f:
            f.write(TEXT_SAMPLE)
        env = {"PATH": "/usr/bin:/bin", "HOME": scratch, "LC_ALL": "C.UTF-8"}
        # No border of either kind: the text's cells start at the root's top left pixel.
        x.start(["xterm", "-geometry", "80x25+0+0", "-b", "0", "-bw", "0", "-e", "/bin/sh", "-c",
                 'echo $$ > pid; exec "$0" cat.txt', binary], env, scratch)
        pid_file = os.path.join(scratch, "pid")

        def waiting():
            # The program waits for the chart question's key once its terminal takes keys one by one.
            if not os.path.exists(pid_file) or not open(pid_file).read().strip():
                return False
            try:
                tty = os.readlink(f"/proc/{open(pid_file).read().strip()}/fd/0")
            except OSError:
                return False
            mode = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout
            return {"-icanon", "-echo"} <= set(mode.replace(";", " ").split())
        poll(log, "the chart question in xterm", waiting)

        # Where each line stands: as in a transcript of the same run, whose lines all fit.
        lines = subprocess.run([binary, "cat.txt"], input=b"n", capture_output=True, cwd=scratch,
                               env=env).stdout.decode().split("\n")
        rows = {text: next(r for r, line in enumerate(lines, start=1) if line.startswith(text))
                for text in ("Filename: ", "Size: ", CHART_QUESTION)}

        def drawn():
            # xterm draws what it read in its own time: until the question's row shows something.
            picture = x.screenshot()
            background = picture.pixel(0, 0)
            width = next((w for w in range(picture.width) if picture.pixel(w, 0) != background), picture.width)
            height = next((h for h in range(picture.height) if picture.pixel(width - 1, h) != background),
                          picture.height)
            cell = (width // 80, height // 25)

            def box(row, first, last):
                return ((first - 1) * cell[0], (row - 1) * cell[1], (last - first + 1) * cell[0], cell[1])
            x0, y0, w, h = box(rows[CHART_QUESTION], 1, len(CHART_QUESTION))
            shown = cell[0] > 0 and cell[1] > 0 and any(
                picture.pixel(px, py) != background for py in range(y0, y0 + h) for px in range(x0, x0 + w))
            return shown and (picture, background, cell, box)
        picture, background, cell, box = poll(log, "xterm's drawing of the question", drawn)
        picture.write_png(os.path.join(os.path.dirname(log.name), "light_background_in_a_real_xterm.png"))
        log.write(f"background {background}, cell {cell[0]}x{cell[1]} pixels\n")
        check(sum(background) > 3 * 200, f"xterm's default background is not light here: {background}")
        name = contrast(picture, box(rows["Filename: "], 11, 17), background)
        label = contrast(picture, box(rows["Filename: "], 1, 9), background)
        size = contrast(picture, box(rows["Size: "], 1, 14), background)
        log.write(f"pixels that stand out: the label {label}, the name {name}, the size line {size}\n")
        check(label > 0, "the label \"Filename:\" does not show: the rows are not where they were looked for")
        check(name > label // 4, f"the file name cannot be seen on the background ({name} pixels against {label})")
        check(size > label // 4, f"the size line cannot be seen on the background ({size} pixels against {label})")


def poll(log, what, probe):
    """Calls `probe` until it returns something true, within the deadline."""
    end = time.monotonic() + DEADLINE
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


# The status of a case that cannot run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77

CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--case")
    parser.add_argument("--log-dir", default=".")
    parser.add_argument("--list", action="store_true")
    opts = parser.parse_args()
    if opts.list:
        print("\n".join(CASES))
        return 0
    binary = os.path.abspath(opts.binary)
    # Stopped by a signal, the case still stops its panes on the way out.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))
    os.makedirs(opts.log_dir, exist_ok=True)
    log_path = os.path.join(opts.log_dir, f"{opts.case}.log")
    with open(log_path, "w", encoding="utf-8", errors="backslashreplace") as log:
        log.write(f"case {opts.case}, binary {binary}\n")
        try:
            CASES[opts.case](binary, log)
        except Skip as skip:
            log.write(f"skipped: {skip}\n")
            print(f"skipped: {skip}")
            return SKIPPED
        except Failure as failure:
            log.write(f"FAILED: {failure}\n")
            print(f"FAILED: {failure}\n(log: {log_path})")
            return 1
        except Exception:
            log.write(traceback.format_exc())
            print(traceback.format_exc() + f"(log: {log_path})")
            return 1
        log.write("passed\n")
    print(f"passed (log: {log_path})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
