"""Runs the program in a pseudo-terminal under a private tmux server and reads the screen back.

Each Pane has its own tmux server (-L name-pid, -f /dev/null, its own TMUX_TMPDIR) and a
scratch folder. The program runs inside a generated wrapper that records `stty -g` before and
after, the program's exit status and its process id in files, because tmux's pane_dead_status
is not to be trusted. Waits poll the screen, the files or the terminal's mode until a deadline;
nothing sleeps a fixed time.

No process outlives its pane: the wrapper waits on a pipe that only the harness holds open, a
watcher in the tmux server kills the pane's process group and the server once the pipe closes
(at stop(), or when the harness itself is killed), and stop() kills what is left of the pane's
session, as a hang-up misses a process that ignores it or starts after it.

What capture-pane -e gives is a stream of SGR changes relative to the cell before, carried over
line ends; Screen replays it into cells. tmux 3.3a shows no colour for cells that were cleared
and never written: the program writes every cell of its pages, so every cell checked here was
written, and the harness self-test shows that a cleared cell does look colourless. Screen keeps
what a picture of the screen needs to colour them all the same (see docs/make-pictures, which
drives the program through this module too).
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE = float(os.environ.get("QUORVANE_TTY_DEADLINE", "60"))

# The 16 PC text colours by number, and the PC colour that SGR colour index a (30+a, 40+a, and
# 90+a, 100+a for the bright ones) shows: the ANSI order is not the PC's.
PC_COLOURS = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "lightgrey",
              "darkgrey", "lightblue", "lightgreen", "lightcyan", "lightred", "lightmagenta", "yellow", "white"]
PC_OF_SGR = [0, 4, 2, 6, 1, 5, 3, 7]

# The PC palette's own RGB, by PC colour number.
PC_RGB = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
          (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
          (255, 85, 255), (255, 255, 85), (255, 255, 255)]

# SGR foreground codes to names, the PC's own RGB as "pc-" and its name; a background's code
# is its foreground's plus 10.
COLOUR_NAMES = {**{30 + a: PC_COLOURS[pc] for a, pc in enumerate(PC_OF_SGR)},
                **{90 + a: PC_COLOURS[pc + 8] for a, pc in enumerate(PC_OF_SGR)},
                **{("rgb", *rgb): "pc-" + PC_COLOURS[pc] for pc, rgb in enumerate(PC_RGB)},
                None: "default"}

TEXT_SAMPLE = b"The cat sat on the mat. The dog ran!\r\n"  # 38 bytes, looks like text
DIGITS_SAMPLE = b"0123456789" * 10 + b"\n"  # does not look like text: the question comes


# The watcher that a pane's tmux server runs: once the harness's end of the lifeline closes
# (or at once, if it closed before the watcher came), it kills the pane's process group and the
# server. Opened without waiting for a writer, which may never come.
WATCHER = """
import os, signal, subprocess, sys
lifeline, socket, scratch, group = sys.argv[1:]
fd = os.open(lifeline, os.O_RDONLY | os.O_NONBLOCK)
os.set_blocking(fd, True)
os.read(fd, 1)
try:
    os.killpg(int(group), signal.SIGKILL)
except ProcessLookupError:
    pass
# By the socket's path: a client told -L would make its folder again in a scratch folder that
# the harness has just removed.
subprocess.run(["tmux", "-S", os.path.join(scratch, f"tmux-{os.getuid()}", socket), "-f", "/dev/null",
                "kill-server"], capture_output=True, env={"PATH": "/usr/bin:/bin"})
