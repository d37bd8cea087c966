#pragma once

#include <cstdint>
#include <span>

#include "analysis/analysis_state.h"

namespace quorvane {

class WorkerWords;

// How ScanBlocks classifies bytes. Both paths leave the same state; the
// portable one works on any build and for any disjoint class sets, the
// SSE2 one only where the build targets it and for the standard classes
// (other sets fall back to the portable path).
enum class ScanPath { Portable, Sse2 };

// Sse2 where this build has it, else Portable.
ScanPath BestScanPath();

// Scan consecutive blocks of the text: `bytes` starts at a block boundary
// and a block ends every BlockSize bytes (the last may be shorter). The
// result equals one ScanBlock per block.
void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes);
void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes, ScanPath path);

// ScanBlocks for bytes that start `offset` bytes into the text, which need
// not be a block boundary: blocks end where they do in the whole text.
void ScanBlocksAt(AnalysisState& state, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                  ScanPath path = BestScanPath());
// The same with the words, and where each starts, going to `words`
// instead of the state's table; the word left in the buffer is the state's.
void ScanBlocksAt(AnalysisState& state, WorkerWords& words, std::span<const std::uint8_t> bytes,
                  std::uint64_t offset, ScanPath path = BestScanPath());

// Scan one block of 1..BlockSize bytes: words go to the word table, and
// sentence starts are counted.
void ScanBlock(AnalysisState& state, std::span<const std::uint8_t> block);

// The scanner's starting values, set once before the first block: a
// separator and a terminator as if just seen, no word yet, all counts 0.
void StartScan(AnalysisState& state);

// Store the word in progress at the end of the text.
void FinishScan(AnalysisState& state);

// Enter the word whose span starts in wordBuffer slots 1..wordPos-1.
void StoreWord(AnalysisState& state);
// `n` more bytes of the span of the word in the buffer, as far as the
// buffer keeps them.
void ExtendWordSpan(AnalysisState& state, const std::uint8_t* bytes, std::size_t n);
// That word's key: its span less separators and punctuation, A..Z lowered.
KeyWords BufferedWordKey(const AnalysisState& state);

constexpr std::uint8_t LowerCaseAscii(std::uint8_t b) {
  return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
}

}  // namespace quorvane
