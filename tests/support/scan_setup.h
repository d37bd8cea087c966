#pragma once

#include "analysis/analysis_state.h"
#include "analysis/text_scanner.h"

namespace quorvane::testing {

// A state as the entry leaves it for the intake, with the scanner started:
// the standard classes, the "-e" flag, the scanner's starting values.
inline void PrepareForScan(AnalysisState& state, bool extended) {
  FillCharacterClasses(state, extended);
  state.extendedCharset = extended;
  StartScan(state);
}

}  // namespace quorvane::testing
