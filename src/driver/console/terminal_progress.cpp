#include "driver/console/terminal_progress.h"

#include <algorithm>

namespace quorvane {

bool ProgressOverlay::Show(const Screen& screen, std::string_view text, ShownArea area,
                           TerminalOutput& terminal) {
  const int column = screen.column;
  const bool fits = text.size() <= Capacity && terminal.cursor().column == column &&
                    column + static_cast<int>(text.size()) <= area.columns;
  const std::size_t length = fits ? text.size() : 0;
  // The new text over the old one, and the model's cells where the old one
  // was longer, as far as a terminal made narrower meanwhile still has them.
  const auto room = static_cast<std::size_t>(std::max(area.columns - column, 0));
  const std::size_t cover = std::min(std::max(length, length_), room);
  if (cover == 0) return false;
  for (std::size_t i = 0; i < cover; ++i) {
    const Cell& cell = screen.At(column + static_cast<int>(i), screen.row);
    if (i < length) {
      under_[i] = cell;
      terminal.SetColours(screen.fg, screen.bg);
      terminal.Append(text.substr(i, 1));
    } else {
      terminal.SetColours(cell.fg, cell.bg);
      terminal.Append(terminal.glyphs()[cell.byte]);
    }
  }
  terminal.Append(std::string(cover, '\b'));
  length_ = length;
  return true;
}

void ProgressOverlay::AppendErase(std::string& bytes, const TerminalOutput& terminal) const {
  for (std::size_t i = 0; i < length_; ++i) {
    const Cell& cell = under_[i];
    terminal.AppendFromUnknown(bytes, cell.fg, cell.bg);
    bytes += terminal.glyphs()[cell.byte];
  }
  bytes.append(length_, '\b');
}

}  // namespace quorvane
