// A whole write: every byte, in order, through interruptions and parts;
// where it stops, how far it got and errno saying why.

#include "driver/console/write_all.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "support/pipe.h"

namespace quorvane {
namespace {

using testing::Pipe;

std::string Bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// A timer signal, caught without SA_RESTART, interrupts a long write into
// a pipe that a thread drains: the write returns parts and EINTR, and
// every byte still comes, in order.
TEST(WriteAll, GoesOnAfterInterruptionsAndParts) {
  struct sigaction caught {};
  caught.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &caught, &before), 0);
  itimerval every{{0, 200}, {0, 200}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  Pipe pipe;
  const std::string bytes = Bytes(std::size_t{16} << 20);
  std::string got;
  // The signals go to the writing thread alone.
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    got = pipe.Read(bytes.size());
  });
  const std::size_t written = WriteAll(pipe.write(), bytes);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  // The reader's end of the file, however far the write got.
  pipe.CloseWrite();
  reader.join();
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(got == bytes) << got.size() << " bytes came";
}

TEST(WriteAll, StopsAtAFailureWithHowFarItGot) {
  const std::string bytes = Bytes(200000);
  {
    SCOPED_TRACE("a full pipe that does not wait");
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write(), F_SETFL, O_NONBLOCK), 0);
    const std::size_t written = WriteAll(pipe.write(), bytes);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());
    EXPECT_TRUE(pipe.Read(written) == bytes.substr(0, written));
  }
  {
    SCOPED_TRACE("a pipe without a reader");
    const auto ignored = ::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.CloseRead();
    EXPECT_EQ(WriteAll(pipe.write(), bytes), 0u);
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, ignored);
  }
  {
    SCOPED_TRACE("no descriptor");
    EXPECT_EQ(WriteAll(-1, bytes), 0u);
    EXPECT_EQ(errno, EBADF);
  }
  {
    SCOPED_TRACE("nothing to write");
    EXPECT_EQ(WriteAll(-1, ""), 0u);
  }
}

}  // namespace
}  // namespace quorvane
