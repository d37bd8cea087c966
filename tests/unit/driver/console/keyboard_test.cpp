#include "driver/console/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(StreamKeyboard, EachKeyIsTheNextByte) {
  Pipe pipe;
  pipe.Write(std::string("yN\n\r\x1b\x00 ", 7));
  pipe.CloseWriter();
  StreamKeyboard keys(pipe.fds[0]);
  // A line feed is Enter; after the last byte every key is 0 (no).
  const std::vector<int> expected = {'y', 'N', 13, 13, 27, 0, ' ', 0, 0};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const Keyboard::Event e = keys.Wait();
    EXPECT_FALSE(e.resumed);
    EXPECT_EQ(e.key, expected[k]);
  }
}

TEST(StreamKeyboard, ReadsOnlyTheByteItNeeds) {
  Pipe pipe;
  pipe.Write("yes");
  StreamKeyboard keys(pipe.fds[0]);
  EXPECT_EQ(keys.Wait().key, 'y');
  char rest[4] = {};
  EXPECT_EQ(::read(pipe.fds[0], rest, sizeof rest), 2);
  EXPECT_EQ(std::string(rest), "es");
}

TEST(StreamKeyboard, AnUnreadableInputAnswersNo) {
  StreamKeyboard keys(-1);
  EXPECT_EQ(keys.Wait().key, 0);
}

// A non-blocking input has no key yet; that is no answer: the keyboard
// waits for one.
TEST(StreamKeyboard, WaitsOnANonBlockingInput) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK), 0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pipe.Write("y");
  });
  StreamKeyboard keys(pipe.fds[0]);
  EXPECT_EQ(keys.Wait().key, 'y');
  late.join();
}

}  // namespace
}  // namespace quorvane
