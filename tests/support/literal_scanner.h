#pragma once

// The analysis as the per-byte rules state it, step by step and without any
// speed-up: the reference that the fast scanner, word table and byte count
// are checked against. Blocks of BlockSize bytes, a word pass and then a
// sentence pass per block, and a word table searched row by row.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"

namespace quorvane::literal {

struct LiteralState {
  // The three classes, from their definition, not from the program's code.
  std::array<bool, 256> wordChars{};
  std::array<bool, 256> separators{};
  std::array<bool, 256> punctuation{};

  std::array<std::uint8_t, BlockSize> block{};
  std::size_t bytesRead = 0;
  std::array<std::uint64_t, 256> byteFreq{};

  std::array<std::uint8_t, WordBufferSlots> wordBuffer{};
  int wordPos = 0;
  bool separatorSeen = true;
  bool terminatorSeen = true;
  std::uint64_t totalWords = 0;
  std::uint64_t sentences = 0;
  std::uint64_t differentWords = 0;
  std::string currentWord;
  // Rows 1.. of the word table at positions 0..
  std::vector<std::string> wordText;
  std::vector<std::uint64_t> wordCount;
};

// The classes for the run, and the scanner fields as the intake sets them
// before the first block.
void Reset(LiteralState& s, bool extendedCharset);

// Count the bytes of `block` and scan it, as the intake does with one block
// of 1..BlockSize bytes.
void ReadBlock(LiteralState& s, std::span<const std::uint8_t> block);

// ReadBlock for each BlockSize bytes of `bytes` in turn.
void ReadBlocks(LiteralState& s, std::span<const std::uint8_t> bytes);

void ScanBlock(LiteralState& s);
void StoreWord(LiteralState& s);
void FinishScan(LiteralState& s);

// Empty when `fast` holds the same scanner state, word table and byte
// counts as `s`; otherwise the first differences, for a failure message.
// With `countBytes` false, byteFreq is not compared.
std::string Differences(const LiteralState& s, const AnalysisState& fast, bool countBytes = true);

}  // namespace quorvane::literal
