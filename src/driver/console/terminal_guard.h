#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string_view>

#include "driver/console/terminal_interfaces.h"

namespace quorvane {

// Puts the terminal back on every way out. Ctrl-C, Ctrl-\, SIGTERM and
// SIGHUP restore the input mode and write the restore bytes, then end the
// process by the same signal, so its status is 128 + the signal. A crash
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) does the same and then takes
// the signal's default action, so a core dump is still written. Ctrl-Z
// does the same and stops; a continue (also after SIGSTOP) makes the
// resume descriptor readable, so that a key wait can set the terminal up
// again. A signal that was ignored when the program started stays ignored.
//
// The handlers only write(2), tcsetattr and re-raise, with what they need
// in static storage: there is at most one guard in a process.
class TerminalGuard final : public TerminalHooks {
 public:
  // `inputFd` is the terminal whose mode is saved now and put back (-1 for
  // none); the restore bytes go to `outputFd`. Without `installHandlers`
  // the guard only keeps the mode for the keyboard.
  TerminalGuard(int inputFd, int outputFd, bool installHandlers);
  ~TerminalGuard() override;
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  void RestoreChanged(std::string_view bytes) override;
  std::uint64_t Suspensions() const override;
  void HoldStops(bool hold) override;

  // The input mode as the program found it; null when there is none.
  const termios* savedMode() const;
  // The keyboard is (about to be) in raw mode: a signal must put the saved mode back.
  void SetRawActive(bool active);
  // Readable once the process was continued after a stop; -1 when none.
  int resumeFd() const;
  // Takes the pending continue notices.
  void DrainResume();

 private:
  int holds_ = 0;
  bool installedStack_ = false;
  sigset_t maskBeforeHold_{};
};

}  // namespace quorvane
