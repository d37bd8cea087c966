#include "driver/console/shown_area.h"

namespace quorvane {

namespace {

// The size, a size that is none taken as 80x25, and its columns that may be written.
TerminalSize Writable(TerminalSize size, TerminalFeatures features) {
  if (size.columns <= 0 || size.rows <= 0) size = TerminalSize{};
  return {size.columns - (features.deferredWrap ? 0 : 1), size.rows};
}

}  // namespace

ShownArea ShownAreaOf(TerminalSize size, TerminalFeatures features) {
  const TerminalSize writable = Writable(size, features);
  return {std::clamp(writable.columns, 1, ScreenColumns), std::min(writable.rows, ScreenRows)};
}

PageSurround PageSurroundOf(TerminalSize size, TerminalFeatures features, Cell blank) {
  const TerminalSize writable = Writable(size, features);
  return {writable.columns, writable.rows, blank};
}

}  // namespace quorvane
