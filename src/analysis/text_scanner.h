#pragma once

#include <cstdint>
#include <span>

#include "analysis/analysis_state.h"

namespace quorvane {

// Scan consecutive blocks of the text: `bytes` starts at a block boundary
// and a block ends every BlockSize bytes (the last may be shorter). The
// result equals one ScanBlock per block.
void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes);

// Scan one block of 1..BlockSize bytes: words go to the word table, and
// sentence starts are counted.
void ScanBlock(AnalysisState& state, std::span<const std::uint8_t> block);

// Store the word in progress at the end of the text.
void FinishScan(AnalysisState& state);

// Enter the word whose span starts in wordBuffer slots 1..wordPos-1.
void StoreWord(AnalysisState& state);

constexpr std::uint8_t LowerCaseAscii(std::uint8_t b) {
  return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
}

}  // namespace quorvane
