#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_file.h"
#include "driver/console/backend_choice.h"
#include "driver/console/console.h"
#include "driver/console/console_terminal.h"
#include "driver/console/console_transcript.h"
#include "driver/console/glyph_set.h"
#include "driver/console/key_prompt.h"
#include "driver/console/keyboard.h"
#include "driver/console/output_sink.h"
#include "driver/console/terminal_features.h"
#include "driver/console/terminal_guard.h"
#include "driver/console/tty_keyboard.h"
#include "driver/console/window_size.h"
#include "driver/console/write_all.h"
#include "driver/process_limits.h"
#include "driver/run.h"
#include "driver/run_end.h"

namespace {

// A closed standard descriptor gets a stand-in that fails every use with
// EBADF, so that the input file can never take its number.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int flags = fd == 0 ? O_WRONLY : O_RDONLY;
    const int nullFd = ::open("/dev/null", flags);
    if (nullFd >= 0 && nullFd != fd) {
      ::dup2(nullFd, fd);
      ::close(nullFd);
    }
  }
}

// Standard error, with names in the locale's characters where that is a
// terminal, else in UTF-8.
quorvane::ErrorOutput StandardError() {
  // A message that cannot be shown leaves the run's status as it is.
  quorvane::ErrorOutput errors{
      [](std::string_view text) { quorvane::WriteAll(STDERR_FILENO, text); }, {}, true};
  if (::isatty(STDERR_FILENO) == 1) {
    const std::string codeset = quorvane::EnvironmentCodeset();
    errors.glyphs = quorvane::GlyphSet::ForCodeset(codeset);
    errors.utf8 = quorvane::IsUtf8Codeset(codeset);
  }
  return errors;
}

// Why a file could not be opened, on standard error.
void WriteCannotOpen(const std::string& name, int error) {
  const quorvane::ErrorOutput errors = StandardError();
  errors.write(quorvane::CannotOpenLine(name, error, errors.glyphs, errors.utf8));
}

quorvane::OutputKind OutputKindOf(int fd) {
  if (::isatty(fd) == 1) return quorvane::OutputKind::Terminal;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return quorvane::OutputKind::RegularFile;
  return quorvane::OutputKind::Pipe;
}

// Where the keys come from, and their descriptor.
struct Keys {
  quorvane::KeySource source;
  int fd;
};

// Opens /dev/tty for keys from the controlling terminal; a run without
// one gets no keys. The descriptor stays open to the end of the process.
Keys FindKeys(bool stdinIsTerminal, bool fileOnStdin) {
  Keys keys{quorvane::ChooseKeys(stdinIsTerminal, fileOnStdin, OutputKindOf(STDOUT_FILENO)), STDIN_FILENO};
  if (keys.source != quorvane::KeySource::ControllingTerminal) return keys;
  keys.fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keys.fd < 0) keys.source = quorvane::KeySource::None;
  return keys;
}

// The keys, the console and the run, on the backend chosen for the output.
int RunOnBackend(const quorvane::CommandLine& cl, const quorvane::ConsoleChoice& choice, Keys keySource,
                 quorvane::TerminalGuard& guard, quorvane::ConsoleBackend& backend,
                 const quorvane::GlyphSet& glyphs, quorvane::WindowSize* window) {
  const bool keysFromTerminal = choice.input == quorvane::ConsoleChoice::Input::Terminal;
  std::optional<quorvane::TtyKeyboard> ttyKeys;
  std::optional<quorvane::StreamKeyboard> streamKeys;
  quorvane::NoKeys noKeys;
  quorvane::Keyboard& keys =
      keysFromTerminal ? static_cast<quorvane::Keyboard&>(ttyKeys.emplace(keySource.fd, guard, window))
      : keySource.source == quorvane::KeySource::None ? static_cast<quorvane::Keyboard&>(noKeys)
                                                      : streamKeys.emplace(keySource.fd);
  quorvane::Console console(backend, keys);
  // The keys from a terminal the output does not go to: the questions are
  // shown there too, or the run would seem to hang.
  std::optional<quorvane::TerminalPrompt> prompt;
  if (keysFromTerminal) {
    const quorvane::QuestionTerminal where =
        quorvane::FindQuestionTerminal(keySource.fd, STDOUT_FILENO, STDERR_FILENO);
    if (where.fd >= 0) {
      console.SetKeyPrompt(&prompt.emplace(where, glyphs, "Press any key to end the letter chart "));
    }
  }
  quorvane::PosixFileOpener files;

  return quorvane::RunToTheEnd(console, STDERR_FILENO, [&] {
    return quorvane::RunQuorvane(cl, console, files, quorvane::MemoryLimit(), WriteCannotOpen);
  });
}

