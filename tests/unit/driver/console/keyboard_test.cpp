#include "driver/console/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/pipe.h"

namespace quorvane {
namespace {

using testing::Pipe;

TEST(StreamKeyboard, EachKeyIsTheNextByte) {
  Pipe pipe;
  pipe.Write(std::string("yN\n\r\x1b\x00 ", 7));
  pipe.CloseWrite();
  StreamKeyboard keys(pipe.read());
  // A line feed is Enter; after the last byte every key is 0 (no).
  const std::vector<int> expected = {'y', 'N', EnterKey, EnterKey, 27, 0, ' ', 0, 0};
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
  StreamKeyboard keys(pipe.read());
  EXPECT_EQ(keys.Wait().key, 'y');
  char rest[4] = {};
  EXPECT_EQ(::read(pipe.read(), rest, sizeof rest), 2);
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
  ASSERT_EQ(::fcntl(pipe.read(), F_SETFL, O_NONBLOCK), 0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pipe.Write("y");
  });
  StreamKeyboard keys(pipe.read());
  EXPECT_EQ(keys.Wait().key, 'y');
  late.join();
}

}  // namespace
}  // namespace quorvane
