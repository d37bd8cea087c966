/*
 * Feeds terminal input to a KeyDecoder in steps and compares the keys that come out. A key is a
 * number: the byte itself for plain keys, the code page 437 byte for a UTF-8 character, and 0 for
 * special keys and characters without such a byte. Bytes go in through Add, finished keys are
 * drained with Take, and Timeout settles a sequence that could still have gone on.
 */
#include "driver/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/console/console.h"

namespace quorvane {
namespace {

// What the reader hands the decoder: bytes as one read each, or Wait, the
// escape wait running out with nothing more come.
const std::string Wait = "<wait>";

// Each call starts with a new decoder, which lives through all its steps, so a sequence begun in
// one step can be completed in the next.
std::vector<int> Decode(const std::vector<std::string>& steps) {
  KeyDecoder decoder;
  std::vector<int> keys;
  // One step may finish several keys, so it drains until none is left. The loop tests whether
  // there is a key, not its value; otherwise a key of 0 would end it early.
  auto take = [&] {
    while (auto key = decoder.Take()) keys.push_back(*key);
  };
  for (const std::string& step : steps) {
    // The marker is compared with the whole step, so it stands for a timeout and is not fed in as
    // typed characters.
    if (step == Wait) {
      decoder.Timeout();
    } else {
      for (char c : step) decoder.Add(static_cast<std::uint8_t>(c));
    }
    take();
  }
  return keys;
}

struct Case {
  const char* name;
  std::vector<std::string> steps;
  std::vector<int> keys;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.steps), c.keys);
  }
}

// Both line endings give the same Enter key, and 0x7F is turned into 8. Byte 0 is built with an
// explicit length, since a literal would give an empty string.
TEST(KeyDecoder, PlainKeysAndEnter) {
  Check({
      {"letter", {"y"}, {'y'}},
      {"typed ahead", {"nY"}, {'n', 'Y'}},
      {"carriage return is Enter", {"\r"}, {EnterKey}},
      {"line feed is Enter", {"\n"}, {EnterKey}},
      {"a control key", {"\x01"}, {1}},
      {"backspace as a terminal sends it", {"\x7f"}, {8}},
      {"byte 0 (Ctrl-Space)", {std::string(1, '\0')}, {0}},
  });
}

// ESC O and ESC [ could each begin a longer sequence, so as Alt keys they are settled only by the
// wait. Of three escapes in a row, the first two form one key, 0, and the third is read as 27 when
// the wait runs out.
TEST(KeyDecoder, AnEscapeSequenceIsOneKeyReadAsZero) {
  Check({
      {"up, CSI", {"\x1b[A"}, {0}},
      {"up, SS3 (application mode)", {"\x1bOA"}, {0}},
      {"ctrl+right", {"\x1b[1;5C"}, {0}},
      {"home", {"\x1b[H"}, {0}},
      {"delete", {"\x1b[3~"}, {0}},
      {"F1, SS3", {"\x1bOP"}, {0}},
      {"F5", {"\x1b[15~"}, {0}},
      {"shift+F12", {"\x1b[24;2~"}, {0}},
      {"F1 with a modifier, SS3", {"\x1bO2P"}, {0}},
      {"F1 on the Linux console", {"\x1b[[A"}, {0}},
      {"two arrows back to back", {"\x1b[A\x1b[B"}, {0, 0}},
      {"an arrow, then a letter", {"\x1b[Dy"}, {0, 'y'}},
      {"alt+x", {"\x1bx"}, {0}},
      {"alt+shift+o, then nothing", {"\x1bO", Wait}, {0}},
      {"alt+[, then nothing", {"\x1b[", Wait}, {0}},
      {"alt+enter", {"\x1b\r"}, {0}},
      {"alt+up as rxvt sends it", {"\x1b\x1b[A"}, {0}},
      {"alt+escape", {"\x1b\x1b", Wait}, {0}},
      {"alt+escape, then a lone escape", {"\x1b\x1b\x1b", Wait}, {0, 27}},
      {"alt with a UTF-8 letter", {"\x1b\xc3\xa9"}, {0}},
  });
}

