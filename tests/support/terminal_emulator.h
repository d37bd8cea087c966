#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// Enough of an xterm to replay what the backend writes: the sequences it
// may use and nothing else, so that any other byte fails the test.
class TerminalEmulator {
 public:
  // A colour is the SGR parameter that set it (39 and 49 for the
  // terminal's own), or an RGB one as Rgb gives it.
  struct Cell {
    char32_t glyph = U' ';
    int fg = 39;
    int bg = 49;
    bool bold = false;
  };
  static constexpr int Rgb(std::uint32_t value) { return static_cast<int>(0x1000000u | value); }

  // Without `deferredWrap`, a glyph written into the last column with
  // auto-wrap on moves the cursor to the next row at once, as on a terminal
  // without terminfo's xenl.
  TerminalEmulator(int columns, int rows, bool deferredWrap = true)
      : columns_(columns), rows_(rows), deferredWrap_(deferredWrap), main_(Blank()), alternate_(Blank()) {}

  void Feed(std::string_view bytes);
  // The window made smaller or larger, as a terminal does it: what no longer
  // fits is lost, new cells are blank, the cursor stays within.
  void Resize(int columns, int rows);

  const Cell& At(int column, int row) const {
    return Grid()[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
  }
  std::u32string RowText(int row) const;
  bool onAlternate() const { return onAlternate_; }
  bool autoWrap() const { return autoWrap_; }
  bool cursorVisible() const { return cursorVisible_; }
  int column() const { return column_; }
  int row() const { return row_; }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  bool bold() const { return bold_; }
  int bells() const { return bells_; }
  int scrolls() const { return scrolls_; }

 private:
  using Grid_ = std::vector<std::vector<Cell>>;
  Grid_ Blank() const {
    return Grid_(static_cast<std::size_t>(rows_), std::vector<Cell>(static_cast<std::size_t>(columns_)));
  }
  Grid_& Grid() { return onAlternate_ ? alternate_ : main_; }
  const Grid_& Grid() const { return onAlternate_ ? alternate_ : main_; }

  void LineFeed();
  void Print(char32_t glyph);
  void Sgr(const std::vector<int>& params);
  void Private(int mode, bool set);
  // Each takes the bytes from `i` on and gives the index after what it took.
  std::size_t Csi(std::string_view b, std::size_t i);
  std::size_t Step(std::string_view b, std::size_t i);

  int columns_;
  int rows_;
  bool deferredWrap_;
  Grid_ main_;
  Grid_ alternate_;
  bool onAlternate_ = false;
  bool autoWrap_ = true;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  int column_ = 1;
  int row_ = 1;
  int fg_ = 39;
  int bg_ = 49;
  bool bold_ = false;
  std::array<int, 5> saved_{1, 1, 39, 49, 0};
  int bells_ = 0;
  int scrolls_ = 0;
};

}  // namespace quorvane::testing