// Everything the run allocates, from the console to the reports, is
// allocated in here, where a failure is reported. Each backend is made
// only on its own way: an empty std::optional of one was cleared whole,
// tens of KiB of stack, at every start.
int RunOnTheConsole(const quorvane::CommandLine& cl, const quorvane::ConsoleChoice& choice, Keys keySource,
                    quorvane::TerminalGuard& guard) {
  using quorvane::ConsoleChoice;
  const bool keysFromTerminal = choice.input == ConsoleChoice::Input::Terminal;
  quorvane::OutputSink out(STDOUT_FILENO);
  // In the locale's character set: whatever a terminal shows, the questions
  // shown on the keys' terminal included.
  const quorvane::GlyphSet glyphs = choice.localeGlyphs || keysFromTerminal
                                        ? quorvane::GlyphSet::ForCodeset(quorvane::EnvironmentCodeset())
                                        : quorvane::GlyphSet{};
  if (choice.output == ConsoleChoice::Output::Terminal) {
    const quorvane::TerminalFeatures features = quorvane::TerminalFeaturesOf(std::getenv("TERM"));
    quorvane::WindowSize window(STDOUT_FILENO);
    quorvane::TerminalBackend terminal(
        out, window, &guard, glyphs, features,
        quorvane::ChooseColours(features, std::getenv("NO_COLOR"), std::getenv("COLORTERM")));
    return RunOnBackend(cl, choice, keySource, guard, terminal, glyphs, &window);
  }
  quorvane::TranscriptBackend transcript(out, choice.localeGlyphs ? glyphs : quorvane::GlyphSet{});
  return RunOnBackend(cl, choice, keySource, guard, transcript, glyphs, nullptr);
}

// A JSON run draws no screen and reads no key, so the terminal is never
// touched; each object is written whole once it is made, and a failure of
// the user's making writes nothing on standard output.
int RunForJson(const quorvane::CommandLine& cl) {
  // A terminal in another character set gets the same characters as
  // escapes: its bytes 0x80..0x9F could be controls.
  const auto characters =
      ::isatty(STDOUT_FILENO) == 1 && !quorvane::IsUtf8Codeset(quorvane::EnvironmentCodeset())
          ? quorvane::JsonCharacters::Ascii
          : quorvane::JsonCharacters::Utf8;
  quorvane::PosixFileOpener files;
  quorvane::OutputSink out(STDOUT_FILENO);
  return quorvane::RunJsonLines(cl, files, out, StandardError(), characters, quorvane::MemoryLimit());
}

// The word list, as a JSON run is made: no screen, no key. Raw bytes go
// only into a pipe or a file; a terminal gets each byte's glyph in the
// locale's character set.
int RunForWords(const quorvane::CommandLine& cl) {
  std::optional<quorvane::GlyphSet> glyphs;
  if (::isatty(STDOUT_FILENO) == 1) glyphs = quorvane::GlyphSet::ForCodeset(quorvane::EnvironmentCodeset());
  quorvane::PosixFileOpener files;
  quorvane::OutputSink out(STDOUT_FILENO);
  return quorvane::RunWordList(cl, files, out, StandardError(), glyphs ? &*glyphs : nullptr,
                               quorvane::MemoryLimit());
}

}  // namespace

int main(int argc, char** argv) {
  // Tables are made on the threads of a large file and given up on this
  // one: from this size on they go back to the system at once, where glibc
  // would otherwise raise the size as large blocks are freed and keep them
  // in the threads' arenas, which more than doubled the peak. The threads
  // allocate seldom, so they share one arena: each arena of its own would
  // hold 64 MiB of address space for the rest of the run.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_ARENA_MAX, 1);
  ReserveStandardDescriptors();
  // A closed pipe is reported like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  quorvane::CommandLine cl;
  try {
    cl = quorvane::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.json) return RunForJson(cl);
    if (cl.words) return RunForWords(cl);
  } catch (...) {
    return quorvane::ReportFailure(STDERR_FILENO);
  }
  const bool fileOnStdin =
      cl.action == quorvane::CommandLine::Action::Analyse && cl.fileName == quorvane::StandardInputName;

  using quorvane::ConsoleChoice;
  const bool stdinIsTerminal = ::isatty(STDIN_FILENO) == 1;
  const Keys keys = FindKeys(stdinIsTerminal, fileOnStdin);
  const bool keysFromTerminal = keys.source == quorvane::KeySource::ControllingTerminal ||
                                (keys.source == quorvane::KeySource::StandardInput && stdinIsTerminal);
  const ConsoleChoice choice =
      quorvane::ChooseConsole(keysFromTerminal, ::isatty(STDOUT_FILENO) == 1, std::getenv("TERM"));
  // Before any output: the terminal is put back on every way out from here.
  // Neither allocates.
  quorvane::TerminalGuard guard(keysFromTerminal ? keys.fd : -1, STDOUT_FILENO, choice.guardSignals);
  try {
    return RunOnTheConsole(cl, choice, keys, guard);
  } catch (...) {
    // The console could not be set up: nothing has been written yet.
    return quorvane::ReportFailure(STDERR_FILENO);
  }
}
