#include "reports/word_list.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "reports/word_ranking_report.h"

namespace quorvane {
namespace {

void AppendLine(std::string& line, std::uint64_t count, std::string_view word, const GlyphSet* glyphs) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  line.append(digits, end);
  line += '\t';
  if (glyphs == nullptr) {
    line += word;
  } else {
    for (const char byte : word) line += (*glyphs)[static_cast<std::uint8_t>(byte)];
  }
  line += '\n';
}

}  // namespace

void WriteWordList(AnalysisState& state, OutputSink& out, const GlyphSet* glyphs) {
  const std::vector<std::uint64_t> counts = RankByCount(state, SIZE_MAX);
  const WordTable& table = state.wordTable;
  const std::uint64_t rows = table.rows();
  std::string piece;
  piece.reserve(WordListPiece + 256);
  for (std::uint64_t j = 0; j < rows; ++j) {
    const std::uint32_t row = state.rankOrder[j];
    AppendLine(piece, counts[row - 1], table.wordText(row), glyphs);
    if (piece.size() >= WordListPiece) {
      out.Append(piece);
      out.Flush();
      piece.clear();
    }
  }
  out.Append(piece);
  out.Flush();
}

}  // namespace quorvane
