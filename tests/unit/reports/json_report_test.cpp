#include "reports/json_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/word_ranking_report.h"
#include "support/state_with_words.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

TEST(JsonString, UnicodeTextAsItIsAnyOtherBytesAsTheTranscriptsCharacters) {
  struct Case {
    std::string bytes;
    std::string utf8;
    std::string ascii;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"the", R"("the")", R"("the")"},
      // The two characters that JSON escapes among the printable ones.
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"a/b", R"("a/b")", R"("a/b")"},
      // The console writes these four as controls, and so does the transcript.
      {"\x07\x08\x0A\x0D", R"("\u0007\b\n\r")", R"("\u0007\b\n\r")"},
      // UTF-8 text is itself, so a script finds the name it gave.
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB8"
       "d\xC3\xA9.txt",
       "\"\u00DCn\u00EFc\u00F8d\u00E9.txt\"", R"("\u00dcn\u00efc\u00f8d\u00e9.txt")"},
      {"\xE2\x89\xA1 \xF0\x9F\x98\x80", "\"\u2261 \U0001F600\"", R"("\u2261 \ud83d\ude00")"},
      {"caf\xC3\xA9\n", "\"caf\u00E9\\n\"", R"("caf\u00e9\n")"},
      // Every other control in UTF-8 is escaped, never raw: tab, form feed,
      // escape, NUL, DEL and a C1 control (U+009B is a terminal's CSI).
      {"\x09\x0C\x1B", R"("\t\f\u001b")", R"("\t\f\u001b")"},
      {std::string(1, '\0'), R"("\u0000")", R"("\u0000")"},
      {"\x7F", R"("\u007f")", R"("\u007f")"},
      {"\xC3\xA9\x1B", "\"\u00E9\\u001b\"", R"("\u00e9\u001b")"},
      {"a\xC2\x9B", R"("a\u009b")", R"("a\u009b")"},
      // Not UTF-8, a control keeps the glyph the transcript shows for it.
      {"\x1B\xFF", "\"\u2190\u00A0\"", R"("\u2190\u00a0")"},
      // Not well-formed: Latin-1's é is code page 437's Θ; 0x82 is its é.
      {"caf\xE9", "\"caf\u0398\"", R"("caf\u0398")"},
      {"\x82t\xE9", "\"\u00E9t\u0398\"", R"("\u00e9t\u0398")"},
      {"\xF0\xFF", "\"\u2261\u00A0\"", R"("\u2261\u00a0")"},
      // A character cut short by the table's 29 bytes.
      {"ab\xC3", "\"ab\u251C\"", R"("ab\u251c")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(JsonString(c.bytes), c.utf8);
    EXPECT_EQ(JsonString(c.bytes, JsonCharacters::Ascii), c.ascii);
  }
}

// No byte gives a raw control character, which JSON forbids in a string,
// and the ASCII form holds nothing past ASCII.
TEST(JsonString, EveryByteGivesAValidString) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = JsonString(byte);
    const std::string ascii = JsonString(byte, JsonCharacters::Ascii);
    for (const std::string* s : {&utf8, &ascii}) {
      // Two quotes and at least one character between them, so no byte is dropped. The assertion
      // ends the test before front and back could be called on an empty string.
      ASSERT_GE(s->size(), 3u);
      EXPECT_EQ(s->front(), '"');
      EXPECT_EQ(s->back(), '"');
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
      // would fail the comparison.
      for (const char ch : *s) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << *s;
    }
    for (const char ch : ascii) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << ascii;
    // Printable ASCII must pass through unchanged, except the quote and the backslash. 0x7F is
    // left out because it gives a glyph.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      EXPECT_EQ(utf8, "\"" + byte + "\"");
    }
  }
}

using testing::StateWith;
using testing::Word;

// Builds the expected letter_counts member, A to Z and then a to z, with 0 for a letter that is
// not listed. The list holds entries such as e=5, each closed by a semicolon.
std::string LetterCounts(const std::string& nonzero) {
  std::string out = "\"letter_counts\": {";
  for (const char first : {'A', 'a'}) {
    for (char letter = first; letter < first + 26; ++letter) {
      // The last character is the opening brace only before the first entry, so that one alone
      // gets no comma.
      if (out.back() != '{') out += ", ";
      out += std::string("\"") + letter + "\": ";
      const std::size_t at = nonzero.find(letter);
      // In "T=70000;e=5;z=1;" T is at 0 and its semicolon at 7, so the five characters from index
      // 2 are taken: 70000.
      out += at == std::string::npos ? "0" : nonzero.substr(at + 2, nonzero.find(';', at) - at - 2);
    }
  }
  return out + "}";
}

