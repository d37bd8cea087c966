#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/analysis_state.h"
#include "analysis/input_file.h"
#include "driver/console/console.h"
#include "driver/console/exit_status.h"

namespace quorvane {

// Announce, open, check and read the named file, counting and scanning it
// block by block. Returns an exit status when the run ends here, nothing
// when the file was read and accepted.
std::optional<int> ReadInputFile(AnalysisState& state, Console& console, FileOpener& files);

// Count each byte of `bytes` into byteFreq.
void CountBytes(AnalysisState& state, std::span<const std::uint8_t> bytes);

// The analysis covers the bytes that were read: a file that changed while it
// was read is judged and shown by those, not by its size at the open.
void CoverBytesRead(AnalysisState& state, std::uint64_t bytesRead);

// letterCount and digitCount from byteFreq.
void TallyLettersAndDigits(AnalysisState& state);

}  // namespace quorvane
