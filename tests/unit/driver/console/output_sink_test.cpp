#include "driver/console/output_sink.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "driver/console/io_failure.h"
#include "support/pipe.h"

namespace quorvane {
namespace {

using testing::Pipe;

// The system calls that the sink may sleep in, waiting for room; not every
// architecture has poll(2) itself.
#if defined(SYS_poll) || defined(SYS_ppoll)
#define QUORVANE_CAN_SEE_POLL 1
#else
#define QUORVANE_CAN_SEE_POLL 0
#endif

// Whether thread `tid` of this process sleeps in one of them: /proc shows
// the number of the call a thread waits in.
bool SleepsInPoll(pid_t tid) {
  if (tid == 0) return false;
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  f >> number;
#ifdef SYS_poll
  if (number == std::to_string(SYS_poll)) return true;
#endif
#ifdef SYS_ppoll
  if (number == std::to_string(SYS_ppoll)) return true;
#endif
  return false;
}

int FailureOf(OutputSink& sink) {
  try {
    sink.Flush();
  } catch (const IoFailure& failure) {
    return failure.error;
  }
  return 0;
}

TEST(OutputSinkTest, FailuresCarryTheirErrorAndSilenceTheSink) {
  std::signal(SIGPIPE, SIG_IGN);
  struct Row {
    const char* what;
    int expected;
  };
  for (const Row& row : {Row{"reader gone", EPIPE}, Row{"disk full", ENOSPC}, Row{"closed", EBADF}}) {
    SCOPED_TRACE(row.what);
    Pipe pipe;
    int fd = pipe.write();
    if (row.expected == EPIPE) {
      pipe.CloseRead();
    } else if (row.expected == ENOSPC) {
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    ASSERT_GE(fd, 0);
    OutputSink sink(fd);
    sink.Append("first");
    EXPECT_EQ(FailureOf(sink), row.expected);
    EXPECT_TRUE(sink.failed());
    // Nothing of the later output goes out, and no second failure is raised.
    sink.Append("later");
    EXPECT_EQ(FailureOf(sink), 0);
    if (fd != pipe.write()) ::close(fd);
  }
}

// An output inherited in non-blocking mode is full for a while: the
// sink waits for room rather than reporting EAGAIN.
TEST(OutputSinkTest, AFullNonBlockingOutputIsWaitedFor) {
  if (!QUORVANE_CAN_SEE_POLL) GTEST_SKIP() << "no poll or ppoll system call to watch for";
  Pipe pipe;
  ASSERT_GE(pipe.write(), 0);
  ASSERT_EQ(::fcntl(pipe.write(), F_SETFL, ::fcntl(pipe.write(), F_GETFL) | O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  while (::write(pipe.write(), filler.data(), filler.size()) > 0) filled += filler.size();
  ASSERT_EQ(errno, EAGAIN);

  const std::string text = "the text after the filler";
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> done{false};
  int error = -1;
  std::thread writer([&] {
    writerTid = ::gettid();
    OutputSink sink(pipe.write());
    sink.Append(text);
    error = FailureOf(sink);
    done = true;
  });
  // Room is made only once the sink has met the full pipe and sleeps.
  while (!done && !SleepsInPoll(writerTid)) std::this_thread::yield();
  if (done) {
    writer.join();
    FAIL() << "the sink gave up on the full pipe with error " << error;
  }
  std::string received;
  char buffer[4096];
  while (received.size() < filled + text.size()) {
    const ssize_t n = ::read(pipe.read(), buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  EXPECT_EQ(error, 0);
  ASSERT_EQ(received.size(), filled + text.size());
  EXPECT_EQ(received.substr(filled), text);
}

}  // namespace
}  // namespace quorvane
