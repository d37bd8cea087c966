/*
 * Checks that a terminal is put back when a signal ends, crashes or stops the process using it,
 * and that signal dispositions are respected and returned. A child made by Spawn builds a
 * TerminalGuard, hands it the bytes to restore and raises a signal. The parent then judges from
 * outside: by the wait status, by the bytes that reached a pipe, and by the mode flags of a
 * pseudo-terminal. A child that outlives a signal meant to end it returns 99, which shows up as a
 * normal exit and fails the check for death by signal.
 */
#include "driver/console/terminal_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "support/pipe.h"
#include "support/posix_helpers.h"

// The signal guard, in a child process each time: its handlers end or stop the process.

namespace quorvane {
namespace {

using testing::Disposition;
using testing::OwnProcessGroup;
using testing::Pipe;
using testing::Pty;
using testing::Spawn;
using testing::WaitFor;

TEST(TerminalGuard, AnEndSignalPutsTheTerminalBackAndEndsTheProcessByIt) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    Pipe out;
    const pid_t pid = Spawn([&] {
      // The default action of SIGQUIT dumps core; a limit of 0 keeps the test from leaving core
      // files behind.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      TerminalGuard guard(-1, out.write(), true);
      guard.RestoreChanged("old");
      guard.RestoreChanged("\x1b[?1049l\x1b[0m");  // the newest bytes are the ones written
      ::raise(sig);
      return 99;
    });
    // The parent's copy of the write end must go, or the pipe would never reach its end and a read
    // asking for more than was written could block.
    out.CloseWrite();
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(out.Read(100), "\x1b[?1049l\x1b[0m");
  }
}

// A crash puts the terminal back too, then takes the default action (the
// core dump, when allowed): sent by kill, or a fault the handler returns to.
TEST(TerminalGuard, ACrashPutsTheTerminalBackAndEndsByTheDefaultAction) {
  struct Crash {
    const char* what;
    int sig;
    void (*crash)();
  };
  const Crash crashes[] = {
      {"SIGSEGV sent", SIGSEGV, [] { ::raise(SIGSEGV); }},
      {"SIGBUS sent", SIGBUS, [] { ::raise(SIGBUS); }},
      {"SIGFPE sent", SIGFPE, [] { ::raise(SIGFPE); }},
      {"SIGILL sent", SIGILL, [] { ::raise(SIGILL); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"a trap instruction", SIGILL, [] { __builtin_trap(); }},
  };
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.what);
    Pty pty;
    Pipe out;
    const pid_t pid = Spawn([&] {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      TerminalGuard guard(pty.slave, out.write(), true);
      // A copy of the mode the guard saved when it was built; the guard's own stays untouched for
      // the restore.
      termios mode = *guard.savedMode();
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      // Raw mode is announced before it is set. A signal between the two calls then at worst
      // restores a mode that is still in force; in the other order it would leave the terminal
      // raw.
      guard.SetRawActive(true);
      ::tcsetattr(pty.slave, TCSANOW, &mode);
      guard.RestoreChanged("\x1b[?1049l\x1b[?7h");
      c.crash();
      return 99;
    });
    out.CloseWrite();
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(out.Read(100), "\x1b[?1049l\x1b[?7h");
    // The child cleared both flags and died without setting them again itself, so finding them set
    // proves that the handler restored the mode.
    EXPECT_NE(pty.LocalFlags() & ICANON, 0u);
    EXPECT_NE(pty.LocalFlags() & ECHO, 0u);
  }
}

// The restore bytes are kept whole up to the capacity that the terminal
// backend's are checked against.
TEST(TerminalGuard, RestoreBytesAsLongAsTheCapacityAreWrittenWhole) {
  // The parent reads only after the child has ended, so these bytes must fit into the pipe's
  // buffer, or the handler would block in its write and the child would never end.
  const std::string longest(TerminalHooks::RestoreCapacity, 'r');
  Pipe out;
  const pid_t pid = Spawn([&] {
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged(longest);
    ::raise(SIGTERM);
    return 99;
  });
  out.CloseWrite();
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Asking for one byte more than expected lets a surplus show up as well as a shortfall.
  EXPECT_EQ(out.Read(longest.size() + 1), longest);
}

TEST(TerminalGuard, NothingToRestoreWritesNothing) {
  Pipe out;
  const pid_t pid = Spawn([&] {
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("bytes");
    // A new value replaces the old one, and an empty one means there is nothing to undo, so the
    // earlier "bytes" must not appear.
    guard.RestoreChanged({});
    ::raise(SIGTERM);
    return 99;
  });
  out.CloseWrite();
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(out.Read(100), "");
}

TEST(TerminalGuard, ASignalIgnoredAtStartStaysIgnored) {
  const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
  Pipe out;
  const pid_t pid = Spawn([&] {
    for (int sig : signals) ::signal(sig, SIG_IGN);
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("restore");
    int failed = 0;
    for (int sig : signals) {
      // Counted up before the check, so the exit status is the signal's position starting from 1,
      // and 0 stays free for success. Raising an ignored signal does nothing, even SIGSEGV, so the
      // child gets through the whole list.
      ++failed;
      if (!Disposition(sig, SIG_IGN)) return failed;
      ::raise(sig);
    }
    return 0;
  });
  out.CloseWrite();
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The message is built only when the check fails, so the index is not -1 on success. Status 3,
  // for example, names signals[2], SIGTERM.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "this signal was taken over: " << signals[WEXITSTATUS(status) - 1];
  EXPECT_EQ(out.Read(100), "");
}

