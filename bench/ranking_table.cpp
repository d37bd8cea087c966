/*
 * Builds a synthetic word table by entering each generated key once per occurrence, then sets the
 * state's differentWords from the table's row count.
 */
#include "ranking_table.h"

#include <algorithm>
#include <string>

namespace quorvane::bench {

std::unique_ptr<AnalysisState> MakeRankingTable(std::uint64_t rows) {
  auto state = std::make_unique<AnalysisState>();
  WordTable& table = state->wordTable;
  for (std::uint64_t i = 0; i < rows; ++i) {
    std::string text;
    // The lowest digit comes first: 0 gives "a", 16 gives "ab".
    for (std::uint64_t v = i; text.empty() || v != 0; v /= 16) text += static_cast<char>('a' + v % 16);
    const std::size_t length = 1 + static_cast<std::size_t>((i * 7919) % WordTextLimit);
    // Only pads and never cuts, since a cut could make two rows alike; z is not a digit, so
    // padding cannot pass for one.
    if (text.size() < length) text.append(length - text.size(), 'z');
    const std::uint64_t rank = (i * 2654435761u) % rows;
    // With 1000000 rows, rank 0 gets 62500 entries, rank 9 gets 6250, and the long tail gets 1.
    const std::uint64_t count = std::max<std::uint64_t>(1, rows / (rank + 1) / 16);
    const WordKey key = WordKey::FromText(text);
    for (std::uint64_t c = 0; c < count; ++c) table.Enter(key);
  }
  state->differentWords = table.rows();
  return state;
}

}  // namespace quorvane::bench
