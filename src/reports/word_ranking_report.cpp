#include "reports/word_ranking_report.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "analysis/row_leaders.h"
#include "reports/index_sort.h"

namespace quorvane {
namespace {

void ShowLongestWord(const AnalysisState& state, Console& console, std::uint32_t row) {
  // No words, no longest word.
  if (row == 0) return;
  ConsoleWrite(console, "The longest word: ");
  ConsoleWrite(console, state.words().wordText(row));
  ConsoleWrite(console, " (");
  ConsoleWriteNumber(console, state.words().wordText(row).size());
  ConsoleWrite(console, " char)");
  ConsoleWriteLine(console);
}

void ShowChartRow(Console& console, std::string_view word, std::size_t widest, std::uint64_t count,
                  std::uint64_t topCount) {
  ConsoleWrite(console, PadLeft(word, widest));
  ConsoleWriteByte(console, ' ');
  ConsoleSetForeground(console, ColourYellow);
  // Percentage first, then the scaling, both truncated: the bars depend on it.
  const std::uint64_t q = (count * 100) / topCount;
  const std::uint64_t barLength = (q * (ChartSpan - widest)) / 100;
  for (std::uint64_t k = 0; k < barLength; ++k) ConsoleWriteByte(console, RankingBarByte);
  ConsoleSetForeground(console, ColourLightGrey);
  ConsoleWriteByte(console, ' ');
  ConsoleWriteNumber(console, count);
  ConsoleWriteLine(console);
}

}  // namespace

// Blanks count towards the 255 bytes: for width 300 and a text of 10 bytes, 255 blanks leave no
// room for the text.
std::string PadLeft(std::string_view text, std::size_t width) {
  std::string result;
  if (width > text.size()) result.assign(std::min(width - text.size(), ByteStringLimit), ' ');
  result.append(text.substr(0, ByteStringLimit - result.size()));
  return result;
}

namespace {

// The first `wanted` rows of a ranking, where its `largest` values alone
// decide them among `count`; none where a tie might, and the sort is to be
// run. Ties are left to the sort, as its order among them is the output.
std::optional<std::vector<std::uint32_t>> Leaders(const std::vector<RowValue>& largest, std::size_t count,
                                                  std::size_t wanted) {
  std::vector<std::uint64_t> values(largest.size());
  for (std::size_t m = 0; m < largest.size(); ++m) values[m] = largest[m].value;
  if (!LeadersWithoutTies(values, count, wanted)) return std::nullopt;
  std::vector<std::uint32_t> rows;
  for (std::size_t m = 0; m < std::min(wanted, largest.size()); ++m)
    rows.push_back(static_cast<std::uint32_t>(largest[m].row));
  return rows;
}

// The same from a table in parts, read in slot order on its threads,
// without an array of every row; none from a table of one thread, whose
// rows are read into one all the same.
std::optional<std::vector<std::uint32_t>> LeadersInParts(const WordRows& table, RowField field,
                                                         std::size_t wanted) {
  if (table.inParts() == nullptr || table.rows() == 0) return std::nullopt;
  return Leaders(LargestRows(*table.inParts(), field, wanted + 1), static_cast<std::size_t>(table.rows()),
                 wanted);
}

// The same of the values read, position m for row m + 1.
std::optional<std::vector<std::uint32_t>> LeadersRead(const std::vector<std::uint64_t>& values,
                                                      std::size_t rows, std::size_t wanted) {
  if (rows == 0) return std::nullopt;
  return Leaders(LargestOf({values.data(), rows}, wanted + 1), rows, wanted);
}

// Each row's length or count, position m for row m + 1.
std::vector<std::uint64_t> ReadValues(const WordRows& table, RowField field) {
  std::vector<std::uint64_t> values(static_cast<std::size_t>(table.rows()), 0);
  table.ReadRows(field == RowField::Length ? std::span(values) : std::span<std::uint64_t>(),
                 field == RowField::Count ? std::span(values) : std::span<std::uint64_t>());
  return values;
}

}  // namespace

std::uint32_t LongestWordRow(AnalysisState& state) {
  const WordRows table = state.words();
  if (const auto leaders = LeadersInParts(table, RowField::Length, 1)) return leaders->front();
  std::vector<std::uint64_t> lengths = ReadValues(table, RowField::Length);
  if (table.inParts() == nullptr) {
    if (const auto leaders = LeadersRead(lengths, lengths.size(), 1)) return leaders->front();
  }
  // Only the longest word is read of this ranking, and the lengths are the
  // sort's to work on.
  const Ranking ranking = RankDescending(std::move(lengths), 1);
  return ranking.size() == 0 ? 0 : ranking.row(0);
}

std::uint64_t WideRankingBytes(const AnalysisState& state) {
  // No count passes the words in all.
  if (state.totalWords <= 0xFFFFFFFF) return 0;
  return state.words().rows() * (WideRankingBytesPerRow - RankingBytesPerRow);
}

Ranking RankByCount(AnalysisState& state, std::size_t wanted) {
  return RankDescending(ReadValues(state.words(), RowField::Count), wanted);
}

std::vector<std::uint32_t> ChartRows(AnalysisState& state) {
  const WordRows table = state.words();
  if (auto leaders = LeadersInParts(table, RowField::Count, ChartRowLimit)) return std::move(*leaders);
  // Only the chart's rows are read of this ranking, and its counts are the
  // sort's to work on: no copy of them is held beside.
  std::vector<std::uint64_t> counts = ReadValues(table, RowField::Count);
  if (table.inParts() == nullptr) {
    if (auto leaders = LeadersRead(counts, counts.size(), ChartRowLimit)) return std::move(*leaders);
  }
  const Ranking ranking = RankDescending(std::move(counts), ChartRowLimit);
  std::vector<std::uint32_t> rows;
  for (std::size_t k = 0; k < std::min(ChartRowLimit, ranking.size()); ++k) rows.push_back(ranking.row(k));
  return rows;
}

void ShowWordRanking(AnalysisState& state, Console& console) {
  ShowLongestWord(state, console, LongestWordRow(state));
  const std::vector<std::uint32_t> chart = ChartRows(state);
  if (chart.empty()) return;
  const WordRows table = state.words();
  std::size_t widest = 0;
  for (std::uint32_t row : chart) widest = std::max(widest, table.wordText(row).size());
  const std::uint64_t topCount = table.wordCount(chart.front());
  for (std::uint32_t row : chart)
    ShowChartRow(console, table.wordText(row), widest, table.wordCount(row), topCount);
}

}  // namespace quorvane
