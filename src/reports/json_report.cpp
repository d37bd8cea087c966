#include "reports/json_report.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "driver/console/control_bytes.h"
#include "driver/console/cp437.h"
#include "reports/word_ranking_report.h"

namespace quorvane {
namespace {

// One UTF-16 unit as \uXXXX.
void AppendUnitEscape(std::string& out, char32_t unit) {
  constexpr std::string_view Hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += Hex[(unit >> shift) & 0xF];
}

// The character `c`, written in UTF-8 as `utf8`: JSON's short escapes
// where it has one, \u for the other controls (DEL and C1 too: U+009B is
// a terminal's CSI) and, in ASCII, for all past it.
void AppendCharacter(std::string& out, char32_t c, std::string_view utf8, JsonCharacters characters) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  if (!control && (c < 0x80 || characters == JsonCharacters::Utf8)) {
    out += utf8;
  } else if (c > 0xFFFF) {
    AppendUnitEscape(out, 0xD800 + ((c - 0x10000) >> 10));
    AppendUnitEscape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    AppendUnitEscape(out, c);
  }
}

// `"key": `, after a comma unless it is the object's first.
void AppendKey(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ", ";
  out += '"';
  out += key;
  out += "\": ";
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendFigure(std::string& out, std::string_view key, std::uint64_t value) {
  AppendKey(out, key);
  AppendNumber(out, value);
}

void AppendFlag(std::string& out, std::string_view key, bool value) {
  AppendKey(out, key);
  out += value ? "true" : "false";
}

void AppendLetterCounts(std::string& out, const AnalysisState& state) {
  AppendKey(out, "letter_counts");
  out += '{';
  for (const char first : {'A', 'a'}) {
    for (char letter = first; letter < first + 26; ++letter) {
      AppendFigure(out, std::string_view(&letter, 1), state.byteFreq[static_cast<unsigned char>(letter)]);
    }
  }
  out += '}';
}

}  // namespace

std::string JsonString(std::string_view bytes, JsonCharacters characters) {
  std::string out = "\"";
  // UTF-8 is the text it is, its controls escaped, so that a script finds
  // the name it gave; any other bytes are what the transcript shows.
  if (IsWellFormedUtf8(bytes)) {
    for (std::string_view rest = bytes; !rest.empty();) {
      const Utf8Character c = FirstCharacter(rest);
      AppendCharacter(out, c.codePoint, rest.substr(0, c.length), characters);
      rest.remove_prefix(c.length);
    }
  } else {
    for (const char ch : bytes) {
      const auto byte = static_cast<std::uint8_t>(ch);
      if (ControlByte::Is(byte)) {
        AppendCharacter(out, byte, std::string_view(&ch, 1), characters);
      } else {
        const std::string_view glyph = Cp437Glyph(byte);
        AppendCharacter(out, FirstCharacter(glyph).codePoint, glyph, characters);
      }
    }
  }
  out += '"';
  return out;
}

std::string JsonReport(AnalysisState& state, bool textLike, JsonCharacters characters) {
  // The rankings in the order the word ranking takes them, so that equal
  // lengths and counts come out in its order.
  const std::uint32_t longest = LongestWordRow(state);
  const std::vector<std::uint32_t> chart = ChartRows(state);
  const WordRows table = state.words();

  std::string out = "{";
  AppendKey(out, "file");
  out += JsonString(state.fileName, characters);
  AppendFlag(out, "extended", state.extendedCharset);
  AppendFigure(out, "size", state.fileSize);
  AppendFigure(out, "letters", state.letterCount);
  AppendFigure(out, "numbers", state.digitCount);
  AppendFigure(out, "words", state.totalWords);
  AppendFigure(out, "different_words", state.differentWords);
  AppendFigure(out, "sentences", state.sentences);
  AppendFlag(out, "text_like", textLike);
  AppendKey(out, "longest_word");
  if (longest == 0) {
    out += "null";
  } else {
    out += '{';
    AppendKey(out, "word");
    out += JsonString(table.wordText(longest), characters);
    AppendFigure(out, "length", table.wordText(longest).size());
    out += '}';
  }
  AppendKey(out, "top_words");
  out += '[';
  for (const std::uint32_t row : chart) {
    if (out.back() != '[') out += ", ";
    out += '{';
    AppendKey(out, "word");
    out += JsonString(table.wordText(row), characters);
    AppendFigure(out, "count", table.wordCount(row));
    out += '}';
  }
  out += ']';
  AppendLetterCounts(out, state);
  out += "}\n";
  return out;
}

}  // namespace quorvane
