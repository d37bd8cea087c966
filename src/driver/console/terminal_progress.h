#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "driver/console/console.h"
#include "driver/console/glyph_set.h"
#include "driver/console/shown_area.h"
#include "driver/console/terminal_output.h"

namespace quorvane {

// A progress text on the normal screen, right after the model's cursor and
// outside the model: it covers the model's cells, which it keeps, so that
// the next text, or the restore bytes, can put them back. Each text ends
// with as many backspaces, so that the terminal's cursor stays before it.
class ProgressOverlay {
 public:
  // The most cells a text covers.
  static constexpr std::size_t Capacity = 8;
  // The longest bytes AppendErase writes: a code for each cell's colours
  // from unknown ones, its glyph and a backspace.
  static constexpr std::size_t LongestErase = Capacity * (LongestSgrCode + GlyphSet::LongestGlyph + 1);

  // Shows `text` in place of the text shown so far (an empty one erases
  // it): the new text only where it fits before the last column of `area`
  // and the terminal's cursor is at the model's, and the model's cells
  // where the old text was longer, as far as `area` still has them.
  // Whether anything was written.
  bool Show(const Screen& screen, std::string_view text, ShownArea area, TerminalOutput& terminal);
  // What puts the model's cells back over the text shown, the terminal's
  // colours being unknown; the cursor ends before them.
  void AppendErase(std::string& bytes, const TerminalOutput& terminal) const;

 private:
  std::array<Cell, Capacity> under_{};
  std::size_t length_ = 0;
};

}  // namespace quorvane
