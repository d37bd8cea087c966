#include "driver/run_end.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>

#include "driver/console/io_failure.h"
#include "driver/console/write_all.h"
#include "driver/exit_status.h"

namespace quorvane {
namespace {

// Written as it stands: when memory is short, its text cannot be made.
constexpr std::string_view OutOfMemoryReport = "quorvane: out of memory: Cannot allocate memory (error 12)\n";

// A report line built in place and written with one write(2), for the
// reports written after a failed allocation: nothing here allocates. What
// does not fit is cut.
class ReportLine {
 public:
  ReportLine& operator<<(std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), bytes_.size() - length_);
    std::memcpy(bytes_.data() + length_, text.data(), n);
    length_ += n;
    return *this;
  }
  ReportLine& operator<<(int number) noexcept {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    return *this << std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
  }
  void WriteTo(int fd) const noexcept {
    // Nothing more can be done if even this fails.
    WriteAll(fd, {bytes_.data(), length_});
  }

 private:
  std::array<char, 1024> bytes_{};
  std::size_t length_ = 0;
};

ReportLine FailureLine(std::string_view action, int error) noexcept {
  ReportLine line;
  line << "quorvane: " << action << ": " << std::strerror(error) << " (error " << error << ")\n";
  return line;
}

// The report and status of the exception being handled.
int EndOnFailure(int reportFd) noexcept {
  try {
    throw;
  } catch (const IoFailure& failure) {
    FailureLine(failure.action, failure.error).WriteTo(reportFd);
    return failure.error;
  } catch (const std::bad_alloc&) {
    (ReportLine() << OutOfMemoryReport).WriteTo(reportFd);
    return ENOMEM;
  } catch (const std::exception& e) {
    (ReportLine() << "quorvane: internal error: " << e.what() << "\n").WriteTo(reportFd);
  } catch (...) {
    (ReportLine() << "quorvane: internal error: an unknown exception\n").WriteTo(reportFd);
  }
  return StatusInternalError;
}

}  // namespace

int ReportFailure(int reportFd) noexcept { return EndOnFailure(reportFd); }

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
