#pragma once

#include <string>
#include <string_view>

#include "analysis/analysis_state.h"

namespace quorvane {

// How the characters of a JSON text are written: as UTF-8, or with every
// one outside ASCII as its \u escape, for a terminal whose character set
// is not UTF-8 (the value is the same).
enum class JsonCharacters { Utf8, Ascii };

// `bytes` as a JSON string: the text they are when they are well-formed
// UTF-8, every control escaped, so that a script finds the name it gave;
// any other bytes as the characters the
// transcript shows for them: each byte's code page 437 glyph, and those
// four, which the console writes as controls, as those controls.
std::string JsonString(std::string_view bytes, JsonCharacters characters = JsonCharacters::Utf8);

// Every figure of the reports as one JSON object on one line, then a line
// break: the summary's figures, the longest word and the chart's rows as
// the word ranking shows them (same order among equals), and the exact
// count of each letter A..Z and a..z. `textLike` is the intake's judgement.
std::string JsonReport(AnalysisState& state, bool textLike, JsonCharacters characters = JsonCharacters::Utf8);

}  // namespace quorvane
