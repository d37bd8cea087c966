#include "driver/console/window_size.h"

#include <sys/ioctl.h>

#include <atomic>

namespace quorvane {
namespace {

std::atomic<std::uint64_t> windowChanges{0};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the handler counts in it");

extern "C" void OnWindowChange(int) { windowChanges.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

TerminalSize ReadTerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return TerminalSize{};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

WindowSize::WindowSize(int fd) : fd_(fd) {
  struct sigaction action {};
  action.sa_handler = OnWindowChange;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on; a key wait that sees EINTR waits on.
  action.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGWINCH, &action, &previous_) == 0;
}

WindowSize::~WindowSize() {
  if (installed_) ::sigaction(SIGWINCH, &previous_, nullptr);
}

TerminalSize WindowSize::Read() {
  // Noted before asking, so that a change while asking is seen next time.
  seen_ = windowChanges.load(std::memory_order_relaxed);
  return ReadTerminalSize(fd_);
}

bool WindowSize::Changed() const { return windowChanges.load(std::memory_order_relaxed) != seen_; }

}  // namespace quorvane
