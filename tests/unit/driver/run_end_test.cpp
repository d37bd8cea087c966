/*
 * Checks how a run's outcome becomes an exit status, a message on the error descriptor and a last
 * call to the console. Each test puts a pipe in place of standard error and, where a console takes
 * part, a recording backend behind it whose events show whether the console was finished or
 * abandoned. The write end has to be closed before the report is read back.
 */
#include "driver/run_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/console/io_failure.h"
#include "driver/exit_status.h"
#include "support/recording_backend.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using testing::RecordingBackend;

// What standard error received, through a pipe.
std::string Reported(int fd) {
  std::string got;
  char buffer[256];
  // read returns 0 only when no write end is open any more, so a caller that kept its own open
  // would wait here forever.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

TEST(RunToTheEnd, EachWayOutHasItsStatusReportAndTerminalRestore) {
  struct Case {
    const char* what;
    std::function<int()> run;
    int status;
    std::string report;
    const char* end;  // what the console was told
  };
  // Failures that carry an error number give it as the status, such as 28 for ENOSPC, and
  // bad_alloc counts as ENOMEM, 12. Everything else that is thrown, even a plain int, ends in
  // StatusInternalError.
  const Case cases[] = {
      {"a normal end", [] { return 1; }, 1, "", "finish"},
      {"an input/output failure",
       []() -> int {
         throw IoFailure{ENOSPC, "writing the output"};
       },
       ENOSPC, "quorvane: writing the output: No space left on device (error 28)\n", "abandon"},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, ENOMEM,
       "quorvane: out of memory: Cannot allocate memory (error 12)\n", "abandon"},
      {"any other exception", []() -> int { throw std::logic_error("a broken invariant"); },
       StatusInternalError, "quorvane: internal error: a broken invariant\n", "abandon"},
      {"not even an exception", []() -> int { throw 42; }, StatusInternalError,
       "quorvane: internal error: an unknown exception\n", "abandon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    RecordingBackend backend;
    testing::ScriptedKeyboard keys;
    Console console(backend, keys);
    // The report is written before anyone reads the pipe. That works without a second thread
    // because these short texts fit into the pipe's buffer.
    EXPECT_EQ(RunToTheEnd(console, fds[1], c.run), c.status);
    ::close(fds[1]);
    EXPECT_EQ(Reported(fds[0]), c.report);
    ::close(fds[0]);
    // Comparing the whole list also shows that nothing else was recorded: a failed run is
    // abandoned without a finish before it.
    EXPECT_EQ(backend.events, std::vector<std::string>{c.end});
  }
}

TEST(RunToTheEnd, AFailureOfTheFinalOutputIsReported) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RecordingBackend backend;
  // The run itself returns 0, but finishing throws, so the status becomes EPIPE, 32, in place of
  // the run's own.
  backend.onFinish = [] { throw IoFailure{EPIPE, "writing the output"}; };
  testing::ScriptedKeyboard keys;
  Console console(backend, keys);
  EXPECT_EQ(RunToTheEnd(console, fds[1], [] { return 0; }), EPIPE);
  ::close(fds[1]);
  EXPECT_EQ(Reported(fds[0]), "quorvane: writing the output: Broken pipe (error 32)\n");
  ::close(fds[0]);
  // The failed finish is followed by an abandon, so this is the one outcome here with two events.
  EXPECT_EQ(backend.events, (std::vector<std::string>{"finish", "abandon"}));
}

// Before the console is there (setting it up ran out of memory), the
// failure is reported all the same, with its status.
TEST(ReportFailure, ReportsTheFailureBeingHandled) {
  const struct {
    const char* what;
    std::function<void()> fail;
    int status;
    std::string report;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, ENOMEM,
       "quorvane: out of memory: Cannot allocate memory (error 12)\n"},
      {"an input/output failure",
       [] {
         throw IoFailure{EIO, "reading"};
       },
       EIO, "quorvane: reading: Input/output error (error 5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Stays -1 if fail returns without throwing, which then shows as a wrong status.
    int status = -1;
    try {
      c.fail();
    } catch (...) {
      // The call passes only the descriptor, so it has to stand inside the handler, where the
      // exception is still the current one and can be found from there.
      status = ReportFailure(fds[1]);
    }
    ::close(fds[1]);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Reported(fds[0]), c.report);
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace quorvane
