#include "driver/console/terminal_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "driver/console/write_all.h"

namespace quorvane {
namespace {

constexpr std::array<int, 4> EndSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// A crash: the terminal is put back and the default action (a core dump) follows.
constexpr std::array<int, 5> FatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t RestoreCapacity = TerminalHooks::RestoreCapacity;
// A stack overflow leaves no stack for the handler: it runs on this one.
constexpr std::size_t HandlerStackSize = 64 * 1024;

// Everything a handler reads. Two restore buffers: the program fills the
// one not in use and then switches, so a handler never sees half of one.
struct Shared {
  int inputFd = -1;
  int outputFd = -1;
  bool haveMode = false;
  termios mode{};
  std::array<std::array<char, RestoreCapacity>, 2> restore{};
  std::array<std::size_t, 2> restoreLength{};
  std::atomic<int> current{0};
  std::atomic<bool> raw{false};
  std::atomic<std::uint64_t> suspensions{0};
  int resumeRead = -1;
  int resumeWrite = -1;
  // Dispositions found at start, put back when the guard goes.
  std::array<struct sigaction, EndSignals.size()> previousEnd{};
  std::array<bool, EndSignals.size()> installedEnd{};
  std::array<struct sigaction, FatalSignals.size()> previousFatal{};
  std::array<bool, FatalSignals.size()> installedFatal{};
  struct sigaction previousStop {};
  bool installedStop = false;
  struct sigaction previousContinue {};
  bool installedContinue = false;
  struct sigaction stopAction {};
};

Shared shared;
alignas(16) std::array<char, HandlerStackSize> handlerStack{};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "handlers read these");

// Async-signal-safe: what every way out does to the terminal.
void PutTerminalBack() {
  if (shared.raw.load() && shared.haveMode) ::tcsetattr(shared.inputFd, TCSANOW, &shared.mode);
  const int k = shared.current.load();
  if (shared.outputFd >= 0 && shared.restoreLength[static_cast<std::size_t>(k)] > 0) {
    WriteAll(shared.outputFd, {shared.restore[static_cast<std::size_t>(k)].data(),
                               shared.restoreLength[static_cast<std::size_t>(k)]});
  }
}

void SetDefault(int sig, struct sigaction* previous) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, previous);
}

void RaiseUnblocked(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

extern "C" void OnEndSignal(int sig) {
  PutTerminalBack();
  SetDefault(sig, nullptr);
  RaiseUnblocked(sig);
  // Only if the signal could not end the process by itself.
  ::_exit(128 + sig);
}

// The raise takes the default action (the core dump) at once; were it held
// up, a fault would come again on the return to the faulting instruction.
extern "C" void OnFatalSignal(int sig) {
  PutTerminalBack();
  SetDefault(sig, nullptr);
  RaiseUnblocked(sig);
}

extern "C" void OnStopSignal(int sig) {
  const int savedErrno = errno;
  PutTerminalBack();
  shared.suspensions.fetch_add(1);
  SetDefault(sig, nullptr);
  RaiseUnblocked(sig);
  // Continued: take Ctrl-Z again. The continue handler has told the keyboard.
  ::sigaction(sig, &shared.stopAction, nullptr);
  errno = savedErrno;
}

extern "C" void OnContinue(int) {
  const int savedErrno = errno;
  if (shared.resumeWrite >= 0) {
    const char note = 'c';
    // A full pipe already says "continued".
    [[maybe_unused]] const ssize_t n = ::write(shared.resumeWrite, &note, 1);
  }
  errno = savedErrno;
}

bool IsIgnored(int sig) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

// Blocked while a handler runs: the other handled signals, so that two never
// write restore bytes into each other, and SIGTTOU, so that the mode is put
// back even when the shell has taken the terminal already (it does so as soon
// as another process of the job has stopped).
sigset_t HandlerMask() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : EndSignals) sigaddset(&set, sig);
  for (int sig : FatalSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGTTOU);
  return set;
}

