/*
 * Process, signal and terminal helpers for tests that need real kernel behaviour. Spawn and
 * WaitFor form a pair: the parent gets the raw wait status, to be decoded with the WIFEXITED
 * family. Terminal modes are read and set through descriptors, such as those a Pty owns.
 */
#include "support/posix_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace quorvane::testing {

pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent, so buffered output
  // is not written twice.
  if (pid == 0) ::_exit(body());
  return pid;
}

void OwnProcessGroup() { ::setpgid(0, 0); }

int WaitFor(pid_t pid, int options) {
  int status = 0;
  while (::waitpid(pid, &status, options) < 0 && errno == EINTR) {
  }
  return status;
}

bool Disposition(int sig, void (*handler)(int)) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler == handler;
}

bool Eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 10000; ++i) {
    if (ready()) return true;
    ::usleep(1000);
  }
  return false;
}

Pty::Pty() {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  // The slave can be opened only after grantpt and unlockpt; O_NOCTTY keeps it from becoming the
  // controlling terminal.
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
}

Pty::~Pty() {
  // A failed EXPECT does not stop the constructor, so either descriptor may be negative.
  if (slave >= 0) ::close(slave);
  if (master >= 0) ::close(master);
}

void Pty::Type(std::string_view keys) const {
  EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

tcflag_t Pty::LocalFlags() const {
  termios mode{};
  ::tcgetattr(slave, &mode);
  return mode.c_lflag;
}

termios ModeOf(int fd) {
  termios mode{};
  EXPECT_EQ(::tcgetattr(fd, &mode), 0);
  return mode;
}

void SetModeOf(int fd, const termios& mode) { EXPECT_EQ(::tcsetattr(fd, TCSANOW, &mode), 0); }

::testing::AssertionResult SameMode(const termios& got, const termios& expected) {
  if (got.c_iflag == expected.c_iflag && got.c_oflag == expected.c_oflag && got.c_cflag == expected.c_cflag &&
      got.c_lflag == expected.c_lflag &&
      std::equal(std::begin(got.c_cc), std::end(got.c_cc), expected.c_cc)) {
    return ::testing::AssertionSuccess();
  }
  // Output flags, control flags and control characters are compared but not printed, so the values
  // shown can be equal on failure.
  return ::testing::AssertionFailure()
         << std::hex << "iflag " << got.c_iflag << " lflag " << got.c_lflag << ", expected iflag "
         << expected.c_iflag << " lflag " << expected.c_lflag;
}

}  // namespace quorvane::testing
