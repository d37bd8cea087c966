#include "driver/console/console_transcript.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "driver/console/io_failure.h"

#include "support/pipe.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using testing::TestConsole;

TEST(Transcript, BytesShowAsTheirGlyphsBarTheFourControls) {
  struct Case {
    std::string written;
    std::string shown;
  };
  // The case that starts with byte 0 gives its length, 6, because a string built from the bare
  // literal would end at that byte. Its escape byte comes out as an arrow, so the [2J after it is
  // plain text and clears nothing.
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("\x00\x01\x1b[2J", 6), " \u263A\u2190[2J"},
      {"\x7f\xb0\xe9\xff", "\u2302\u2591\u0398\u00A0"},
      {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},
      {"bell\a and back\b", "bell\a and back\b"},
      {"cr\rlf\n", "cr\rlf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TestConsole t;
    ConsoleWrite(t.console, c.written);
    ConsoleWriteLine(t.console);
    EXPECT_EQ(t.Finish(), c.shown + "\n");
  }
}

// On a terminal in an 8-bit locale the bytes 0x80..0x9F of the glyphs'
// UTF-8 would be C1 controls (one set the window's title): there the
// transcript takes the glyphs in the locale's set, as the terminal backend does.
TEST(Transcript, InAnotherCharacterSetNoGlyphIsAControl) {
  std::string text;
  for (int b = 0; b < 256; ++b) {
    if (b != 7 && b != 8 && b != 10 && b != 13) text.push_back(static_cast<char>(b));
  }
  const struct {
    const char* codeset;
    std::string landmarks;  // bytes 240, 186, 220, 130
    std::string shown;
  } cases[] = {
      {"ANSI_X3.4-1968", "\xf0\xba\xdc\x82", "=|_e"},
      {"ISO-8859-1", "\xf0\xba\xdc\x82", "=|_\xe9"},
      {"UTF-8", "\xf0\xba\xdc\x82", "\u2261\u2551\u2584\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset);
    std::string written;
    OutputSink sink(written);
    TranscriptBackend backend(sink, GlyphSet::ForCodeset(c.codeset));
    testing::ScriptedKeyboard keys("k");
    Console console(backend, keys);
    ConsoleWrite(console, c.landmarks);
    ConsoleWriteLine(console);
    ConsoleWrite(console, text);
    ConsoleSetBackground(console, 1);
    ConsoleClear(console);
    ConsoleWrite(console, text.substr(1, 200));
    ConsoleReadKey(console);
    ConsoleFinish(console);
    EXPECT_EQ(written.substr(0, c.shown.size() + 1), c.shown + "\n");
    if (std::string_view(c.codeset) == "UTF-8") continue;
    for (char ch : written) {
      const auto b = static_cast<unsigned char>(ch);
      ASSERT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7f) || b >= 0xa0) << "byte " << int{b};
    }
  }
}

TEST(Transcript, BreaksWhereTheScreenWraps) {
  TestConsole t;
  // The 85 bytes break after 80 and leave five on the next line. The 80 that follow break on
  // filling the row, and the explicit line break then adds an empty line.
  ConsoleWrite(t.console, std::string(85, 'x'));
  ConsoleWriteLine(t.console);
  ConsoleWrite(t.console, std::string(80, 'y'));
  ConsoleWriteLine(t.console);
  EXPECT_EQ(t.Finish(), std::string(80, 'x') + "\n" + "xxxxx\n" + std::string(80, 'y') + "\n\n");
}

TEST(Transcript, EndsWithALineBreak) {
  TestConsole t;
  ConsoleWrite(t.console, "question ? ");
  // The closing line break is added only where the line is still open; the second transcript,
  // already ended, gets no other.
  EXPECT_EQ(t.Finish(), "question ? \n");
  TestConsole u;
  ConsoleWrite(u.console, "line");
  ConsoleWriteLine(u.console);
  EXPECT_EQ(u.Finish(), "line\n");
}

