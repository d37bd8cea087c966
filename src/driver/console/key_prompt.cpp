#include "driver/console/key_prompt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "driver/console/write_all.h"

namespace quorvane {
namespace {

// Whether the terminal on `fd` is the controlling one.
bool Controlling(int fd) { return ::tcgetsid(fd) == ::getsid(0); }

// Whether `fd` is the terminal of `keysFd`, whose status is `keys`. What
// was opened as /dev/tty has that device's number, whatever terminal it
// is: the controlling one, on either side.
bool KeysTerminal(int fd, int keysFd, const struct stat& keys) {
  struct stat st {};
  if (::isatty(fd) != 1 || ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const dev_t devTty = ::makedev(5, 0);
  return st.st_rdev == keys.st_rdev || (st.st_rdev == devTty && Controlling(keysFd)) ||
         (keys.st_rdev == devTty && Controlling(fd));
}

}  // namespace

QuestionTerminal FindQuestionTerminal(int keysFd, int outputFd, int errorFd) {
  struct stat keys {};
  if (::isatty(keysFd) != 1 || ::fstat(keysFd, &keys) != 0 || !S_ISCHR(keys.st_mode)) return {};
  if (KeysTerminal(outputFd, keysFd, keys)) return {};
  if (KeysTerminal(errorFd, keysFd, keys)) return {errorFd, false};
  if (!Controlling(keysFd)) return {};
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return {};
  return {tty, true};
}

TerminalPrompt::TerminalPrompt(QuestionTerminal terminal, const GlyphSet& glyphs, std::string pageText)
    : terminal_(terminal), glyphs_(glyphs), pageText_(std::move(pageText)) {}

TerminalPrompt::~TerminalPrompt() {
  if (terminal_.opened) ::close(terminal_.fd);
}

void TerminalPrompt::Ask(const Screen& screen, bool page) {
  // From the start of the line: asked again after a stop, the question
  // covers itself.
  std::string text = "\r";
  if (page) {
    text += pageText_;
  } else {
    for (int c = 1; c < screen.column; ++c) text += glyphs_[screen.At(c, screen.row).byte];
  }
  Write(text);
  asked_ = true;
}

void TerminalPrompt::Answered() noexcept {
  if (!asked_) return;
  asked_ = false;
  // The key is not echoed: the next prompt, or the shell's, on a line of its own.
  Write("\r\n");
}

void TerminalPrompt::Write(std::string_view bytes) const noexcept { WriteAll(terminal_.fd, bytes); }

}  // namespace quorvane
