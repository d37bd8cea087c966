/*
 * Counts words, different words, sentences and byte frequencies by plain per-byte rules, as the
 * reference that an AnalysisState is compared with. Reset comes first, then the bytes in blocks,
 * then FinishScan once, then Differences. A word enters the table only when the next one starts,
 * so the last one waits in the buffer until FinishScan. The flags, the word position and the
 * buffer carry over from block to block, so a word may span two.
 */
#include "support/literal_scanner.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace quorvane::literal {
namespace {

bool IsSeparatorOrPunctuation(const LiteralState& s, std::uint8_t b) {
  return s.separators[b] || s.punctuation[b];
}

std::uint8_t Lower(std::uint8_t b) { return b >= 65 && b <= 90 ? static_cast<std::uint8_t>(b + 32) : b; }

void SetRow(LiteralState& s, std::uint64_t row, const std::string& text) {
  if (s.wordText.size() < row) {
    s.wordText.resize(row);
    s.wordCount.resize(row, 0);
  }
  s.wordText[row - 1] = text;
  s.wordCount[row - 1] = 1;
}

// The backslash is escaped as well, so that a word's own "\x" can't pass for an escaped byte; byte
// 10 gives \x0a.
std::string Printable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
  }
  return out;
}

}  // namespace

void Reset(LiteralState& s, bool extendedCharset) {
  s = LiteralState{};
  // Separators 9, 10, 13, 32; word characters the ASCII digits and letters,
  // and 128..254 with the extended set; punctuation the other bytes 33..127.
  for (int b : {9, 10, 13, 32}) s.separators[static_cast<std::size_t>(b)] = true;
  for (std::size_t b = 48; b <= 57; ++b) s.wordChars[b] = true;
  for (std::size_t b = 65; b <= 90; ++b) s.wordChars[b] = true;
  for (std::size_t b = 97; b <= 122; ++b) s.wordChars[b] = true;
  if (extendedCharset) {
    for (std::size_t b = 128; b <= 254; ++b) s.wordChars[b] = true;
  }
  // Needs wordChars filled first. A byte in none of the three classes, such as 0 or 255, neither
  // starts nor ends a word, but stays part of the word being buffered.
  for (std::size_t b = 33; b <= 127; ++b) s.punctuation[b] = !s.wordChars[b];
  // Both flags start set, so the first word and the first capital need nothing before them.
  s.separatorSeen = true;
  s.terminatorSeen = true;
  s.wordPos = 0;
  s.totalWords = 0;
  s.sentences = 0;
  s.differentWords = 0;
}

void ReadBlock(LiteralState& s, std::span<const std::uint8_t> block) {
  std::copy(block.begin(), block.end(), s.block.begin());
  s.bytesRead = block.size();
  for (std::size_t i = 0; i < s.bytesRead; ++i) ++s.byteFreq[s.block[i]];
  ScanBlock(s);
}

void ReadBlocks(LiteralState& s, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), BlockSize);
    ReadBlock(s, bytes.first(n));
    bytes = bytes.subspan(n);
  }
}

void ScanBlock(LiteralState& s) {
  // Word pass.
  for (std::size_t i = 0; i < s.bytesRead; ++i) {
    const std::uint8_t b = s.block[i];
    if (s.separators[b] || s.punctuation[b]) s.separatorSeen = true;
    if (s.wordChars[b] && s.separatorSeen) {
      s.totalWords = s.totalWords + 1;
      s.differentWords = s.differentWords + 1;
      s.separatorSeen = false;
      // Stored before wordPos goes back to 1, as StoreWord takes the old word's extent from it; 0
      // means that no word has started yet.
      if (s.wordPos != 0) StoreWord(s);
      s.wordPos = 1;
    }
    s.wordBuffer[static_cast<std::size_t>(s.wordPos)] = b;
    // Stops at 30, a slot that later bytes overwrite and StoreWord never reads: a word keeps at
    // most 29 bytes.
    if (s.wordPos != 0 && s.wordPos != 30) s.wordPos = s.wordPos + 1;
  }
  // Sentence pass.
  for (std::size_t i = 0; i < s.bytesRead; ++i) {
    const std::uint8_t b = s.block[i];
    if (b == 33 || b == 46 || b == 63) s.terminatorSeen = true;
    if (b >= 65 && b <= 90 && s.terminatorSeen) {
      // A capital before a full stop leaves terminatorSeen set: "Hi. J. Smith" counts 2 sentences,
      // at H and S. In a block's last byte it counts whatever the next block begins with.
      const bool followedByFullStop = i < s.bytesRead - 1 && s.block[i + 1] == 46;
      if (!followedByFullStop) {
        s.sentences = s.sentences + 1;
        s.terminatorSeen = false;
      }
    }
  }
}

