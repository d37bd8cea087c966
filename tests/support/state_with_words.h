#pragma once

// A state whose word table holds given words, for the tests of what the
// reports make of the rows.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"

namespace quorvane::testing {

struct Word {
  std::string text;
  std::uint64_t count;
};

// A state whose word table holds `words` as rows 1, 2, ... in that order.
inline AnalysisState StateWith(const std::vector<Word>& words) {
  AnalysisState state;
  for (const Word& w : words) {
    for (std::uint64_t k = 0; k < w.count; ++k) state.wordTable.Enter(WordKey::FromText(w.text));
  }
  state.differentWords = state.wordTable.rows();
  return state;
}

}  // namespace quorvane::testing