"""


class Failure(Exception):
    pass


class Skip(Exception):
    """The case cannot mean anything here; the message says why."""


def traced(binary, path, *options):
    """The program under strace, whose options act on the calls on the file `path`."""
    if shutil.which("strace") is None:
        raise Skip("strace is not installed (.ci/install-deps installs it)")
    probe = subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        raise Skip("strace cannot trace here: " + probe.stderr.decode(errors="replace").strip())
    # LeakSanitizer cannot work under ptrace.
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
            "-P", path, "-e", "signal=none", *options, binary]


class Pen:
    """The SGR state that capture-pane's codes leave. Colours are kept as the codes give them: 30-37
    and 90-97 for a foreground, 40-47 and 100-107 for a background, ("256", n) or ("rgb", r, g, b)
    for the extended ones (the program never sends those), None for the terminal's own colour."""

    def __init__(self):
        self.fg = self.bg = None
        self.bold = self.reverse = False
        # The first background set, which cells that capture-pane leaves out may have.
        self.first_bg = None

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.fg = self.bg = None
                self.bold = self.reverse = False
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37 or 90 <= c <= 97:
                self.fg = c
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47 or 100 <= c <= 107:
                self.set_bg(c)
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    value = ("256", codes[i + 2])
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    value = ("rgb", *codes[i + 2:i + 5])
                    i += 4
                else:
                    value = None
                    i += 1
                if c == 38:
                    self.fg = value
                else:
                    self.set_bg(value)
            i += 1

    def set_bg(self, value):
        self.bg = value
        if self.first_bg is None and value is not None:
            self.first_bg = value


class Cell:
    __slots__ = ("char", "fg", "bg", "bold", "reverse")

    def __init__(self, char=" ", fg=None, bg=None, bold=False, reverse=False):
        self.char, self.fg, self.bg, self.bold, self.reverse = char, fg, bg, bold, reverse

    def fg_name(self):
        # tmux may show a bright foreground as bold with the dark colour.
        code = self.fg
        if self.bold and isinstance(code, int) and 30 <= code <= 37:
            code += 60
        return COLOUR_NAMES.get(code, str(code))

    def bg_name(self):
        code = self.bg - 10 if isinstance(self.bg, int) else self.bg
        return COLOUR_NAMES.get(code, str(code))

    def __repr__(self):
        return f"{self.char!r} {self.fg_name()} on {self.bg_name()}"


# An SGR code, any other escape sequence (skipped), or one character.
TOKEN = re.compile(r"\x1b\[([0-9;]*)m|\x1b[^a-zA-Z]*[a-zA-Z]|.", re.S)


class Screen:
    """A capture-pane -p -e, replayed into rows of cells (row and column count from 1).

    `row_ends` holds, for each row, the background in force after it and whether any background
    was set up to there; `pen` is the state after the last row. A row ends after its last cell
    that capture-pane gives, so that with them a picture can colour the cells it leaves out."""

    def __init__(self, text):
        self.text = text
        self.rows = []
        self.row_ends = []
        self.pen = Pen()
        for line in text.split("\n"):
            cells = []
            for m in TOKEN.finditer(line):
                if m.group(0).startswith("\x1b"):
                    if m.group(1) is not None:
                        self.pen.apply(m.group(1))
                    continue
                cells.append(Cell(m.group(0), self.pen.fg, self.pen.bg, self.pen.bold, self.pen.reverse))
            self.rows.append(cells)
            self.row_ends.append((self.pen.bg, self.pen.first_bg is not None))

    def cell(self, column, row):
        if row - 1 >= len(self.rows) or column - 1 >= len(self.rows[row - 1]):
            return None
        return self.rows[row - 1][column - 1]

    def line(self, row):
        if row - 1 >= len(self.rows):
            return ""
        return "".join(c.char for c in self.rows[row - 1]).rstrip()

    def lines(self):
        return [self.line(r) for r in range(1, len(self.rows) + 1)]

    def find_row(self, prefix):
        for r, text in enumerate(self.lines(), start=1):
            if text.startswith(prefix):
                return r
        return None

    def colours(self, row, first, last):
        """The distinct (fg, bg) names of the cells first..last of a row."""
        found = set()
        for c in range(first, last + 1):
            cell = self.cell(c, row)
            found.add((cell.fg_name(), cell.bg_name()) if cell else ("missing", "missing"))
        return found


def shell_quote(arg):
    if isinstance(arg, str):
        arg = arg.encode()
    return b"'" + arg.replace(b"'", b"'\\''") + b"'"


