#pragma once

#include "analysis/analysis_state.h"
#include "driver/console/console.h"

namespace quorvane {

// The summary block: file name, size, letters, numbers, words, different
// words and sentences. Leaves the foreground at 7.
void ShowSummary(const AnalysisState& state, Console& console);

}  // namespace quorvane
