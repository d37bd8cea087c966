/*
 * Plays the bytes sent to a terminal onto a grid of cells and turns a sequence it does not know
 * into a test failure. Feed walks the bytes; Step acts on control bytes, decodes glyphs for Print
 * and passes CSI sequences to Csi, which leaves colours to Sgr and modes to Private. Columns and
 * rows count from 1, and wrapPending_ carries an owed line wrap over to the next glyph.
 */
#include "support/terminal_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::testing {

// Nothing of a cut sequence is kept for the next call, so each call must end where a sequence
// ends.
void TerminalEmulator::Feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) i = Step(bytes, i);
}

void TerminalEmulator::Resize(int columns, int rows) {
  // Both screens change size, so that a return from the alternate one finds a grid that fits.
  // Cells are lost or added at the right and at the bottom.
  for (Grid_* g : {&main_, &alternate_}) {
    g->resize(static_cast<std::size_t>(rows), std::vector<Cell>(static_cast<std::size_t>(columns)));
    for (auto& row : *g) row.resize(static_cast<std::size_t>(columns));
  }
  columns_ = columns;
  rows_ = rows;
  column_ = std::min(column_, columns);
  row_ = std::min(row_, rows);
  wrapPending_ = false;
}

std::u32string TerminalEmulator::RowText(int row) const {
  std::u32string text;
  for (int c = 1; c <= columns_; ++c) text.push_back(At(c, row).glyph);
  return text;
}

void TerminalEmulator::LineFeed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  // On the bottom row the cursor stays and the top row drops out; the new row takes the current
  // background.
  Grid_& g = Grid();
  g.erase(g.begin());
  g.emplace_back(static_cast<std::size_t>(columns_), Cell{U' ', fg_, bg_, false});
  ++scrolls_;
}

// With 80 columns and deferred wrap, glyph 80 leaves the cursor at column 80, and glyph 81 first
// moves to the next row; so a full bottom row scrolls only when more text comes. Without
// auto-wrap, later glyphs overwrite column 80.
void TerminalEmulator::Print(char32_t glyph) {
  if (wrapPending_) {
    column_ = 1;
    LineFeed();
    wrapPending_ = false;
  }
  Grid()[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = {glyph, fg_, bg_,
                                                                                       bold_};
  if (column_ < columns_) {
    ++column_;
  } else if (autoWrap_ && deferredWrap_) {
    wrapPending_ = true;
  } else if (autoWrap_) {
    column_ = 1;
    LineFeed();
  }
}

void TerminalEmulator::Sgr(const std::vector<int>& params) {
  for (std::size_t k = 0; k < params.size(); ++k) {
    const int p = params[k];
    if (p == 0) {
      fg_ = 39;
      bg_ = 49;
      bold_ = false;
    } else if (p == 1 || p == 22) {
      bold_ = p == 1;
    } else if ((p == 38 || p == 48) && k + 4 < params.size() && params[k + 1] == 2) {
      const auto part = [&](std::size_t at) {
        EXPECT_LE(params[at], 255) << "an RGB part";
        return static_cast<std::uint32_t>(params[at]);
      };
      const int rgb = Rgb(part(k + 2) << 16 | part(k + 3) << 8 | part(k + 4));
      (p == 38 ? fg_ : bg_) = rgb;
      // Skips the four values just used; otherwise the 0 in 38;2;0;128;255 would be taken as a
      // reset.
      k += 4;
    } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) {
      fg_ = p;
    } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107) || p == 49) {
      bg_ = p;
    } else {
      ADD_FAILURE() << "SGR " << p;
    }
  }
}

