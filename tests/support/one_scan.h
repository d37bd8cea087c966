#pragma once

// The state that one scan of a text in memory leaves, and what another
// state holds differently: the reference of every test that reads a text
// some other way (in segments, on threads, through the intake).

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "analysis/analysis_state.h"
#include "analysis/file_intake.h"
#include "analysis/text_scanner.h"
#include "support/scan_setup.h"

namespace quorvane::testing {

// ScanBlocks over the whole text, the bytes counted; FinishScan still to come.
inline void ScanOnce(AnalysisState& state, std::span<const std::uint8_t> text, bool extended = false) {
  PrepareForScan(state, extended);
  CountBytes(state, text);
  ScanBlocks(state, text);
}

// Each field, each row and the byte counts of `got` that differ from
// `want`; empty when they are the same.
inline std::string StateDifferences(const AnalysisState& want, const AnalysisState& got) {
  std::string out;
  const auto field = [&out](const char* name, std::uint64_t a, std::uint64_t b) {
    if (a != b) out += std::string(name) + ": " + std::to_string(a) + " != " + std::to_string(b) + "\n";
  };
  field("separatorSeen", want.separatorSeen, got.separatorSeen);
  field("terminatorSeen", want.terminatorSeen, got.terminatorSeen);
  field("wordPos", static_cast<std::uint64_t>(want.wordPos), static_cast<std::uint64_t>(got.wordPos));
  field("totalWords", want.totalWords, got.totalWords);
  field("sentences", want.sentences, got.sentences);
  field("differentWords", want.differentWords, got.differentWords);
  field("fileSize", want.fileSize, got.fileSize);
  field("letterCount", want.letterCount, got.letterCount);
  field("digitCount", want.digitCount, got.digitCount);
  field("textLikeSum", want.textLikeSum, got.textLikeSum);
  const WordRows wanted = want.words();
  const WordRows gotten = got.words();
  field("rows", wanted.rows(), gotten.rows());
  if (want.wordPos == got.wordPos && want.wordPos > 1 &&
      !std::equal(want.wordBuffer.begin() + 1, want.wordBuffer.begin() + want.wordPos,
                  got.wordBuffer.begin() + 1)) {
    out += "wordBuffer differs\n";
  }
  for (std::uint64_t r = 1; r <= std::min(wanted.rows(), gotten.rows()); ++r) {
    if (wanted.wordText(r) != gotten.wordText(r) || wanted.wordCount(r) != gotten.wordCount(r)) {
      out += "row " + std::to_string(r) + " differs\n";
      break;
    }
  }
  if (want.byteFreq != got.byteFreq) out += "byte counts differ\n";
  return out;
}

}  // namespace quorvane::testing
