#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "analysis/input_file.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/console_transcript.h"
#include "driver/io_failure.h"
#include "driver/keyboard.h"
#include "driver/output_sink.h"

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
  std::string text = "quorvane: " + failure.action + ": " + std::strerror(failure.error) +
                     " (error " + std::to_string(failure.error) + ")\n";
  // Nothing more can be done if even this fails.
  [[maybe_unused]] ssize_t n = ::write(2, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardDescriptors();
  // A closed pipe is reported like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  quorvane::OutputSink out(STDOUT_FILENO);
  quorvane::TranscriptBackend transcript(out);
  quorvane::StreamKeyboard keys(STDIN_FILENO);
  quorvane::Console console(transcript, keys);
  quorvane::PosixFileOpener files;

  try {
    const int status = quorvane::RunQuorvane(args, console, files);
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
