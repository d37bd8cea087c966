#pragma once

#include <array>

#include "driver/console/console.h"
#include "driver/console/shown_area.h"
#include "driver/console/terminal_output.h"

namespace quorvane {

// A page on the terminal: the model's grid drawn cell by cell within what
// the terminal shows, each drawing sending only the cells that are not on
// the terminal as the model holds them, so that a page redrawn after a
// small change does not flicker. Every cell is written, cleared ones too,
// so that each shows its colours on any terminal; so are the blanks of a
// larger window's surround. The cursor stays hidden: a page has no text
// being typed, and a terminal's block cursor would stand on its corner.
class PageRenderer {
 public:
  // Nothing of the page is known to be on the terminal any more: the next
  // drawing sends every cell shown, and the surround.
  void Forget() {
    valid_.fill(false);
    surroundValid_ = false;
  }
  // Draws `screen` within `area`, and `surround` unless it is on the
  // terminal already, with the cursor hidden, and leaves the terminal's
  // cursor at the model's, or as near as the area allows.
  void Draw(const Screen& screen, ShownArea area, TerminalOutput& terminal,
            const PageSurround& surround = {});

 private:
  static constexpr std::size_t Cells = ScreenColumns * ScreenRows;
  static std::size_t IndexOf(Position cell) {
    return static_cast<std::size_t>((cell.row - 1) * ScreenColumns + (cell.column - 1));
  }
  // Whether the cell is not yet on the terminal as `cell` holds it.
  bool Stale(Position at, const Cell& cell) const;
  void DrawCell(Position at, const Cell& cell, ShownArea area, TerminalOutput& terminal);
  static void DrawSurround(const PageSurround& surround, TerminalOutput& terminal);

  // The page as last drawn; cells not known to be on the terminal are not valid.
  std::array<Cell, Cells> drawn_{};
  std::array<bool, Cells> valid_{};
  PageSurround surround_;
  bool surroundValid_ = false;
};

}  // namespace quorvane