TEST(JsonReport, EveryFigureInItsOrder) {
  AnalysisState state = StateWith({{"house", 3}, {"cat", 7}, {"table", 3}, {"on", 2}});
  state.fileName = "story.txt";
  state.fileSize = 1234;
  state.letterCount = 950;
  state.digitCount = 12;
  // The rows' counts add up to 15, not 201, so the report must take the total from the state and
  // not sum the rows. The letter count differs from the byte counts in the same way.
  state.totalWords = 201;
  state.sentences = 15;
  state.byteFreq['T'] = 70000;
  state.byteFreq['e'] = 5;
  state.byteFreq['z'] = 1;
  state.byteFreq['0'] = 12;
  EXPECT_EQ(JsonReport(state, true),
            R"({"file": "story.txt", "extended": false, "size": 1234, "letters": 950, "numbers": 12, )"
            R"("words": 201, "different_words": 4, "sentences": 15, "text_like": true, )"
            // Equally long: table before house; equally frequent: house before table.
            R"("longest_word": {"word": "table", "length": 5}, )"
            R"("top_words": [{"word": "cat", "count": 7}, {"word": "house", "count": 3}, )"
            R"({"word": "table", "count": 3}, {"word": "on", "count": 2}], )" +
                LetterCounts("T=70000;e=5;z=1;") + "}\n");
}

TEST(JsonReport, NoWordsNoLongestWordAndNoRows) {
  AnalysisState state = StateWith({});
  state.fileName = "marks.txt";
  state.fileSize = 40;
  // Here extended is true and text_like false, the reverse of the test above, so a report that
  // swapped the two or fixed either one would fail.
  state.extendedCharset = true;
  EXPECT_EQ(JsonReport(state, false),
            R"({"file": "marks.txt", "extended": true, "size": 40, "letters": 0, "numbers": 0, )"
            R"("words": 0, "different_words": 0, "sentences": 0, "text_like": false, )"
            R"("longest_word": null, "top_words": [], )" +
                LetterCounts("") + "}\n");
}

// A name and words in UTF-8 come back as given, beside ones that are not.
TEST(JsonReport, UnicodeNamesAndWordsAsGiven) {
  AnalysisState state = StateWith({{"na\xC3\xAFve", 2}, {"na\xEFve", 1}});
  state.fileName =
      "\xC3\x9Cn\xC3\xAF"
      "c\xC3\xB8"
      "d\xC3\xA9.txt";
  const std::string json = JsonReport(state, true);
  EXPECT_TRUE(json.starts_with("{\"file\": \"\u00DCn\u00EFc\u00F8d\u00E9.txt\", ")) << json;
  EXPECT_NE(json.find("\"top_words\": [{\"word\": \"na\u00EFve\", \"count\": 2}, "
                      "{\"word\": \"na\u2229ve\", \"count\": 1}]"),
            std::string::npos)
      << json;
}

TEST(JsonReport, NamesAndWordsInTheGivenCharacters) {
  AnalysisState state = StateWith({{"\x82t\xE9", 2}, {"a\"b", 1}});
  // The file name is escaped like a word: 0xE9 becomes Θ, the line break \n, and the quotes get a
  // backslash.
  state.fileName = "r\xE9sum\xE9\n\"1\".txt";
  const std::string utf8 = JsonReport(state, true);
  const std::string ascii = JsonReport(state, true, JsonCharacters::Ascii);
  EXPECT_TRUE(utf8.starts_with("{\"file\": \"r\u0398sum\u0398\\n\\\"1\\\".txt\", ")) << utf8;
  EXPECT_TRUE(ascii.starts_with(R"({"file": "r\u0398sum\u0398\n\"1\".txt", )")) << ascii;
  // The length counts the bytes of the word as stored, 3, and not its UTF-8 form, where é and Θ
  // take two bytes each and would make it 5.
  EXPECT_NE(utf8.find("\"longest_word\": {\"word\": \"\u00E9t\u0398\", \"length\": 3}"), std::string::npos)
      << utf8;
  EXPECT_NE(
      ascii.find(R"("top_words": [{"word": "\u00e9t\u0398", "count": 2}, {"word": "a\"b", "count": 1}])"),
      std::string::npos)
      << ascii;
}

