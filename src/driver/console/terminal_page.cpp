/*
 * Redraws a page by comparing each shown cell with a record of what was last sent, and sending
 * just the stale ones. Cells outside the area lose their valid mark, and the cursor finishes at
 * the shown position nearest the model's.
 */
#include "driver/console/terminal_page.h"

namespace quorvane {

bool PageRenderer::Stale(Position at, const Cell& cell) const {
  const std::size_t index = IndexOf(at);
  return !valid_[index] || drawn_[index] != cell;
}

void PageRenderer::DrawCell(Position at, const Cell& cell, ShownArea area, TerminalOutput& terminal) {
  // Within a row, PutGlyph has already advanced the cursor to the next cell, so neighbouring stale
  // cells need no move. After the last column it is {0, 0}, which forces one.
  if (terminal.cursor() != at) terminal.MoveTo(at);
  terminal.SetColours(cell.fg, cell.bg);
  terminal.PutGlyph(cell.byte, area.columns);
  drawn_[IndexOf(at)] = cell;
  valid_[IndexOf(at)] = true;
}

void PageRenderer::Draw(const Screen& screen, ShownArea area, TerminalOutput& terminal) {
  bool drawing = false;
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      const Position at{c, r};
      if (!area.Shows(at)) {
        // Off the terminal: drawn when it grows enough to show it.
        valid_[IndexOf(at)] = false;
        continue;
      }
      const Cell& cell = screen.At(c, r);
      if (!Stale(at, cell)) continue;
      if (!drawing) {
        terminal.Append(TerminalOutput::HideCursor);
        drawing = true;
      }
      DrawCell(at, cell, area, terminal);
    }
  }
  const Position cursor = area.Nearest({screen.column, screen.row});
  if (terminal.cursor() != cursor) terminal.MoveTo(cursor);
  if (drawing) terminal.Append(TerminalOutput::ShowCursor);
}

}  // namespace quorvane
