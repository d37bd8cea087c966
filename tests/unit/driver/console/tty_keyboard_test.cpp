#include "driver/console/tty_keyboard.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "driver/console/io_failure.h"
#include "driver/console/terminal_guard.h"
#include "support/posix_helpers.h"

// The keyboard on a pseudo-terminal.

namespace quorvane {
namespace {

using testing::Eventually;
using testing::ModeOf;
using testing::Pty;
using testing::SameMode;
using testing::SetModeOf;
using testing::Spawn;
using testing::WaitFor;

TEST(TtyKeyboard, KeysTypedAheadAreReadOneAtATimeAndTheModeComesBack) {
  Pty pty;
  const tcflag_t cooked = pty.LocalFlags();
  ASSERT_NE(cooked & ICANON, 0u);
  TerminalGuard guard(pty.slave, -1, true);
  TtyKeyboard keyboard(pty.slave, guard);
  pty.Type("y\x1b[A\x1bOP\r\xc3\xa9n");
  for (int expected : {int{'y'}, 0, 0, int{EnterKey}, 130, int{'n'}}) {
    SCOPED_TRACE(expected);
    const Keyboard::Event e = keyboard.Wait();
    EXPECT_FALSE(e.resumed);
    EXPECT_EQ(e.key, expected);
    EXPECT_EQ(pty.LocalFlags(), cooked);
  }
}

TEST(TtyKeyboard, AnEscapeWithNothingAfterItIsEscape) {
  Pty pty;
  TerminalGuard guard(pty.slave, -1, true);
  TtyKeyboard keyboard(pty.slave, guard);
  pty.Type("\x1b");
  EXPECT_EQ(keyboard.Wait().key, 27);
  pty.Type("\x1b[");  // a sequence that never ends is still one key
  EXPECT_EQ(keyboard.Wait().key, 0);
  pty.Type("k");
  EXPECT_EQ(keyboard.Wait().key, 'k');
}

// A continue after a stop, or a change of the window, ends the wait as
// that, and the key typed before it is read by the next wait.
TEST(TtyKeyboard, AContinueOrAWindowChangeEndsTheWaitAsSuch) {
  const struct {
    const char* what;
    int signal;
    bool watchesWindow;
    bool resumed;
    bool resized;
  } cases[] = {
      {"continued", SIGCONT, false, true, false},  // what a continue after a stop delivers
      {"continued, the window watched", SIGCONT, true, true, false},
      {"window changed", SIGWINCH, true, false, true},  // what the kernel sends when the window changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    TerminalGuard guard(pty.slave, -1, true);
    WindowSize window(pty.slave);
    TtyKeyboard keyboard(pty.slave, guard, c.watchesWindow ? &window : nullptr);
    pty.Type("k");
    ::raise(c.signal);
    const Keyboard::Event ended = keyboard.Wait();
    EXPECT_EQ(ended.resumed, c.resumed);
    EXPECT_EQ(ended.resized, c.resized);
    const Keyboard::Event key = keyboard.Wait();
    EXPECT_FALSE(key.resumed);
    EXPECT_FALSE(key.resized);
    EXPECT_EQ(key.key, 'k');
  }
}

// Whatever a user's stty left, a key is read the same way; the rest of the mode stays theirs.
TEST(TtyKeyboard, TheKeyModeIsTheSameWhateverTheModeFound) {
  Pty pty;
  const termios cooked = ModeOf(pty.slave);
  const auto with = [&](const std::function<void(termios&)>& change) {
    termios mode = cooked;
    change(mode);
    return mode;
  };
  const struct {
    const char* what;
    termios found;
  } cases[] = {
      {"cooked", cooked},
      {"stty raw", with([](termios& m) { ::cfmakeraw(&m); })},
      {"stty -isig", with([](termios& m) { m.c_lflag &= ~static_cast<tcflag_t>(ISIG); })},
      {"stty igncr", with([](termios& m) { m.c_iflag |= IGNCR; })},
      {"stty inlcr -icrnl",
       with([](termios& m) { m.c_iflag = (m.c_iflag | INLCR) & ~static_cast<tcflag_t>(ICRNL); })},
      {"stty istrip parmrk", with([](termios& m) { m.c_iflag |= ISTRIP | PARMRK; })},
      {"stty min 0 time 5", with([](termios& m) { m.c_cc[VMIN] = 0, m.c_cc[VTIME] = 5; })},
      {"stty echonl iexten", with([](termios& m) { m.c_lflag |= ECHONL | IEXTEN; })},
      {"stty ixon -opost intr ^X", with([](termios& m) {
         m.c_iflag |= IXON;
         m.c_oflag &= ~static_cast<tcflag_t>(OPOST);
         m.c_cc[VINTR] = 0x18;
       })},
  };
  const tcflag_t keyInput = IGNCR | INLCR | ICRNL | ISTRIP | PARMRK;
  const tcflag_t keyLocal = ICANON | ECHO | ECHONL | IEXTEN | ISIG;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const termios key = KeyMode(c.found);
    EXPECT_EQ(key.c_lflag & keyLocal, static_cast<tcflag_t>(ISIG));
    EXPECT_EQ(key.c_iflag & keyInput, 0u);
    EXPECT_EQ(key.c_cc[VMIN], 1);
    EXPECT_EQ(key.c_cc[VTIME], 0);
    // The rest as found.
    EXPECT_EQ(key.c_lflag & ~keyLocal, c.found.c_lflag & ~keyLocal);
    EXPECT_EQ(key.c_iflag & ~keyInput, c.found.c_iflag & ~keyInput);
    EXPECT_EQ(key.c_oflag, c.found.c_oflag);
    EXPECT_EQ(key.c_cflag, c.found.c_cflag);
    EXPECT_EQ(key.c_cc[VINTR], c.found.c_cc[VINTR]);
    EXPECT_EQ(key.c_cc[VSUSP], c.found.c_cc[VSUSP]);
  }
}

// After `stty raw` Ctrl-C at a key wait is still SIGINT, and the raw mode is back after it.
TEST(TtyKeyboard, CtrlCEndsTheRunAlsoAfterSttyRaw) {
  Pty pty;
  termios raw = ModeOf(pty.slave);
  ::cfmakeraw(&raw);
  SetModeOf(pty.slave, raw);
  const std::string name = ::ptsname(pty.master);
  const pid_t pid = Spawn([&] {
    ::setsid();
    const int tty = ::open(name.c_str(), O_RDWR);  // the controlling terminal from now on
    if (tty < 0) return 20;
    TerminalGuard guard(tty, -1, true);
    TtyKeyboard keyboard(tty, guard);
    return 100 + keyboard.Wait().key;
  });
  const bool waiting = Eventually([&] { return (pty.LocalFlags() & ISIG) != 0; });
  if (waiting) pty.Type("\x03");
  if (!waiting) ::kill(pid, SIGKILL);
  const int status = WaitFor(pid);
  ASSERT_TRUE(waiting) << "the key wait never turned signals on";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(SameMode(ModeOf(pty.slave), raw));
}

// Each byte as typed: a carriage return that the mode found drops or turns
// into a line feed is Enter all the same, and a Latin-1 key is not read
// with its eighth bit stripped (0xF9 would read as "y"). The terminal
// treats a byte by the mode in force when it arrives, so each key is typed
// once the wait is on.
TEST(TtyKeyboard, KeysComeAsTypedWhateverTheInputModeFound) {
  const struct {
    const char* what;
    tcflag_t set;
    tcflag_t clear;
    std::string_view typed;
    int key;
  } cases[] = {
      {"stty igncr", IGNCR, 0, "\r", EnterKey},
      {"stty inlcr -icrnl, CR", INLCR, ICRNL, "\r", EnterKey},
      {"stty inlcr -icrnl, LF", INLCR, ICRNL, "\n", EnterKey},
      {"stty istrip", ISTRIP, 0, "\xf9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    termios found = ModeOf(pty.slave);
    found.c_iflag = (found.c_iflag | c.set) & ~c.clear;
    SetModeOf(pty.slave, found);
    TerminalGuard guard(pty.slave, -1, true);
    TtyKeyboard keyboard(pty.slave, guard);
    std::thread typist([&] {
      if (!Eventually([&] { return (pty.LocalFlags() & ICANON) == 0; })) return;
      pty.Type(c.typed);
      // A key that went missing fails the test instead of hanging it.
      if (!Eventually([&] { return (pty.LocalFlags() & ICANON) != 0; })) pty.Type("z");
    });
    EXPECT_EQ(keyboard.Wait().key, c.key);
    typist.join();
    EXPECT_TRUE(SameMode(ModeOf(pty.slave), found));
  }
}

// A terminal that refuses the key mode, or the mode found afterwards (here:
// it hung up), ends the run as an input/output failure.
TEST(TtyKeyboard, ATerminalThatRefusesTheModeIsAnInputOutputFailure) {
  for (bool duringTheWait : {false, true}) {
    SCOPED_TRACE(duringTheWait ? "hung up during the wait" : "hung up before it");
    Pty pty;
    TerminalGuard guard(pty.slave, -1, true);
    TtyKeyboard keyboard(pty.slave, guard);
    std::thread hangUp([&] {
      if (duringTheWait) Eventually([&] { return (pty.LocalFlags() & ICANON) == 0; });
      ::close(pty.master);
    });
    if (!duringTheWait) hangUp.join();
    try {
      keyboard.Wait();
      ADD_FAILURE() << "no failure";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.error, EIO);
    }
    if (duringTheWait) hangUp.join();
    pty.master = -1;
  }
}

}  // namespace
}  // namespace quorvane