TEST(TerminalGuard, AStopPutsTheTerminalBackAndAContinueIsNoticed) {
  Pipe out;
  const pid_t pid = Spawn([&] {
    OwnProcessGroup();
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("R");
    // The second round shows that the guard is armed again after a continue: it must write the
    // bytes, stop and report once more.
    for (std::uint64_t round = 1; round <= 2; ++round) {
      ::raise(SIGTSTP);  // stops here until continued
      if (guard.Suspensions() != round) return 10;
      // With a timeout of 0, poll only looks. The descriptor must be readable as soon as raise
      // returns, and no longer readable once drained, or the next round would see a stale wake-up.
      pollfd p{guard.resumeFd(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return 11;
      guard.DrainResume();
      if (::poll(&p, 1, 0) != 0) return 12;
    }
    return 0;
  });
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // WUNTRACED makes the wait return for a stop too; without it the parent would wait for an end
    // that cannot come before its own SIGCONT.
    const int status = WaitFor(pid, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    // The child is alive and holds the write end open, so exactly one byte is asked for; a larger
    // read could wait for more.
    EXPECT_EQ(out.Read(1), "R");
    ::kill(pid, SIGCONT);
  }
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalGuard, AStopWaitsWhileHeld) {
  Pipe out;
  const pid_t pid = Spawn([&] {
    OwnProcessGroup();
    TerminalGuard guard(-1, out.write(), true);
    guard.RestoreChanged("R");
    // While the hold lasts, raise returns without stopping. The stop is made up for when the hold
    // is released, so "M" reaches the pipe before the guard's "R".
    guard.HoldStops(true);
    ::raise(SIGTSTP);
    // A write the stop must not cut; the stop comes when the hold ends.
    [[maybe_unused]] const ssize_t n = ::write(out.write(), "M", 1);
    guard.HoldStops(false);
    return 0;
  });
  const int status = WaitFor(pid, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(out.Read(2), "MR");
  ::kill(pid, SIGCONT);
  EXPECT_TRUE(WIFEXITED(WaitFor(pid)));
}

TEST(TerminalGuard, TheDispositionsComeBackWhenItGoes) {
  const pid_t pid = Spawn([] {
    // A sanitizer may have its own handlers for the crash signals: each comes back as it was.
    const int signals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT,
                           SIGSEGV, SIGABRT, SIGBUS,  SIGFPE, SIGILL};
    std::vector<void (*)(int)> before;
    for (int sig : signals) {
      struct sigaction current {};
      ::sigaction(sig, nullptr, &current);
      before.push_back(current.sa_handler);
    }
    { TerminalGuard guard(-1, -1, true); }
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      // The signal's own number is the exit status, so a failure tells which disposition was not
      // returned.
      if (!Disposition(signals[i], before[i])) return signals[i];
    }
    return 0;
  });
  const int status = WaitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "signal left taken over";
}

TEST(TerminalGuard, ASignalInRawModePutsTheModeBack) {
  // The mode is changed the same way in both passes; only the announcement differs. Without it the
  // guard must leave the mode alone, so the flags stay cleared, and in both cases "flag set"
  // equals `raw`.
  for (bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw mode active" : "mode changed by someone else");
    Pty pty;
    const pid_t pid = Spawn([&] {
      TerminalGuard guard(pty.slave, -1, true);
      termios mode = *guard.savedMode();
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      guard.SetRawActive(raw);
      ::tcsetattr(pty.slave, TCSANOW, &mode);
      ::raise(SIGTERM);
      return 99;
    });
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const tcflag_t flags = pty.LocalFlags();
    EXPECT_EQ((flags & ICANON) != 0, raw);
    EXPECT_EQ((flags & ECHO) != 0, raw);
  }
}

TEST(TerminalGuard, TheModeIsPutBackAlsoFromTheBackground) {
  // When another process of the job stops first, the shell takes the terminal
  // before this one's handler runs: tcsetattr must still be let through.
  Pty pty;
  // The child opens the terminal by name after setsid, because a session leader gains a
  // controlling terminal by opening one, not through a descriptor it already holds.
  const std::string name = ::ptsname(pty.master);
  const pid_t pid = Spawn([&] {
    ::setsid();
    const int tty = ::open(name.c_str(), O_RDWR);  // the controlling terminal from now on
    if (tty < 0) return 20;
    const pid_t shell = ::fork();
    if (shell == 0) {
      ::setpgid(0, 0);
      ::pause();  // ends with the session
      ::_exit(0);
    }
    ::setpgid(shell, shell);
    TerminalGuard guard(tty, -1, true);
    termios mode = *guard.savedMode();
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    guard.SetRawActive(true);
    ::tcsetattr(tty, TCSANOW, &mode);
    ::signal(SIGTTOU, SIG_IGN);
    // From here this process is in the background. SIGTTOU then goes back to its default action,
    // so a tcsetattr in the handler that did not deal with it would stop the process instead of
    // restoring the mode.
    if (::tcsetpgrp(tty, shell) != 0) return 21;
    ::signal(SIGTTOU, SIG_DFL);
    ::raise(SIGTERM);
    return 99;
  });
  // Stops are reported too, so a handler caught by SIGTTOU gives a failure with the signal's
  // number rather than a test that hangs. A stopped child still has to be killed and reaped.
  const int status = WaitFor(pid, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(pid, SIGKILL);
    WaitFor(pid);
    FAIL() << "stopped by signal " << WSTOPSIG(status);
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(pty.LocalFlags() & ICANON, 0u);
  EXPECT_NE(pty.LocalFlags() & ECHO, 0u);
}

}  // namespace
}  // namespace quorvane
