#include "driver/console/window_size.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <csignal>

#include "support/pipe.h"
#include "support/posix_helpers.h"

namespace quorvane {
namespace {

using testing::Disposition;
using testing::Pipe;
using testing::Pty;

TEST(WindowSize, AChangeIsNoticedAndTheNewSizeReadWhenAskedNext) {
  Pty pty;
  auto setSize = [&](int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  };
  setSize(60, 20);
  {
    WindowSize window(pty.slave);
    EXPECT_EQ(window.Read(), (TerminalSize{60, 20}));
    EXPECT_FALSE(window.Changed());
    setSize(100, 30);
    ::raise(SIGWINCH);  // what the kernel sends the terminal's foreground group
    EXPECT_TRUE(window.Changed());
    EXPECT_EQ(window.Read(), (TerminalSize{100, 30}));
    EXPECT_FALSE(window.Changed());
    // The change also shows on its descriptor, for a key wait, until drained.
    ASSERT_GE(window.changeFd(), 0);
    pollfd p{window.changeFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    window.DrainChanges();
    EXPECT_EQ(::poll(&p, 1, 0), 0);
  }
  EXPECT_TRUE(Disposition(SIGWINCH, SIG_DFL)) << "the handler stayed";
  // A terminal that gives no size, and a descriptor that is no terminal: the model's 80x25.
  setSize(0, 0);
  EXPECT_EQ(ReadTerminalSize(pty.slave), TerminalSize{});
  Pipe pipe;
  EXPECT_EQ(ReadTerminalSize(pipe.read()), TerminalSize{});
}

}  // namespace
}  // namespace quorvane
