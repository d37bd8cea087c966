#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/word_table.h"

namespace quorvane {

constexpr std::size_t BlockSize = 1537;
constexpr std::size_t WordCapacity = 26000;
constexpr std::uint64_t MinFileSize = 30;
constexpr std::size_t WordBufferSlots = 31;

// One flag per byte value.
using ByteSet = std::array<bool, 256>;

// Everything a run reads, counts and prints. Counters are 64-bit so that
// every figure is exact whatever the file size.
struct AnalysisState {
  std::array<std::uint64_t, 256> byteFreq{};
  std::array<std::uint8_t, WordBufferSlots> wordBuffer{};
  WordTable wordTable;
  // Working arrays of the ranking report: position m is table row m + 1.
  std::vector<std::uint64_t> wordLength;
  std::vector<std::uint32_t> rankOrder;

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
  std::string fileName;
  std::uint8_t lastKey = 0;

  ByteSet wordChars{};
  ByteSet separators{};
  ByteSet punctuation{};
};

// Fill the three class fields; with `extended`, bytes 128..254 are word
// characters too.
void FillCharacterClasses(AnalysisState& state, bool extended);

}  // namespace quorvane