class Pane:
    """One tmux server with one pane, and a scratch folder the program runs in."""

    def __init__(self, name, log, columns=80, rows=25, term="xterm-256color", locale=("LC_ALL=C.UTF-8",),
                 env=()):
        """`locale`: the locale variables of the program's environment (a UTF-8 locale, as a
        user's terminal has, unless a case says otherwise); `env`: any others, as NAME=value."""
        self.name = name
        self.log = log
        self.columns, self.rows = columns, rows
        self.term = term
        self.locale = list(locale)
        self.extra_env = list(env)
        self.dir = tempfile.mkdtemp(prefix=f"quorvane-tty-{name}-")
        self.socket = f"{name}-{os.getpid()}"
        self.env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "HOME": self.dir,
                    "TMUX_TMPDIR": self.dir}
        self.started = False
        # The session of the pane's processes (its first process's id), once started.
        self.session = None
        # Named pipes in the scratch folder that only the harness holds open, until stop() or
        # its death.
        self.held = []
        # The wrapper's last wait and a watcher in the tmux server end when it closes, so that
        # no process is left behind however the harness ends.
        self.lifeline_path = self.path("lifeline")
        self.hold("lifeline")

    def hold(self, name):
        """A named pipe `name` in the scratch folder, held open here for writing (and reading,
        so that its opening waits for no reader); the descriptor."""
        os.mkfifo(self.path(name))
        fd = os.open(self.path(name), os.O_RDWR)
        self.held.append(fd)
        return fd

    # --- tmux -------------------------------------------------------------------------
    def tmux(self, *args, check=True):
        cmd = ["tmux", "-L", self.socket, "-f", "/dev/null", *map(str, args)]
        result = subprocess.run(cmd, env=self.env, capture_output=True)
        self.log.write(f"$ {shlex.join(cmd[5:])}  -> {result.returncode}\n")
        if check and result.returncode != 0:
            raise Failure(f"tmux {args[0]} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    def start(self, command):
        """Starts the pane running `command` (a list) in an emptied environment."""
        env = ["env", "-i", f"TERM={self.term}", "PATH=/usr/bin:/bin", f"HOME={self.dir}", *self.locale,
               *self.extra_env]
        # Before the server exists, so that a start that fails half way is stopped all the same.
        self.started = True
        # Once the harness is gone, the pane's process group and the server go too (tmux puts
        # the pane's first process id in for #{pane_pid}).
        watcher = shlex.join([sys.executable, "-c", WATCHER, self.lifeline_path.decode(), self.socket,
                              self.dir]) + " #{pane_pid} >/dev/null 2>&1"
        self.tmux("new-session", "-d", "-s", "t", "-x", self.columns, "-y", self.rows,
                  "-c", self.dir, "--", *env, *command, ";", "run-shell", "-b", "-t", "t", watcher)
        self.session = int(self.show("#{pane_pid}"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.started:
            self.tmux("kill-server", check=False)
            self.started = False
        for fd in self.held:
            os.close(fd)
        self.held = []
        # The hang-up that the server's end brings misses a process started after it, and
        # one that ignores it.
        if self.session is not None:
            end_session(self.session)
            self.session = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def keys(self, *keys):
        """Named keys as tmux knows them (Enter, Up, C-c, ...)."""
        self.tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def send_bytes(self, data):
        self.tmux("send-keys", "-t", "t", "-H", *(f"{b:02x}" for b in data))

    def record_output(self, name):
        """From now on every byte the pane's programs write is kept in file `name`."""
        self.tmux("pipe-pane", "-o", "-t", "t", "cat > " + shlex.quote(self.path(name).decode()))

    def capture_text(self, history=False, trailing_blanks=True):
        """What capture-pane gives, colour codes included; with `history`, the rows scrolled off
        above the pane first; without `trailing_blanks`, each row cut after its last character
        that is not a blank, as tmux cuts it by default."""
        extra = ["-S", "-200"] if history else []
        keep = ["-N"] if trailing_blanks else []
        return self.tmux("capture-pane", "-p", "-e", *keep, *extra, "-t", "t")

    def capture(self, history=False):
        """The pane as shown; with `history`, the rows scrolled off above it first."""
        return Screen(self.capture_text(history))

    def show(self, fmt):
        return self.tmux("display-message", "-p", "-t", "t", fmt).strip()

    def flags(self):
        """alternate screen, cursor shown, auto-wrap on: as tmux sees the pane now."""
        alternate, cursor, wrap = self.show("#{alternate_on} #{cursor_flag} #{wrap_flag}").split()
        return {"alternate": alternate == "1", "cursor": cursor == "1", "wrap": wrap == "1"}

    def resize(self, columns, rows):
        """Until the program's terminal has the new size: tmux shows it before it tells the
        terminal, and the terminal's change is what sends SIGWINCH."""
        self.tmux("resize-window", "-t", "t", "-x", columns, "-y", rows)

        def done():
            if self.show("#{pane_width}x#{pane_height}") != f"{columns}x{rows}":
                return False
            out = subprocess.run(["stty", "-F", self.tty(), "size"], capture_output=True, text=True)
            return out.stdout.split() == [str(rows), str(columns)]
        self.wait(f"the terminal at {columns}x{rows}", done)

    def tty(self):
        return self.show("#{pane_tty}")

    def mode(self):
        """The pane terminal's local flags as stty -a words."""
        out = subprocess.run(["stty", "-F", self.tty(), "-a"], capture_output=True, text=True)
        return set(out.stdout.replace(";", " ").split())

    # --- waiting ----------------------------------------------------------------------
    def wait(self, what, probe):
        """Polls `probe` until it returns something true; that is returned."""
        end = time.monotonic() + DEADLINE
        while True:
            got = probe()
            if got:
                return got
            if time.monotonic() > end:
                self.log.write(f"--- screen when giving up on: {what}\n")
                try:
                    self.log.write(self.capture().text + "\n")
                except Failure:
                    pass
                raise Failure(f"timed out waiting for {what}")
            time.sleep(0.02)

    def wait_screen(self, what, predicate):
        def probe():
            screen = self.capture()
            return screen if predicate(screen) else None
        screen = self.wait(what, probe)
        self.log.write(f"--- screen: {what}\n{screen.text}\n")
        return screen

    def wait_text(self, text):
        return self.wait_screen(repr(text), lambda s: any(text in line for line in s.lines()))

    def wait_raw(self):
        """Until the program waits for a key: no canonical input, no echo."""
        return self.wait("raw mode", lambda: {"-icanon", "-echo"} <= self.mode())

    def wait_cooked(self):
        return self.wait("canonical mode with echo", lambda: {"icanon", "echo"} <= self.mode())

    def wait_flags(self, what, **expected):
        return self.wait(what, lambda: all(self.flags()[k] == v for k, v in expected.items()))

    # --- files in the scratch folder --------------------------------------------------
    def path(self, name):
        return os.path.join(self.dir.encode(), name if isinstance(name, bytes) else name.encode())

    def write_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def has_file(self, name):
        return os.path.exists(self.path(name))


class Run:
    """The program in a pane, through a wrapper that keeps its status and the terminal's mode.

    With `job_control` the pane is an interactive dash (job control, and it leaves the
    terminal's mode alone) and the program is itself the job, as when a user starts it: the
    shell then reports the job stopped only once the program has stopped. The bookkeeping is
    typed at the prompt before and after the program instead.
    """

    def __init__(self, pane, binary, args, ignore=(), job_control=False, keep_leftover=False,
                 gate=False):
        """`ignore`: signal names the program inherits as ignored. `gate`: the program starts
        only on release(), so that the harness can set the terminal up first."""
        self.pane = pane
        self.job_control = job_control
        # The inner shell notes its pid and becomes the program: the pid is the program's.
        launch = (b"sh -c 'echo $$ > pid; exec \"$@\"' sh " +
                  b" ".join(shell_quote(a) for a in [binary, *args]))
        tail = [b"echo $? > status.tmp", b"stty -g > stty.after"]
        if keep_leftover:
            # What the program left unread, without waiting for more.
            tail += [b"stty -icanon -echo min 0 time 0",
                     b"dd bs=256 count=1 of=leftover 2>/dev/null",
                     b"stty \"$(cat stty.before)\""]
        # A mark on a line of its own, wherever the program left the cursor.
        # (CR LF: the terminal may have been left without output processing, as after stty raw.)
        tail += [b"printf '\\r\\n[end]\\r\\n'", b"mv status.tmp status"]
        self.tail = b"; ".join(tail).decode()
        if job_control:
            check(not ignore and not gate, "not with job control")
            pane.start(["env", "PS1=$ ", "/bin/sh", "-i"])
            pane.wait_text("$")
            pane.type("stty -g > stty.before; " + launch.decode())
            pane.keys("Enter")
            self.tail_typed = False
            return
        script = [b"#!/bin/sh",
                  b"# The wrapper outlives the signals the program gets; the program itself",
                  b"# starts with the default dispositions (a caught trap is not inherited).",
                  b"trap ':' INT QUIT TERM HUP",
                  b"# A crash case leaves no core file behind.",
                  b"ulimit -c 0"]
        for name in ignore:
            script.append(b"trap '' " + name.encode())
        if gate:
            # A pipe of its own: the watcher reads the lifeline.
            self.gate = pane.hold("gate")
            script += [b"# Ends here if the harness goes first.",
                       b"read go < gate || exit 1"]
        script += [b"stty -g > stty.before", launch, *tail,
                   b"# The pane stays, to be read, until the harness goes.",
                   b"exec cat lifeline > /dev/null"]
        pane.write_file("run.sh", b"\n".join(script) + b"\n")
        pane.start(["/bin/sh", "run.sh"])

    def release(self):
        os.write(self.gate, b"go\n")

    def pid(self):
        return int(self.pane.wait("the program's pid", lambda: self.pane.has_file("pid") and
                                  self.pane.read_file("pid").strip() or None))

    def state(self):
        """The program's process state letter (R, S, T, ...)."""
        with open(f"/proc/{self.pid()}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def signal(self, sig):
        pid = self.pid()
        self.pane.log.write(f"kill -{signal.Signals(sig).name} {pid}\n")
        os.kill(pid, sig)

    def gone(self):
        try:
            return self.state() == "Z"
        except (FileNotFoundError, ProcessLookupError):
            # Reaped between the open of its stat file and the read.
            return True

    def status(self):
        if self.job_control and not self.tail_typed:
            # Typed only once the program is gone, so that it cannot read these keys.
            self.pane.wait("the end of the program", self.gone)
            self.pane.type(self.tail)
            self.pane.keys("Enter")
            self.tail_typed = True
        data = self.pane.wait("the exit status", lambda: self.pane.has_file("status") and
                              self.pane.read_file("status").strip() or None)
        return int(data)

    def expect_end(self, status):
        got = self.status()
        if got != status:
            raise Failure(f"exit status {got}, expected {status}")
        before = self.pane.read_file("stty.before").strip()
        after = self.pane.read_file("stty.after").strip()
        self.pane.log.write(f"stty before: {before.decode()}\nstty after:  {after.decode()}\n")
        if before != after:
            raise Failure(f"terminal mode not restored:\n  before {before}\n  after  {after}")
        flags = self.pane.flags()
        if not (not flags["alternate"] and flags["cursor"] and flags["wrap"]):
            raise Failure(f"terminal state not restored: {flags}")
        # The wrapper's mark after the program shows in the terminal's own colours.
        screen = self.pane.wait_text("[end]")
        row = screen.find_row("[end]")
        colours = screen.colours(row, 1, 5)
        if colours != {("default", "default")}:
            raise Failure(f"attributes not reset after the program: {colours}")
        return screen


def session_processes(session):
    """The processes of a session but for those that are gone and not yet reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        # State, parent, process group, session.
        if int(fields[3]) == session and fields[0] != "Z":
            found.append(int(entry))
    return found


def left_behind(session, server, lifeline):
    """What still runs of a pane: its session's processes, its tmux server, and any process
    that names its lifeline (the watcher)."""
    left = [f"process {pid} of the pane's session" for pid in session_processes(session)]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            continue
        if state == "Z":
            continue
        if int(entry) == server:
            left.append(f"the tmux server {server}")
        elif any(lifeline in word for word in words):
            left.append(f"process {entry}: {b' '.join(words).decode(errors='replace')}")
    return left


def end_session(session):
    """Kills what is left of a session, until nothing is."""
    end = time.monotonic() + DEADLINE
    while (left := session_processes(session)) and time.monotonic() < end:
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)


def check(condition, message):
    if not condition:
        raise Failure(message)
