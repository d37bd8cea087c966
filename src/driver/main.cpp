#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analysis/input_file.h"
#include "driver/command_line.h"
#include "driver/console/backend_choice.h"
#include "driver/console/console.h"
#include "driver/console/console_terminal.h"
#include "driver/console/console_transcript.h"
#include "driver/console/io_failure.h"
#include "driver/console/keyboard.h"
#include "driver/console/output_sink.h"
#include "driver/console/terminal_guard.h"
#include "driver/console/tty_keyboard.h"
#include "driver/console/window_size.h"
#include "driver/memory_limit.h"

namespace {

// A closed standard descriptor gets a stand-in that fails every use with
// EBADF, so that the input file can never take its number.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int flags = fd == 0 ? O_WRONLY : O_RDONLY;
    const int stand_in = ::open("/dev/null", flags);
    if (stand_in >= 0 && stand_in != fd) {
      ::dup2(stand_in, fd);
      ::close(stand_in);
    }
  }
}

void Report(const quorvane::IoFailure& failure) {
  std::string text = "quorvane: " + failure.action + ": " + std::strerror(failure.error) + " (error " +
                     std::to_string(failure.error) + ")\n";
  // Nothing more can be done if even this fails.
  [[maybe_unused]] ssize_t n = ::write(2, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardDescriptors();
  // A closed pipe is reported like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  using quorvane::ConsoleChoice;
  const ConsoleChoice choice =
      quorvane::ChooseConsole(::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1, std::getenv("TERM"));
  const bool keysFromTerminal = choice.input == ConsoleChoice::Input::Terminal;
  // Before any output: the terminal is put back on every way out from here.
  quorvane::TerminalGuard guard(keysFromTerminal ? STDIN_FILENO : -1, STDOUT_FILENO, choice.guardSignals);
  quorvane::OutputSink out(STDOUT_FILENO);
  std::optional<quorvane::WindowSize> window;
  std::optional<quorvane::TerminalBackend> terminal;
  std::optional<quorvane::TranscriptBackend> transcript;
  quorvane::ConsoleBackend& backend = choice.output == ConsoleChoice::Output::Terminal
                                          ? static_cast<quorvane::ConsoleBackend&>(terminal.emplace(
                                                out, window.emplace(STDOUT_FILENO), &guard))
                                          : transcript.emplace(out);
  std::optional<quorvane::TtyKeyboard> ttyKeys;
  std::optional<quorvane::StreamKeyboard> streamKeys;
  quorvane::Keyboard& keys = keysFromTerminal
                                 ? static_cast<quorvane::Keyboard&>(ttyKeys.emplace(STDIN_FILENO, guard))
                                 : streamKeys.emplace(STDIN_FILENO);
  quorvane::Console console(backend, keys);
  quorvane::PosixFileOpener files;

  try {
    const int status = quorvane::RunQuorvane(args, console, files, quorvane::MemoryLimit());
    quorvane::ConsoleFinish(console);
    return status;
  } catch (const quorvane::IoFailure& failure) {
    quorvane::ConsoleAbandon(console);
    Report(failure);
    return failure.error;
  } catch (const std::bad_alloc&) {
    quorvane::ConsoleAbandon(console);
    Report({ENOMEM, "out of memory"});
    return ENOMEM;
  }
}
