#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/table_in_parts.h"
#include "analysis/word_rows.h"
#include "analysis/word_table.h"

namespace quorvane {

constexpr std::size_t BlockSize = 1537;
// Whether the byte at `offset` is the last of its block: the scan looks no
// further than that for the full stop after a capital.
constexpr bool EndsABlock(std::uint64_t offset) { return (offset + 1) % BlockSize == 0; }
// How far after `offset` the byte that ends its block is.
constexpr std::uint64_t ToBlockEnd(std::uint64_t offset) { return BlockSize - 1 - offset % BlockSize; }
constexpr std::uint64_t MinFileSize = 30;
constexpr std::size_t WordBufferSlots = 31;

// One flag per byte value.
using ByteSet = std::array<bool, 256>;

// Everything a run reads, counts and prints. Counters are 64-bit so that
// every figure is exact whatever the file size.
struct AnalysisState {
  std::array<std::uint64_t, 256> byteFreq{};
  std::array<std::uint8_t, WordBufferSlots> wordBuffer{};
  // The words of a scan on one thread, entered as they come.
  WordTable wordTable;
  // The words of a run on threads, once it has put them in order; the word
  // still open at its end goes there too.
  std::optional<TableInParts> wordsInParts;
  // The run's rows, from whichever table holds them: what every report reads.
  WordRows words() const {
    if (wordsInParts) return *wordsInParts;
    return wordTable;
  }
  // What the word table and any other table of the analysis draw on;
  // none: no limit.
  MemoryBudget* memoryBudget = nullptr;

  int wordPos = 0;
  // Rows in use plus the tentative count of a word in progress.
  std::uint64_t differentWords = 0;
  std::uint64_t fileSize = 0;
  std::uint64_t textLikeSum = 0;
  std::uint64_t letterCount = 0;
  std::uint64_t digitCount = 0;
  bool extendedCharset = false;
  bool separatorSeen = false;
  bool terminatorSeen = false;
  std::uint64_t totalWords = 0;
  std::uint64_t sentences = 0;
  std::string fileName{};
  std::uint8_t lastKey = 0;

  ByteSet wordChars{};
  ByteSet separators{};
  ByteSet punctuation{};
};

// The class of each byte value in the standard sets, the one definition
// that FillCharacterClasses fills in and the scanner's fast classifier is
// recognised by. With `extended`, bytes 128..254 are word characters too.
enum class CharClass : std::uint8_t { Neutral, Separator, Word, Punctuation };
constexpr CharClass StandardClassOf(std::size_t b, bool extended) {
  if (b == 9 || b == 10 || b == 13 || b == 32) return CharClass::Separator;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return CharClass::Word;
  if (extended && b >= 128 && b <= 254) return CharClass::Word;
  if (b >= 33 && b <= 127) return CharClass::Punctuation;
  return CharClass::Neutral;
}

// Fill the three class fields with the standard sets.
void FillCharacterClasses(AnalysisState& state, bool extended);

// Whether the three class fields hold the standard sets.
bool HoldsStandardClasses(const AnalysisState& state, bool extended);

}  // namespace quorvane
