/*
 * Limits the model's grid to the terminal's size.
 */
#include "driver/console/shown_area.h"

namespace quorvane {

ShownArea ShownAreaOf(TerminalSize size, TerminalFeatures features) {
  if (size.columns <= 0 || size.rows <= 0) size = TerminalSize{};
  // Without deferred wrap, 80 gives 79; 1 gives 0, which the clamp raises to 1.
  const int columns = size.columns - (features.deferredWrap ? 0 : 1);
  return {std::clamp(columns, 1, ScreenColumns), std::min(size.rows, ScreenRows)};
}

}  // namespace quorvane