void StoreWord(LiteralState& s) {
  // Build.
  s.currentWord.clear();
  for (int j = 1; j <= s.wordPos - 1; ++j) {
    const std::uint8_t b = s.wordBuffer[static_cast<std::size_t>(j)];
    if (IsSeparatorOrPunctuation(s, b)) continue;
    s.currentWord += static_cast<char>(b);
  }
  // Lower case.
  for (char& c : s.currentWord) c = static_cast<char>(Lower(static_cast<std::uint8_t>(c)));
  // Enter.
  const std::uint64_t rows = s.differentWords - 2;
  // differentWords already includes the waiting word and the one just started, hence the 2 taken
  // off. For "a b a", b is stored at 3, so with 1 row present it becomes row 2.
  if (rows == 0) {
    SetRow(s, 1, s.currentWord);
    return;
  }
  for (std::uint64_t k = 1; k <= rows; ++k) {
    const std::string& text = s.wordText[k - 1];
    if (text.size() == s.currentWord.size() &&
        std::memcmp(text.data(), s.currentWord.data(), text.size()) == 0) {
      s.wordCount[k - 1] = s.wordCount[k - 1] + 1;
      s.differentWords = s.differentWords - 1;
      return;
    }
  }
  SetRow(s, rows + 1, s.currentWord);
}

void FinishScan(LiteralState& s) {
  if (s.wordPos == 0) return;
  // Stands in for the start of a next word, which StoreWord's row count expects, and is taken back
  // below. A second call would count the last word again.
  s.differentWords = s.differentWords + 1;
  StoreWord(s);
  s.differentWords = s.differentWords - 1;
}

std::string Differences(const LiteralState& s, const AnalysisState& fast, bool countBytes) {
  std::ostringstream out;
  auto field = [&out](const char* name, auto expected, auto actual) {
    if (expected != actual) out << name << ": literal " << +expected << ", fast " << +actual << "\n";
  };
  field("separatorSeen", s.separatorSeen, fast.separatorSeen);
  field("terminatorSeen", s.terminatorSeen, fast.terminatorSeen);
  field("wordPos", s.wordPos, fast.wordPos);
  field("totalWords", s.totalWords, fast.totalWords);
  field("sentences", s.sentences, fast.sentences);
  field("differentWords", s.differentWords, fast.differentWords);
  if (s.wordPos == fast.wordPos) {
    // Slots from wordPos on are left out: StoreWord doesn't read them.
    for (int j = 1; j < s.wordPos; ++j) {
      const auto slot = static_cast<std::size_t>(j);
      if (s.wordBuffer[slot] != fast.wordBuffer[slot]) {
        out << "wordBuffer[" << j << "]: literal " << +s.wordBuffer[slot] << ", fast "
            << +fast.wordBuffer[slot] << "\n";
      }
    }
  }
  const WordRows table = fast.words();
  field("rows", static_cast<std::uint64_t>(s.wordText.size()), table.rows());
  // Shared by both lists: at most 5 rows, then byte counts up to 10 lines together.
  int shown = 0;
  const std::uint64_t common = std::min<std::uint64_t>(s.wordText.size(), table.rows());
  for (std::uint64_t r = 1; r <= common && shown < 5; ++r) {
    const std::string& text = s.wordText[r - 1];
    if (text != table.wordText(r) || s.wordCount[r - 1] != table.wordCount(r)) {
      out << "row " << r << ": literal \"" << Printable(text) << "\" x" << s.wordCount[r - 1] << ", fast \""
          << Printable(table.wordText(r)) << "\" x" << table.wordCount(r) << "\n";
      ++shown;
    }
  }
  if (countBytes) {
    for (std::size_t b = 0; b < 256 && shown < 10; ++b) {
      if (s.byteFreq[b] != fast.byteFreq[b]) {
        out << "byteFreq[" << b << "]: literal " << s.byteFreq[b] << ", fast " << fast.byteFreq[b] << "\n";
        ++shown;
      }
    }
  }
  return out.str();
}

}  // namespace quorvane::literal
