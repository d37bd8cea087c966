#include "driver/console/key_prompt.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/pipe.h"
#include "support/posix_helpers.h"

namespace quorvane {
namespace {

using testing::Pipe;
using testing::Pty;

// What the terminal's master side received so far.
std::string Received(const Pty& pty) {
  std::string got;
  char buffer[256];
  const int flags = ::fcntl(pty.master, F_GETFL);
  ::fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = ::read(pty.master, buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  ::fcntl(pty.master, F_SETFL, flags);
  return got;
}

TEST(FindQuestionTerminal, OnlyTheKeysTerminalWhenTheOutputGoesElsewhere) {
  Pty keys;
  Pty other;
  Pipe pipe;
  struct Case {
    const char* what;
    int keysFd;
    int outputFd;
    int errorFd;
    int found;
  };
  const Case cases[] = {
      {"keys from a pipe", pipe.read(), pipe.write(), keys.slave, -1},
      {"the output on the keys' terminal", keys.slave, keys.slave, keys.slave, -1},
      {"the output into a pipe, standard error on the terminal", keys.slave, pipe.write(), keys.slave,
       keys.slave},
      {"the output on another terminal", keys.slave, other.slave, keys.slave, keys.slave},
      // Standard error elsewhere, and the test's own terminal (if any) is not the keys'.
      {"standard error on another terminal", keys.slave, pipe.write(), other.slave, -1},
      {"standard error into a pipe", keys.slave, pipe.write(), pipe.write(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QuestionTerminal got = FindQuestionTerminal(c.keysFd, c.outputFd, c.errorFd);
    EXPECT_EQ(got.fd, c.found);
    EXPECT_FALSE(got.opened);
  }
}

// With standard error elsewhere too, the questions go to /dev/tty when the
// keys come from the controlling terminal.
TEST(FindQuestionTerminal, TheControllingTerminalWhenStandardErrorIsElsewhere) {
  Pty pty;
  const std::string name = ::ptsname(pty.master);
  const pid_t pid = testing::Spawn([&] {
    ::setsid();
    const int tty = ::open(name.c_str(), O_RDWR);  // the controlling terminal from now on
    if (tty < 0) return 20;
    Pipe pipe;
    // The output written to /dev/tty goes to the keys' terminal.
    const int devTty = ::open("/dev/tty", O_WRONLY);
    if (FindQuestionTerminal(tty, devTty, pipe.write()).fd != -1) return 21;
    const QuestionTerminal got = FindQuestionTerminal(tty, pipe.write(), pipe.write());
    if (got.fd < 0) return 22;
    if (got.fd == tty || !got.opened) return 23;
    return ::write(got.fd, "seen", 4) == 4 ? 0 : 24;
  });
  const int status = testing::WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Received(pty), "seen");
}

Screen WithQuestion(std::string_view text) {
  Screen screen;
  screen.row = 7;
  for (char c : text) screen.At(screen.column++, screen.row).byte = static_cast<std::uint8_t>(c);
  return screen;
}

TEST(TerminalPrompt, ShowsTheQuestionAsTheScreenHoldsItAndEndsItsLine) {
  Pty pty;
  TerminalPrompt prompt({pty.slave, false}, GlyphSet::ForCodeset("ANSI_X3.4-1968"), "Any key ");
  const Screen screen = WithQuestion("Go on (Y/N) \xf0 ? ");
  prompt.Ask(screen, false);
  EXPECT_EQ(Received(pty), "\rGo on (Y/N) = ? ");
  // Asked again after a stop: over itself.
  prompt.Ask(screen, false);
  EXPECT_EQ(Received(pty), "\rGo on (Y/N) = ? ");
  prompt.Answered();
  EXPECT_EQ(Received(pty), "\r\r\n") << "the terminal turns the line feed into CR LF itself";
  prompt.Answered();
  EXPECT_EQ(Received(pty), "") << "answered once";
  // On a page the screen holds no question.
  prompt.Ask(screen, true);
  prompt.Answered();
  EXPECT_EQ(Received(pty), "\rAny key \r\r\n");
}

TEST(TerminalPrompt, ATerminalThatTakesNothingChangesNothing) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  TerminalPrompt prompt({full, true}, GlyphSet{}, "Any key ");
  prompt.Ask(WithQuestion("Go on ? "), false);
  prompt.Answered();
}

}  // namespace
}  // namespace quorvane