// Ten words of one length and one count: the sort's order, not the table's.
TEST(JsonReport, TenEqualWordsInTheSortsOrder) {
  std::vector<Word> words;
  for (const char* t : {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"}) words.push_back({t, 4});
  AnalysisState state = StateWith(words);
  std::string rows;
  for (const char* t : {"dd", "ee", "cc", "aa", "bb", "ii", "jj", "hh", "ff", "gg"}) {
    rows += std::string(rows.empty() ? "" : ", ") + "{\"word\": \"" + t + "\", \"count\": 4}";
  }
  const std::string json = JsonReport(state, true);
  // All lengths and counts are tied, so dd heads both the ranking by length and the one by count.
  EXPECT_NE(json.find("\"longest_word\": {\"word\": \"dd\", \"length\": 2}, \"top_words\": [" + rows + "], "),
            std::string::npos)
      << json;
}

// The rows as the chart shows them, for any number of words and with the
// order of the sort among equal counts and lengths.
TEST(JsonReport, TheChartsRowsInTheChartsOrder) {
  struct Case {
    const char* label;
    std::vector<Word> words;
  };
  std::vector<Word> tenEqual;
  for (const char* t : {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"})
    tenEqual.push_back({t, 4});
  std::vector<Word> many;
  // Lengths run from 2 to 6 and counts from 1 to 3, so there are many ties. The texts repeat after
  // 35 entries, with another count: entry 0 is w0 with 1, entry 35 is w0 with 3.
  for (std::uint64_t k = 0; k < 40; ++k)
    many.push_back({"w" + std::to_string(k % 7) + std::string(k % 5, 'x'), 1 + k % 3});
  const Case cases[] = {
      {"one word", {{"alone", 5}}},
      {"ten equal words", tenEqual},
      {"eleven, one past the chart",
       {{"a", 1},
        {"b", 2},
        {"c", 3},
        {"d", 4},
        {"e", 5},
        {"f", 6},
        {"g", 7},
        {"h", 8},
        {"i", 9},
        {"j", 10},
        {"k", 11}}},
      {"forty with ties", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The chart and the JSON each get a state of their own from the same words, so nothing one
    // report does to its state can affect the other.
    AnalysisState shown = StateWith(c.words);
    testing::TestConsole t;
    ShowWordRanking(shown, t.console);
    const std::string transcript = t.Finish();
    // Each chart line: the word right-aligned, bars, the count.
    std::string expected;
    // Skips the first line, which names the longest word and is read separately below.
    std::size_t at = transcript.find('\n') + 1;
    for (std::size_t end; (end = transcript.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = transcript.substr(at, end - at);
      const std::size_t wordStart = line.find_first_not_of(' ');
      // The word ends at the first blank after it, which holds because no word in the cases
      // contains one.
      const std::string word = line.substr(wordStart, line.find(' ', wordStart) - wordStart);
      // The count is read from behind the last blank, so a row without bars, where two blanks
      // meet, is read correctly too.
      expected += std::string(expected.empty() ? "" : ", ") + "{\"word\": \"" + word +
                  "\", \"count\": " + line.substr(line.rfind(' ') + 1) + "}";
    }
    const std::string longestLine = transcript.substr(0, transcript.find('\n'));
    // "The longest word: " is 18 characters long, and the word runs from there to the " (" before
    // its length.
    const std::string longest = longestLine.substr(18, longestLine.find(" (") - 18);

    AnalysisState state = StateWith(c.words);
    const std::string json = JsonReport(state, true);
    EXPECT_NE(json.find("\"top_words\": [" + expected + "]"), std::string::npos) << json << "\n"
                                                                                 << transcript;
    EXPECT_NE(json.find("\"longest_word\": {\"word\": \"" + longest + "\""), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace quorvane
