/*
 * Brings the terminal's page in line with the model by comparing each visible cell with a record
 * of what was last sent. Draw walks the grid, DrawCell sends a stale cell and records it, and the
 * surround follows only when it has changed. The cursor is placed last, because the drawing moves
 * it.
 */
#include "driver/console/terminal_page.h"

namespace quorvane {

bool PageRenderer::Stale(Position at, const Cell& cell) const {
  const std::size_t index = IndexOf(at);
  return !valid_[index] || drawn_[index] != cell;
}

void PageRenderer::DrawCell(Position at, const Cell& cell, ShownArea area, TerminalOutput& terminal) {
  // Neighbouring cells in a row need no move, as the glyph before has advanced the cursor; after a
  // skipped cell or the last column the positions differ.
  if (terminal.cursor() != at) terminal.MoveTo(at);
  terminal.SetColours(cell.fg, cell.bg);
  terminal.PutGlyph(cell.byte, area.columns);
  drawn_[IndexOf(at)] = cell;
  valid_[IndexOf(at)] = true;
}

void PageRenderer::DrawSurround(const PageSurround& surround, TerminalOutput& terminal) {
  for (int r = 1; r <= surround.rows; ++r) {
    // Beside the page only the columns to its right are blanked; rows below it are blanked from
    // column 1.
    const int first = r <= ScreenRows ? ScreenColumns + 1 : 1;
    if (first > surround.columns) continue;
    terminal.MoveTo({first, r});
    terminal.SetColours(surround.blank.fg, surround.blank.bg);
    for (int c = first; c <= surround.columns; ++c) terminal.PutGlyph(' ', surround.columns);
  }
}

void PageRenderer::Draw(const Screen& screen, ShownArea area, TerminalOutput& terminal,
                        const PageSurround& surround) {
  terminal.KeepCursorHidden();
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      const Position at{c, r};
      if (!area.Shows(at)) {
        // Off the terminal: drawn when it grows enough to show it.
        valid_[IndexOf(at)] = false;
        continue;
      }
      const Cell& cell = screen.At(c, r);
      if (Stale(at, cell)) DrawCell(at, cell, area, terminal);
    }
  }
  if (!surroundValid_ || surround != surround_) {
    if (surround.Any()) DrawSurround(surround, terminal);
    surround_ = surround;
    surroundValid_ = true;
  }
  const Position cursor = area.Nearest({screen.column, screen.row});
  if (terminal.cursor() != cursor) terminal.MoveTo(cursor);
}

}  // namespace quorvane
