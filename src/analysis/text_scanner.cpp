#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

void WordPass(AnalysisState& s, std::span<const std::uint8_t> block) {
  for (std::uint8_t b : block) {
    if (s.separators[b] || s.punctuation[b]) s.separatorSeen = true;
    if (s.wordChars[b] && s.separatorSeen) {
      ++s.totalWords;
      ++s.differentWords;
      s.separatorSeen = false;
      if (s.wordPos != 0) StoreWord(s);
      s.wordPos = 1;
    }
    s.wordBuffer[static_cast<std::size_t>(s.wordPos)] = b;
    if (s.wordPos != 0 && s.wordPos != 30) ++s.wordPos;
  }
}

void SentencePass(AnalysisState& s, std::span<const std::uint8_t> block) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint8_t b = block[i];
    if (b == '!' || b == '.' || b == '?') s.terminatorSeen = true;
    if (b >= 'A' && b <= 'Z' && s.terminatorSeen) {
      const bool dotFollows = i + 1 < block.size() && block[i + 1] == '.';
      if (!dotFollows) {
        ++s.sentences;
        s.terminatorSeen = false;
      }
    }
  }
}

}  // namespace

void ScanBlock(AnalysisState& state, std::span<const std::uint8_t> block) {
  WordPass(state, block);
  SentencePass(state, block);
}

void ScanBlocks(AnalysisState& state, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() < BlockSize ? bytes.size() : BlockSize;
    ScanBlock(state, bytes.first(n));
    bytes = bytes.subspan(n);
  }
}

void FinishScan(AnalysisState& state) {
  if (state.wordPos == 0) return;
  ++state.differentWords;
  StoreWord(state);
  --state.differentWords;
}

void StoreWord(AnalysisState& state) {
  std::array<char, WordTextLimit> text{};
  std::size_t length = 0;
  for (int j = 1; j < state.wordPos; ++j) {
    const std::uint8_t b = state.wordBuffer[static_cast<std::size_t>(j)];
    if (state.separators[b] || state.punctuation[b]) continue;
    text[length++] = static_cast<char>(LowerCaseAscii(b));
  }
  // A known word withdraws the tentative count its start added.
  if (!state.wordTable.Enter(WordKey::FromText({text.data(), length}))) --state.differentWords;
}

}  // namespace quorvane
