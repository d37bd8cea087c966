#pragma once

#include <algorithm>

#include "driver/console/console.h"
#include "driver/console/terminal_features.h"
#include "driver/console/terminal_interfaces.h"

namespace quorvane {

// The part of the model's grid that a terminal shows: the top left
// `columns` by `rows` cells. Nothing is ever written outside it, so that no
// row folds onto the next and no page scrolls.
struct ShownArea {
  int columns = ScreenColumns;  // 1..80
  int rows = ScreenRows;        // 1..25

  bool Shows(Position cell) const { return cell.column <= columns && cell.row <= rows; }
  // The cell shown that is nearest to `cell`.
  Position Nearest(Position cell) const { return {std::min(cell.column, columns), std::min(cell.row, rows)}; }
};

// What a window larger than the model's grid has past it (right of column
// 80, below row 25), where a page shows blanks in the colours it was
// cleared in, so that it fills the whole window.
struct PageSurround {
  int columns = ScreenColumns;  // the window's columns that may be written
  int rows = ScreenRows;
  Cell blank;
  bool Any() const { return columns > ScreenColumns || rows > ScreenRows; }
  friend bool operator==(const PageSurround&, const PageSurround&) = default;
};

// What a terminal of `size` shows of the model: as much as fits, but its
// last column only where a write there leaves the cursor in it (see
// TerminalFeatures::deferredWrap). A size that is none (0 or less either
// way) is taken as 80x25.
ShownArea ShownAreaOf(TerminalSize size, TerminalFeatures features);

// What a terminal of `size` has past the model, by the same rules, for a
// page cleared to `blank`.
PageSurround PageSurroundOf(TerminalSize size, TerminalFeatures features, Cell blank);

}  // namespace quorvane
