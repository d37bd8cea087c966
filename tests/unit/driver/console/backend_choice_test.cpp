/*
 * Runs ChooseConsole over combinations of terminal and non-terminal stdin and stdout with
 * different TERM values, and compares four fields of the answer with a table row. The tty states
 * and TERM go in as plain arguments, so no terminal has to be set up.
 */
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
  // Input follows stdin alone, while guardSignals is expected when either stream is a terminal:
  // with stdin a terminal and stdout a pipe it stays true although localeGlyphs, which follows
  // stdout, is false.
  const Case cases[] = {
      {true, true, "xterm-256color", {Output::Terminal, Input::Terminal, true, true}},
      {true, true, "screen", {Output::Terminal, Input::Terminal, true, true}},
      {true, true, "linux", {Output::Terminal, Input::Terminal, true, true}},
      // A transcript on a terminal: in the terminal's character set.
      {true, true, nullptr, {Output::Transcript, Input::Terminal, true, true}},
      {true, true, "", {Output::Transcript, Input::Terminal, true, true}},
      {true, true, "dumb", {Output::Transcript, Input::Terminal, true, true}},
      {false, true, "xterm", {Output::Terminal, Input::Stream, true, true}},
      {false, true, "dumb", {Output::Transcript, Input::Stream, true, true}},
      // Into a pipe or a file: UTF-8.
      {true, false, "xterm", {Output::Transcript, Input::Terminal, true, false}},
      {false, false, "xterm", {Output::Transcript, Input::Stream, false, false}},
      {false, false, nullptr, {Output::Transcript, Input::Stream, false, false}},
  };
  for (const Case& c : cases) {
    // Null and empty TERM expect the same choice, so the trace spells out the null one to tell the
    // two rows apart.
    SCOPED_TRACE(testing::Message() << "stdin tty " << c.stdinTty << ", stdout tty " << c.stdoutTty
                                    << ", TERM " << (c.term != nullptr ? c.term : "(unset)"));
    const ConsoleChoice got = ChooseConsole(c.stdinTty, c.stdoutTty, c.term);
    EXPECT_EQ(got.output, c.expected.output);
    EXPECT_EQ(got.input, c.expected.input);
    EXPECT_EQ(got.guardSignals, c.expected.guardSignals);
    EXPECT_EQ(got.localeGlyphs, c.expected.localeGlyphs);
  }
}

}  // namespace
}  // namespace quorvane
