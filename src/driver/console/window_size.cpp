#include "driver/console/window_size.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorvane {
namespace {

std::atomic<std::uint64_t> windowChanges{0};
// The pipe whose write end the handler writes a note to; -1 when none.
int changeRead = -1;
std::atomic<int> changeWrite{-1};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler uses them");

extern "C" void OnWindowChange(int) {
  const int savedErrno = errno;
  windowChanges.fetch_add(1, std::memory_order_relaxed);
  if (const int fd = changeWrite.load(); fd >= 0) {
    const char note = 'w';
    // A full pipe already says "changed".
    [[maybe_unused]] const ssize_t n = ::write(fd, &note, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminalSize ReadTerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return TerminalSize{};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

WindowSize::WindowSize(int fd) : fd_(fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    changeRead = fds[0];
    changeWrite.store(fds[1]);
  }
  struct sigaction action {};
  action.sa_handler = OnWindowChange;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on; a key wait that sees EINTR waits on.
  action.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGWINCH, &action, &previous_) == 0;
}

WindowSize::~WindowSize() {
  if (installed_) ::sigaction(SIGWINCH, &previous_, nullptr);
  if (const int fd = changeWrite.exchange(-1); fd >= 0) ::close(fd);
  if (changeRead >= 0) ::close(changeRead);
  changeRead = -1;
}

TerminalSize WindowSize::Read() {
  // Noted before asking, so that a change while asking is seen next time.
  seen_ = windowChanges.load(std::memory_order_relaxed);
  return ReadTerminalSize(fd_);
}

bool WindowSize::Changed() const { return windowChanges.load(std::memory_order_relaxed) != seen_; }

int WindowSize::changeFd() const { return changeRead; }

void WindowSize::DrainChanges() {
  if (changeRead < 0) return;
  char notes[64];
  while (::read(changeRead, notes, sizeof notes) > 0) {
  }
}

}  // namespace quorvane