void TerminalEmulator::Private(int mode, bool set) {
  if (mode == 7) {
    autoWrap_ = set;
  } else if (mode == 25) {
    cursorVisible_ = set;
  } else if (mode == 1049) {
    // A second set while on the alternate screen is ignored, or it would replace the main screen's
    // saved cursor and colours.
    if (set && !onAlternate_) {
      saved_ = {column_, row_, fg_, bg_, bold_ ? 1 : 0};
      onAlternate_ = true;
      alternate_ = Blank();
    } else if (!set && onAlternate_) {
      onAlternate_ = false;
      column_ = saved_[0];
      row_ = saved_[1];
      fg_ = saved_[2];
      bg_ = saved_[3];
      bold_ = saved_[4] != 0;
    }
  } else {
    ADD_FAILURE() << "private mode " << mode;
  }
  wrapPending_ = false;
}

std::size_t TerminalEmulator::Csi(std::string_view b, std::size_t i) {
  bool isPrivate = false;
  if (i < b.size() && b[i] == '?') {
    isPrivate = true;
    ++i;
  }
  // One 0 to begin with, so params[0] exists even without digits; "5;" gives 5 and 0.
  std::vector<int> params{0};
  bool any = false;
  for (; i < b.size(); ++i) {
    const char c = b[i];
    if (c >= '0' && c <= '9') {
      params.back() = params.back() * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      params.push_back(0);
    } else {
      break;
    }
  }
  if (i >= b.size()) {
    ADD_FAILURE() << "CSI cut short";
    return i;
  }
  const char final = b[i];
  if (isPrivate && (final == 'h' || final == 'l')) {
    Private(params[0], final == 'h');
  } else if (!isPrivate && final == 'm') {
    Sgr(any || params.size() > 1 ? params : std::vector<int>{0});
  } else if (!isPrivate && final == 'J' && params[0] == 2) {
    for (auto& line : Grid()) std::fill(line.begin(), line.end(), Cell{U' ', fg_, bg_, false});
  } else if (!isPrivate && final == 'G') {
    column_ = std::clamp(params[0] == 0 ? 1 : params[0], 1, columns_);
    wrapPending_ = false;
  } else if (!isPrivate && final == 'H') {
    // A missing column becomes 0 and then 1, so "5H" goes to row 5, column 1.
    params.resize(2, 0);
    row_ = std::clamp(params[0] == 0 ? 1 : params[0], 1, rows_);
    column_ = std::clamp(params[1] == 0 ? 1 : params[1], 1, columns_);
    wrapPending_ = false;
  } else {
    ADD_FAILURE() << "CSI final " << final;
  }
  return i + 1;
}

std::size_t TerminalEmulator::Step(std::string_view b, std::size_t i) {
  const auto c = static_cast<unsigned char>(b[i]);
  if (c == 0x1b) {
    if (i + 1 < b.size() && b[i + 1] == '[') return Csi(b, i + 2);
    if (i + 1 < b.size() && b[i + 1] == 'D') {
      LineFeed();
      wrapPending_ = false;
      return i + 2;
    }
    ADD_FAILURE() << "ESC " << (i + 1 < b.size() ? b[i + 1] : '?');
    // Passes over the ESC alone, so that Feed moves on after the failure.
    return i + 1;
  }
  switch (c) {
    case '\r':
      column_ = 1;
      wrapPending_ = false;
      return i + 1;
    case '\n':
      LineFeed();
      wrapPending_ = false;
      return i + 1;
    case '\b':
      if (column_ > 1) --column_;
      wrapPending_ = false;
      return i + 1;
    case '\a':
      ++bells_;
      return i + 1;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    ADD_FAILURE() << "control byte " << int{c};
    return i + 1;
  }
  // UTF-8, as the glyph table writes it.
  int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // The lead byte gives its low bits and each further byte six more: E2 94 80 goes 0x2, 0x94,
  // 0x2500.
  char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (int k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]) & 0x3Fu);
  if (cp >= 0x80 && cp < 0xA0) ADD_FAILURE() << "C1 control " << static_cast<unsigned>(cp);
  Print(cp);
  return i + static_cast<std::size_t>(length);
}

}  // namespace quorvane::testing
