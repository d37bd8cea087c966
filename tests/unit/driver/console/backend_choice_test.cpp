#include "driver/console/backend_choice.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Output = ConsoleChoice::Output;
using Input = ConsoleChoice::Input;

TEST(BackendChoice, ControlSequencesOnlyToATerminalOfAKnownType) {
  struct Case {
    bool stdinTty;
    bool stdoutTty;
    const char* term;
    ConsoleChoice expected;
  };
  const Case cases[] = {
      {true, true, "xterm-256color", {Output::Terminal, Input::Terminal, true}},
      {true, true, "screen", {Output::Terminal, Input::Terminal, true}},
      {true, true, "linux", {Output::Terminal, Input::Terminal, true}},
      {true, true, nullptr, {Output::Transcript, Input::Terminal, true}},
      {true, true, "", {Output::Transcript, Input::Terminal, true}},
      {true, true, "dumb", {Output::Transcript, Input::Terminal, true}},
      {false, true, "xterm", {Output::Terminal, Input::Stream, true}},
      {false, true, "dumb", {Output::Transcript, Input::Stream, true}},
      {true, false, "xterm", {Output::Transcript, Input::Terminal, true}},
      {false, false, "xterm", {Output::Transcript, Input::Stream, false}},
      {false, false, nullptr, {Output::Transcript, Input::Stream, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stdin tty " << c.stdinTty << ", stdout tty " << c.stdoutTty
                                    << ", TERM " << (c.term != nullptr ? c.term : "(unset)"));
    const ConsoleChoice got = ChooseConsole(c.stdinTty, c.stdoutTty, c.term);
    EXPECT_EQ(got.output, c.expected.output);
    EXPECT_EQ(got.input, c.expected.input);
    EXPECT_EQ(got.guardSignals, c.expected.guardSignals);
  }
}

}  // namespace
}  // namespace quorvane
