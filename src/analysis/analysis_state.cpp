#include "analysis/analysis_state.h"

namespace quorvane {

void FillCharacterClasses(AnalysisState& state, bool extended) {
  state.wordChars.fill(false);
  state.separators.fill(false);
  state.punctuation.fill(false);
  for (int b : {9, 10, 13, 32}) state.separators[static_cast<std::size_t>(b)] = true;
  for (std::size_t b = '0'; b <= '9'; ++b) state.wordChars[b] = true;
  for (std::size_t b = 'A'; b <= 'Z'; ++b) state.wordChars[b] = true;
  for (std::size_t b = 'a'; b <= 'z'; ++b) state.wordChars[b] = true;
  if (extended) {
    for (std::size_t b = 128; b <= 254; ++b) state.wordChars[b] = true;
  }
  for (std::size_t b = 33; b <= 127; ++b) {
    if (state.wordChars[b]) continue;
    state.punctuation[b] = true;
  }
}

}  // namespace quorvane
