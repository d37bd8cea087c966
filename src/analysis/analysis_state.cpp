/*
 * Writes the standard character classes into a state's three flag tables and compares a state
 * against them. Both loops ask StandardClassOf, so a state just filled passes the check with the
 * same `extended` flag.
 */
#include "analysis/analysis_state.h"

namespace quorvane {

void FillCharacterClasses(AnalysisState& state, bool extended) {
  for (std::size_t b = 0; b < 256; ++b) {
    const CharClass c = StandardClassOf(b, extended);
    state.wordChars[b] = c == CharClass::Word;
    state.separators[b] = c == CharClass::Separator;
    state.punctuation[b] = c == CharClass::Punctuation;
  }
}

bool HoldsStandardClasses(const AnalysisState& state, bool extended) {
  for (std::size_t b = 0; b < 256; ++b) {
    const CharClass c = StandardClassOf(b, extended);
    if (state.wordChars[b] != (c == CharClass::Word) || state.separators[b] != (c == CharClass::Separator) ||
        state.punctuation[b] != (c == CharClass::Punctuation)) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane
