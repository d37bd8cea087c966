#include "reports/word_list.h"

#include <algorithm>
#include <array>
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

// Rows are looked up a batch at a time before any is written: each row's
// text is a miss in memory, and misses that wait on nothing overlap, where
// a line written between them made each wait for the last (1 million rows:
// 85 ms, against 12 ms for the lookups alone).
constexpr std::size_t LookupBatch = 256;

struct Row {
  std::string_view word;
  std::uint64_t count;
};

}  // namespace

void WriteWordList(AnalysisState& state, OutputSink& out, const GlyphSet* glyphs) {
  const Ranking ranking = RankByCount(state, SIZE_MAX);
  const WordRows table = state.words();
  const std::uint64_t rows = ranking.size();
  std::string piece;
  piece.reserve(WordListPiece + 256);
  std::array<Row, LookupBatch> batch;
  for (std::uint64_t first = 0; first < rows; first += LookupBatch) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(LookupBatch, rows - first));
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t at = static_cast<std::size_t>(first + k);
      batch[k] = {table.wordText(ranking.row(at)), ranking.value(at)};
    }
    for (std::size_t k = 0; k < n; ++k) AppendLine(piece, batch[k].count, batch[k].word, glyphs);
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
