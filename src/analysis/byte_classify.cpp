/*
 * Packs a state's class flags into one byte per value and tells which standard set, if either, the
 * state holds.
 */
#include "analysis/byte_classify.h"

namespace quorvane {

ClassTable BuildClassTable(const AnalysisState& state) {
  ClassTable table{};
  for (std::size_t b = 0; b < 256; ++b) {
    std::uint8_t c = 0;
    if (state.wordChars[b]) c |= ClassWord;
    if (state.separators[b] || state.punctuation[b]) c |= ClassBreaker;
    // This bit and the two below depend on the byte value alone, whatever classes the state holds.
    if (b == '!' || b == '.' || b == '?') c |= ClassTerminator;
    if (b >= 'A' && b <= 'Z') c |= ClassCapital;
    if (b == '.') c |= ClassDot;
    table[b] = c;
  }
  return table;
}

StandardClasses RecogniseClasses(const AnalysisState& state) {
  if (HoldsStandardClasses(state, false)) return StandardClasses::Plain;
  if (HoldsStandardClasses(state, true)) return StandardClasses::Extended;
  return StandardClasses::Other;
}

}  // namespace quorvane
