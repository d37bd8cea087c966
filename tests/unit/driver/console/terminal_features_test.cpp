#include "driver/console/terminal_features.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(TerminalFeatures, TheWrapInTheLastColumnIsDeferredUnlessTheEntrySaysOtherwise) {
  struct Case {
    const char* term;
    bool deferred;
  };
  const Case cases[] = {
      {"xterm-256color", true},
      {"linux", true},
      {"vt100", true},
      {"ansi", false},  // automatic margins without xenl
      {"vt52", true},   // no automatic margins: the cursor stays in the last column
      {"no-such-terminal-type", true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "unset");
    const bool expected = TerminfoBuiltIn() ? c.deferred : true;
    EXPECT_EQ(TerminalFeaturesOf(c.term).deferredWrap, expected);
  }
}

TEST(TerminalFeatures, TheAlternateScreenIsTheTerminfoEntrysOrAnXtermsWithoutOne) {
  struct Case {
    const char* term;
    bool alternate;
  };
  const Case cases[] = {
      {"xterm-256color", true}, {"tmux-256color", true},         {"screen", true},
      {"linux", false},  // the Linux console: no smcup or rmcup
      {"vt100", false},         {"no-such-terminal-type", true}, {"", true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "unset");
    const bool expected = TerminfoBuiltIn() ? c.alternate : true;
    EXPECT_EQ(TerminalFeaturesOf(c.term).alternateScreen, expected);
  }
}

}  // namespace
}  // namespace quorvane
