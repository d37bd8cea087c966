/*
 * Checks three pure choices made from facts about the process's streams and environment: which
 * console output and input to use, how much colour to send, and where keys are read from. Each
 * test walks a table of inputs with the expected result, passing the facts as plain arguments, so
 * no real terminal or environment variable is touched. The tests share no state, and a scoped
 * trace names the failing row's inputs.
 */
#include "driver/console/backend_choice.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Output = ConsoleChoice::Output;
using Input = ConsoleChoice::Input;

// Terminal output needs both a terminal on stdout and a TERM that is set, not empty and not
// "dumb"; stdin decides only the input side. In the table guardSignals is false only where neither
// stream is a terminal, while localeGlyphs follows stdout alone: with stdin a terminal and stdout
// piped they are true and false.
TEST(BackendChoice, ControlSequencesOnlyToATerminalOfAKnownType) {
  struct Case {
    bool stdinTty;
    bool stdoutTty;
    const char* term;
    ConsoleChoice expected;
  };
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
    // An unset TERM is spelled out so that its row can be told from the one with an empty TERM.
    SCOPED_TRACE(testing::Message() << "stdin tty " << c.stdinTty << ", stdout tty " << c.stdoutTty
                                    << ", TERM " << (c.term != nullptr ? c.term : "(unset)"));
    const ConsoleChoice got = ChooseConsole(c.stdinTty, c.stdoutTty, c.term);
    EXPECT_EQ(got.output, c.expected.output);
    EXPECT_EQ(got.input, c.expected.input);
    EXPECT_EQ(got.guardSignals, c.expected.guardSignals);
    EXPECT_EQ(got.localeGlyphs, c.expected.localeGlyphs);
  }
}

// NO_COLOR with any text in it wins over COLORTERM, and too few colours rule out even "truecolor":
// 2 gives None, 8 with "24bit" gives TrueColour. The COLORTERM match is exact, so "TrueColor"
// falls back to Palette.
TEST(BackendChoice, ColourWhereTheUserAndTheTerminalAllowIt) {
  struct Case {
    int colours;
    const char* noColor;
    const char* colorTerm;
    ColourMode expected;
  };
  const Case cases[] = {
      {256, nullptr, nullptr, ColourMode::Palette},
      {8, nullptr, nullptr, ColourMode::Palette},
      {256, "", nullptr, ColourMode::Palette},  // set but empty: as if unset
      {256, "1", nullptr, ColourMode::None},
      {256, "0", "truecolor", ColourMode::None},  // whatever its value
      {0, nullptr, nullptr, ColourMode::None},    // no colors in the entry (vt100)
      {2, nullptr, "truecolor", ColourMode::None},
      {256, nullptr, "truecolor", ColourMode::TrueColour},
      {8, nullptr, "24bit", ColourMode::TrueColour},
      {256, nullptr, "", ColourMode::Palette},
      {256, nullptr, "yes", ColourMode::Palette},
      {256, nullptr, "TrueColor", ColourMode::Palette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours, NO_COLOR "
                                    << (c.noColor ? c.noColor : "(unset)") << ", COLORTERM "
                                    << (c.colorTerm ? c.colorTerm : "(unset)"));
    // Only the colour count is set; the other features keep their defaults.
    EXPECT_EQ(ChooseColours(TerminalFeatures{.colours = c.colours}, c.noColor, c.colorTerm), c.expected);
  }
}

// A pipe rules out keys from a terminal, not keys as such: piped keys on stdin are still read,
// with output to a pipe too.
TEST(KeyChoice, ATerminalsKeyboardIsNeverAskedWhenTheOutputGoesIntoAPipe) {
  const struct {
    bool stdinTty;
    bool fileOnStdin;
    OutputKind output;
    KeySource keys;
  } cases[] = {
      {true, false, OutputKind::Terminal, KeySource::StandardInput},
      {true, false, OutputKind::RegularFile, KeySource::StandardInput},
      {true, false, OutputKind::Pipe, KeySource::None},
      // Keys from a pipe or a file are read wherever the output goes.
      {false, false, OutputKind::Terminal, KeySource::StandardInput},
      {false, false, OutputKind::Pipe, KeySource::StandardInput},
      // The file on standard input: the keys from the controlling terminal.
      {false, true, OutputKind::Terminal, KeySource::ControllingTerminal},
      {true, true, OutputKind::Terminal, KeySource::ControllingTerminal},
      {false, true, OutputKind::RegularFile, KeySource::ControllingTerminal},
      {false, true, OutputKind::Pipe, KeySource::None},
      {true, true, OutputKind::Pipe, KeySource::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stdin tty " << c.stdinTty << ", file on stdin " << c.fileOnStdin
                                    << ", output " << static_cast<int>(c.output));
    // The first two arguments are both bool, so swapping them would still compile; the rows where
    // they differ catch it.
    EXPECT_EQ(ChooseKeys(c.stdinTty, c.fileOnStdin, c.output), c.keys);
  }
}

}  // namespace
}  // namespace quorvane