// A run that ends on a failure ends the transcript with a line break too,
// so that the failure report and the shell's prompt start on lines of
// their own; a transcript with nothing written stays empty.
TEST(Transcript, EndsWithALineBreakAfterAFailureToo) {
  struct Case {
    const char* name;
    std::string written;
    bool lineEnded;
    std::string shown;
  };
  const Case cases[] = {
      {"mid-line", "Reading file: a.txt ... ", false, "Reading file: a.txt ... \n"},
      {"after a line break", "Done.", true, "Done.\n"},
      {"nothing written", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestConsole t;
    ConsoleWrite(t.console, c.written);
    if (c.lineEnded) ConsoleWriteLine(t.console);
    // Ends the run the way a failure does, instead of through ConsoleFinish.
    ConsoleAbandon(t.console);
    EXPECT_EQ(t.transcript, c.shown);
  }
}

TEST(Transcript, AFailedOutputIsNotWrittenAgain) {
  // The end that no reader holds: every write fails.
  testing::Pipe pipe;
  pipe.CloseRead();
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  OutputSink sink(pipe.write());
  TranscriptBackend backend(sink);
  testing::ScriptedKeyboard keys;
  Console console(backend, keys);
  ConsoleWrite(console, "Reading file: a.txt ... ");
  EXPECT_THROW(ConsoleFinish(console), IoFailure);
  EXPECT_NO_THROW(ConsoleAbandon(console));
  EXPECT_TRUE(sink.failed());
  std::signal(SIGPIPE, previous);
}

// Nothing is written while the run goes on but at a question, at the end,
// once a long step has lasted a second and when asked to, each time what
// came before whole; the share done is never part of it.
TEST(Transcript, WrittenWholeAtAQuestionAfterALongStepsFirstSecondAndAtTheEnd) {
  using std::chrono::milliseconds;
  std::vector<std::string> writes;
  OutputSink sink(writes);
  TranscriptBackend backend(sink);
  testing::ScriptedKeyboard keys("y");
  SteadyTime now{};
  Console console(backend, keys, [&now] { return now; });
  ConsoleWriteLine(console);
  ConsoleWrite(console, "Reading file: big.txt ... ");
  ConsoleProgress(console, 0, 100);
  now += milliseconds(900);
  ConsoleProgress(console, 10, 100);
  EXPECT_TRUE(writes.empty()) << "a step shorter than a second";
  now += milliseconds(200);
  ConsoleProgress(console, 20, 100);
  now += milliseconds(300);
  ConsoleProgress(console, 40, 100);
  EXPECT_EQ(writes, std::vector<std::string>{"\nReading file: big.txt ... "});
  ConsolePrintLine(console, "Done.");
  ConsoleWrite(console, "Go on (Y/N) ? ");
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(ConsoleReadKey(console), 'y');
  EXPECT_EQ(writes.back(), "Done.\nGo on (Y/N) ? ");
  ConsoleWriteLine(console);
  ConsolePrintLine(console, "Figures");
  EXPECT_EQ(writes.size(), 2u);
  // Before a message on another output.
  ConsoleFlush(console);
  ConsolePrintLine(console, "More");
  ConsoleFinish(console);
  EXPECT_EQ(writes, (std::vector<std::string>{"\nReading file: big.txt ... ", "Done.\nGo on (Y/N) ? ",
                                              "\nFigures\n", "More\n"}));
}

// A run that fails writes what it had written whole before the report, and
// nothing of a write cut short by the failure.
TEST(Transcript, AFailureWritesWhatWasWrittenWholeAndNoMore) {
  std::vector<std::string> writes;
  OutputSink sink(writes);
  TranscriptBackend backend(sink);
  testing::ScriptedKeyboard keys;
  Console console(backend, keys);
  ConsoleWriteLine(console);
  ConsoleWrite(console, "Reading file: a.txt ... ");
  // A write that the failure cuts short gets no further than its bytes.
  backend.Glyph({1, 2}, 'E', ColourLightGrey, ColourBlack);
  ConsoleAbandon(console);
  EXPECT_EQ(writes, std::vector<std::string>{"\nReading file: a.txt ... \n"});
}

TEST(Transcript, APageIsWrittenWhenAKeyIsAwaitedOnIt) {
  TestConsole t("k");
  ConsoleWrite(t.console, "asked ? ");
  ConsoleSetBackground(t.console, 1);
  ConsoleSetForeground(t.console, 15);
  ConsoleClear(t.console);
  ConsoleMoveTo(t.console, 3, 2);
  ConsoleWrite(t.console, "page text  ");
  ConsoleMoveTo(t.console, 80, 25);
  ConsoleWriteByte(t.console, static_cast<unsigned char>('Z'));  // scrolls the page
  ConsoleMoveTo(t.console, 1, 1);
  ConsoleSetForeground(t.console, 1);
  ConsoleWriteByte(t.console, static_cast<unsigned char>(220));  // blue on blue: shows as a blank
  EXPECT_EQ(t.transcript, "") << "written whole when the key is awaited";
  EXPECT_EQ(ConsoleReadKey(t.console), 'k');

  std::string expected = "asked ? \n";
  expected += "  page text\n";  // row 2 scrolled to row 1, over the hidden cell
  for (int r = 2; r <= 23; ++r) expected += "\n";
  expected += std::string(79, ' ') + "Z\n";  // row 24
  expected += "\n";                          // row 25, blank after the scroll
  EXPECT_EQ(t.transcript, expected);
}

TEST(Transcript, AHiddenCellIsABlankButOthersStay) {
  TestConsole t("k");
  ConsoleSetBackground(t.console, 1);
  ConsoleClear(t.console);
  ConsoleSetForeground(t.console, 1);
  // A lower half block in colour 1 on background 1 cannot be seen, so it is written as a blank.
  // The next glyph, in colour 14, keeps its shape and its place in column 2.
  ConsoleWriteByte(t.console, static_cast<unsigned char>(220));
  ConsoleSetForeground(t.console, 14);
  ConsoleWriteByte(t.console, static_cast<unsigned char>(186));
  ConsoleReadKey(t.console);
  EXPECT_EQ(t.transcript.substr(0, t.transcript.find('\n')), " \u2551");
}

TEST(Transcript, APageWithoutAKeyWaitWritesNothing) {
  TestConsole t;
  ConsoleWrite(t.console, "before");
  ConsoleWriteLine(t.console);
  ConsoleClear(t.console);
  ConsoleWrite(t.console, "never shown");
  // Finishing does not write a page on which no key was awaited; its text is dropped.
  EXPECT_EQ(t.Finish(), "before\n");
}

TEST(Transcript, AKeyWaitOffThePageWritesNothing) {
  TestConsole t("n");
  ConsoleWrite(t.console, "Continue ? ");
  // The question went out when it was written, so the wait adds nothing, and the key n is not
  // echoed.
  EXPECT_EQ(ConsoleReadKey(t.console), 'n');
  ConsoleWriteLine(t.console);
  EXPECT_EQ(t.Finish(), "Continue ? \n");
}

}  // namespace
}  // namespace quorvane
