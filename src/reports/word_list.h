#pragma once

#include "analysis/analysis_state.h"
#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"

namespace quorvane {

// The output is handed on in pieces of about this size: a write for every
// line would take many times the ranking's time.
constexpr std::size_t WordListPiece = std::size_t{64} << 10;

// Every different word on a line of its own: its count, a tab, its bytes as
// the table holds them, a line break. In the order of the ranking by count
// that the chart shows the first rows of, ties as it orders them, so the
// first lines are the chart's rows. With `glyphs` (for a terminal), each
// byte of a word is written as its glyph there: a word's bytes could be
// controls.
void WriteWordList(AnalysisState& state, OutputSink& out, const GlyphSet* glyphs);

}  // namespace quorvane
