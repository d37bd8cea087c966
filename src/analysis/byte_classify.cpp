#include "analysis/byte_classify.h"

namespace quorvane {
namespace {

bool IsAsciiAlnum(std::size_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The classes the SSE2 classifier has built in.
bool MatchesStandard(const AnalysisState& state, bool extended) {
  for (std::size_t b = 0; b < 256; ++b) {
    const bool word = IsAsciiAlnum(b) || (extended && b >= 128 && b <= 254);
    const bool separator = b == 9 || b == 10 || b == 13 || b == 32;
    const bool punctuation = b >= 33 && b <= 127 && !IsAsciiAlnum(b);
    if (state.wordChars[b] != word || state.separators[b] != separator ||
        state.punctuation[b] != punctuation) {
      return false;
    }
  }
  return true;
}

}  // namespace

ClassTable BuildClassTable(const AnalysisState& state) {
  ClassTable table{};
  for (std::size_t b = 0; b < 256; ++b) {
    std::uint8_t c = 0;
    if (state.wordChars[b]) c |= ClassWord;
    if (state.separators[b] || state.punctuation[b]) c |= ClassBreaker;
    if (b == '!' || b == '.' || b == '?') c |= ClassTerminator;
    if (b >= 'A' && b <= 'Z') c |= ClassCapital;
    if (b == '.') c |= ClassDot;
    table[b] = c;
  }
  return table;
}

StandardClasses RecogniseClasses(const AnalysisState& state) {
  if (MatchesStandard(state, false)) return StandardClasses::Plain;
  if (MatchesStandard(state, true)) return StandardClasses::Extended;
  return StandardClasses::Other;
}

}  // namespace quorvane