void Install(int sig, void (*handler)(int), struct sigaction* previous, bool* installed, bool evenIfIgnored) {
  if (!evenIfIgnored && IsIgnored(sig)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = HandlerMask();
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  if (sig == SIGTSTP) shared.stopAction = action;
  *installed = ::sigaction(sig, &action, previous) == 0;
}

}  // namespace

TerminalGuard::TerminalGuard(int inputFd, int outputFd, bool installHandlers) {
  shared.inputFd = inputFd;
  shared.outputFd = outputFd;
  shared.haveMode = inputFd >= 0 && ::tcgetattr(inputFd, &shared.mode) == 0;
  shared.restoreLength = {0, 0};
  shared.current.store(0);
  shared.raw.store(false);
  if (!installHandlers) return;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    shared.resumeRead = fds[0];
    shared.resumeWrite = fds[1];
  }
  for (std::size_t i = 0; i < EndSignals.size(); ++i) {
    Install(EndSignals[i], OnEndSignal, &shared.previousEnd[i], &shared.installedEnd[i], false);
  }
  stack_t stack{};
  stack.ss_sp = handlerStack.data();
  stack.ss_size = handlerStack.size();
  installedStack_ = ::sigaltstack(&stack, nullptr) == 0;
  for (std::size_t i = 0; i < FatalSignals.size(); ++i) {
    Install(FatalSignals[i], OnFatalSignal, &shared.previousFatal[i], &shared.installedFatal[i], false);
  }
  Install(SIGTSTP, OnStopSignal, &shared.previousStop, &shared.installedStop, false);
  // A continue comes whatever SIGCONT's disposition; we must hear of it.
  Install(SIGCONT, OnContinue, &shared.previousContinue, &shared.installedContinue, true);
}

TerminalGuard::~TerminalGuard() {
  for (std::size_t i = 0; i < EndSignals.size(); ++i) {
    if (shared.installedEnd[i]) ::sigaction(EndSignals[i], &shared.previousEnd[i], nullptr);
    shared.installedEnd[i] = false;
  }
  for (std::size_t i = 0; i < FatalSignals.size(); ++i) {
    if (shared.installedFatal[i]) ::sigaction(FatalSignals[i], &shared.previousFatal[i], nullptr);
    shared.installedFatal[i] = false;
  }
  if (shared.installedStop) ::sigaction(SIGTSTP, &shared.previousStop, nullptr);
  if (shared.installedContinue) ::sigaction(SIGCONT, &shared.previousContinue, nullptr);
  shared.installedStop = false;
  shared.installedContinue = false;
  while (holds_ > 0) HoldStops(false);
  if (shared.resumeRead >= 0) ::close(shared.resumeRead);
  if (shared.resumeWrite >= 0) ::close(shared.resumeWrite);
  shared.resumeRead = -1;
  shared.resumeWrite = -1;
  shared.restoreLength = {0, 0};
  if (installedStack_) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
}

void TerminalGuard::RestoreChanged(std::string_view bytes) {
  const int next = 1 - shared.current.load();
  const auto k = static_cast<std::size_t>(next);
  const std::size_t n = std::min(bytes.size(), RestoreCapacity);
  if (n > 0) std::memcpy(shared.restore[k].data(), bytes.data(), n);
  shared.restoreLength[k] = n;
  shared.current.store(next);
}

std::uint64_t TerminalGuard::Suspensions() const { return shared.suspensions.load(); }

void TerminalGuard::HoldStops(bool hold) {
  if (hold) {
    if (holds_++ > 0) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &set, &maskBeforeHold_);
  } else if (holds_ > 0 && --holds_ == 0) {
    // A Ctrl-Z that came meanwhile is taken here.
    ::sigprocmask(SIG_SETMASK, &maskBeforeHold_, nullptr);
  }
}

const termios* TerminalGuard::savedMode() const { return shared.haveMode ? &shared.mode : nullptr; }

void TerminalGuard::SetRawActive(bool active) { shared.raw.store(active); }

int TerminalGuard::resumeFd() const { return shared.resumeRead; }

void TerminalGuard::DrainResume() {
  if (shared.resumeRead < 0) return;
  char notes[64];
  while (::read(shared.resumeRead, notes, sizeof notes) > 0) {
  }
}

}  // namespace quorvane
