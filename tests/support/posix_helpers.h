#pragma once

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace quorvane::testing {

// Runs `body` in a child process that ends with its result.
pid_t Spawn(const std::function<int()>& body);

// For a child that must be able to stop: the kernel discards a stop signal
// sent into an orphaned process group, as the test's own group may be when
// it runs from a script without a terminal. A group of its own, whose parent
// (the test) is in the same session, is not orphaned.
void OwnProcessGroup();

// waitpid through interruptions; the status.
int WaitFor(pid_t pid, int options = 0);

// Whether `sig` is handled by `handler` (SIG_DFL, SIG_IGN or a function).
bool Disposition(int sig, void (*handler)(int));

// Polls until `ready`, for a process that another one changes; false after ten seconds.
bool Eventually(const std::function<bool()>& ready);

// A pseudo-terminal: the test writes keys to the master, the code under test
// reads the slave.
struct Pty {
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void Type(std::string_view keys) const;
  tcflag_t LocalFlags() const;

  int master = -1;
  int slave = -1;
};

termios ModeOf(int fd);
void SetModeOf(int fd, const termios& mode);
// The flags and control characters of two modes, compared.
::testing::AssertionResult SameMode(const termios& got, const termios& expected);

}  // namespace quorvane::testing
