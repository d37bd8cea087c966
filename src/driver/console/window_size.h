#pragma once

#include <signal.h>

#include <cstdint>

#include "driver/console/terminal_interfaces.h"

namespace quorvane {

// The size of the terminal on `fd`. A window change (SIGWINCH) only counts
// itself in the handler, and makes the change descriptor readable so that a
// key wait can show its page anew; the size is asked for again when the
// backend next looks. At most one in a process: the count is in static
// storage.
class WindowSize final : public TerminalWindow {
 public:
  explicit WindowSize(int fd);
  ~WindowSize() override;
  WindowSize(const WindowSize&) = delete;
  WindowSize& operator=(const WindowSize&) = delete;

  TerminalSize Read() override;
  bool Changed() const override;
  // Readable once the window has changed since the last DrainChanges; -1
  // when there is none.
  int changeFd() const;
  void DrainChanges();

 private:
  int fd_;
  std::uint64_t seen_ = 0;
  struct sigaction previous_ {};
  bool installed_ = false;
};

// Asks the terminal on `fd` for its size; 80x25 when it does not say.
TerminalSize ReadTerminalSize(int fd);

}  // namespace quorvane
