#include "driver/run_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "driver/console/io_failure.h"
#include "driver/exit_status.h"

namespace quorvane {
namespace {

void Write(int fd, const std::string& text) {
  // Nothing more can be done if even this fails.
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

// The report and status of the exception being handled.
int EndOnFailure(int reportFd) {
  try {
    throw;
  } catch (const IoFailure& failure) {
    Write(reportFd, FailureReport(failure.action, failure.error));
    return failure.error;
  } catch (const std::bad_alloc&) {
    Write(reportFd, FailureReport("out of memory", ENOMEM));
    return ENOMEM;
  } catch (const std::exception& e) {
    Write(reportFd, std::string("quorvane: internal error: ") + e.what() + "\n");
  } catch (...) {
    Write(reportFd, "quorvane: internal error: an unknown exception\n");
  }
  return StatusInternalError;
}

}  // namespace

std::string FailureReport(const std::string& action, int error) {
  return "quorvane: " + action + ": " + std::strerror(error) + " (error " + std::to_string(error) + ")\n";
}

int ReportFailure(int reportFd) noexcept {
  try {
    return EndOnFailure(reportFd);
  } catch (...) {
    // Building the report ran out of memory.
    Write(reportFd, "quorvane: out of memory\n");
    return ENOMEM;
  }
}

int RunToTheEnd(Console& console, int reportFd, const std::function<int()>& run) {
  try {
    const int status = run();
    ConsoleFinish(console);
    return status;
  } catch (...) {
    // The terminal first, so that the report shows on the screen it belongs to.
    ConsoleAbandon(console);
    return ReportFailure(reportFd);
  }
}

}  // namespace quorvane