// An escape alone is held back without giving a key until Timeout is called. After that the
// decoder starts afresh, so a following n is an ordinary letter and not Alt+n.
TEST(KeyDecoder, ALoneEscapeReadsAsEscapeOnceTheWaitRunsOut) {
  Check({
      {"escape, nothing more", {"\x1b", Wait}, {27}},
      {"escape not yet decided", {"\x1b"}, {}},
      {"two escapes, each alone", {"\x1b", Wait, "\x1b", Wait}, {27, 27}},
      {"escape alone, then a letter", {"\x1b", Wait, "n"}, {27, 'n'}},
      {"a wait with nothing begun", {Wait, "y"}, {'y'}},
  });
}

// The end of a read decides nothing; only the timeout does. An escape followed by y in the next
// read is therefore still one key, 0, not 27 and then y.
TEST(KeyDecoder, ASequenceSplitAcrossReadsIsStillOneKey) {
  Check({
      {"escape, then the rest", {"\x1b", "[A"}, {0}},
      {"byte by byte", {"\x1b", "[", "1", ";", "5", "A", "y"}, {0, 'y'}},
      {"SS3 in two", {"\x1bO", "B"}, {0}},
      {"escape, then a letter in the next read", {"\x1b", "y"}, {0}},
      {"UTF-8 in two", {"\xc3", "\xa9"}, {130}},
  });
}

// The unfinished sequence gives one 0, and the byte that broke it is then decoded as if it came
// first. For ESC [ 1 followed by byte 3, that makes 0 and 3; a second escape starts a new sequence
// of its own.
TEST(KeyDecoder, ABrokenSequenceEndsAndTheByteThatBrokeItCounts) {
  Check({
      {"control byte inside CSI", {"\x1b[1\x03"}, {0, 3}},
      {"escape inside CSI", {"\x1b[\x1b[A"}, {0, 0}},
      {"enter inside SS3", {"\x1bO\r"}, {0, EnterKey}},
  });
}

// A malformed character counts as one key, 0, even when it spans three or four bytes. The literal
// for the lead byte and the letter is in two parts because a hex escape would otherwise take in
// the a as another digit.
TEST(KeyDecoder, AUtf8CharacterIsOneKeyItsCodePage437Byte) {
  Check({
      {"e acute", {"\xc3\xa9"}, {130}},
      {"n tilde", {"\xc3\xb1"}, {164}},
      {"pound sign", {"\xc2\xa3"}, {156}},
      {"smiley", {"\xe2\x98\xba"}, {1}},
      {"no-break space", {"\xc2\xa0"}, {255}},
      {"euro sign, not in the code page", {"\xe2\x82\xac"}, {0}},
      {"an emoji, four bytes", {"\xf0\x9f\x98\x80"}, {0}},
      {"lead byte, then a letter",
       {"\xc3"
        "a"},
       {0, 'a'}},
      {"lead byte, then nothing", {"\xc3", Wait}, {0}},
      {"a stray continuation byte", {"\xa9"}, {0}},
      {"an overlong form", {"\xe0\x80\xae"}, {0}},
      {"a surrogate", {"\xed\xa0\x80"}, {0}},
      {"past U+10FFFF", {"\xf4\x90\x80\x80"}, {0}},
      {"a byte that never starts a character", {"\xff"}, {0}},
  });
}

// Pending means a sequence has begun and may go on. A finished key that nobody has taken yet does
// not count, as the case with a single a shows.
TEST(KeyDecoder, PendingWhileAKeyIsIncomplete) {
  struct PendingCase {
    const char* bytes;
    bool pending;
  };
  const PendingCase cases[] = {
      {"", false},       {"a", false},       {"\x1b", true},          {"\x1b[", true},    {"\x1b[1;", true},
      {"\x1b[A", false}, {"\xe2\x98", true}, {"\xe2\x98\xba", false}, {"\x1b\x1b", true}, {"\x1bO", true},
  };
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder decoder;
    // Stops at the terminating null, so these cases cannot contain byte 0.
    for (const char* p = c.bytes; *p != '\0'; ++p) decoder.Add(static_cast<std::uint8_t>(*p));
    EXPECT_EQ(decoder.pending(), c.pending);
  }
}

}  // namespace
}  // namespace quorvane
