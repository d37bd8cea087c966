#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/console/console.h"
#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"
#include "driver/console/terminal_features.h"
#include "driver/console/terminal_interfaces.h"

namespace quorvane {

// A terminal driven with ANSI/xterm control sequences.
//
// The normal screen gets the stream of writes: glyphs in UTF-8, colour
// changes as SGR codes, and our own line breaks where the model wraps, so
// that every model row is one terminal row. Cells past the terminal's last
// column are not sent at all: a narrow terminal shows each row cut short,
// never folded and never with later cells piled into its last column. A
// page (everything after a Clear) goes on the alternate screen as the
// model's grid, drawn cell by cell with the changes since the last drawing,
// clipped to the terminal's size. The size is asked for again whenever the
// window says it may have changed. As no cell goes past the last column,
// the terminal's auto-wrap is left as it is: its deferred wrap in the last
// column ends at the line break or cursor move that follows.
class TerminalBackend final : public ConsoleBackend {
 public:
  // Sequences used by the backend, exposed for tests.
  static constexpr std::string_view EnterAlternate = "\x1b[?1049h";
  static constexpr std::string_view LeaveAlternate = "\x1b[?1049l";
  static constexpr std::string_view HideCursor = "\x1b[?25l";
  static constexpr std::string_view ShowCursor = "\x1b[?25h";
  static constexpr std::string_view ResetAttributes = "\x1b[0m";
  // Home and erase the screen.
  static constexpr std::string_view ClearScreen = "\x1b[H\x1b[2J";
  // Down one row, same column, scrolling at the bottom: ONLCR would turn a
  // plain line feed into a carriage return as well.
  static constexpr std::string_view Index = "\033D";

  // `hooks` may be null (no signals to guard against). `glyphs` are in the
  // terminal's character set.
  TerminalBackend(OutputSink& out, TerminalWindow& window, TerminalHooks* hooks, GlyphSet glyphs = {},
                  TerminalFeatures features = {});

  void Glyph(std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) override;
  void Control(std::uint8_t byte) override;
  void LineBreak() override;
  void Wrap() override;
  void Clearing(const Screen& screen) override;
  void Clear(const Screen& screen) override;
  void Flush(const Screen& screen) override;
  void AwaitKey(const Screen& screen) override;
  void Redraw(const Screen& screen) override;
  // A page is drawn whole again, clipped to the new size: a terminal made
  // smaller loses what no longer fits, and shows it blank when it grows back.
  void Resized(const Screen& screen) override;
  void Finish(const Screen& screen) override;
  void Abandon() noexcept override;
  // On the normal screen, where the text ends before the terminal's last
  // column (a terminal may wrap from there).
  void Progress(const Screen& screen, std::string_view text) override;

  // The bytes that put the terminal back from where the backend has taken it.
  std::string RestoreSequence() const;

 private:
  struct Sgr {
    std::uint8_t fg = DefaultColour;
    std::uint8_t bg = DefaultColour;
  };

  // Colours not known to the terminal: a code from them sets both.
  static constexpr Sgr UnknownSgr{254, 254};
  // The SGR code that takes the terminal from one pair of colours to another.
  static void AppendSgr(std::string& bytes, Sgr from, Sgr to);
  // What puts the terminal's screen, attributes and cursor back.
  static std::string ScreenBack(bool leaveAlternate, bool wipePage);
  // Nothing of the page is known to be on the terminal any more.
  void ForgetPage();

  void Emit(std::string_view bytes);
  void SetColours(std::uint8_t fg, std::uint8_t bg);
  // The terminal's size as last read, read again if it may have changed.
  TerminalSize Size();
  // The model's columns that the terminal shows.
  int Columns();
  void MoveToColumn(int column);
  void DrawPage(const Screen& screen, bool full);
  void RedrawNormalScreen();
  void MoveCursor(int column, int row);
  // Writes what is pending, after setting the terminal up again if a stop
  // has put it back in the meantime.
  void Send(const Screen* screen);
  void TakeOverAgain(const Screen* screen);
  // Keeps the restore bytes for this state and hands them to the hooks.
  void PublishRestore();
  // Writes at the end of a run on a failure, come what may.
  void WriteOnTheWayOut(std::string_view bytes) noexcept;

  OutputSink& out_;
  TerminalWindow& window_;
  TerminalSize size_;
  TerminalHooks* hooks_;
  GlyphSet glyphs_;
  TerminalFeatures features_;

  std::string pending_;
  std::string restore_;  // as last published
  Sgr sgr_;              // the terminal's colours as the bytes so far leave them
  Sgr pendingStart_;     // ... and as they were before the first byte in pending_
  std::uint64_t suspensions_ = 0;
  int normalColumn_ = 1;    // the normal screen's cursor column, as far as it matters
  int shownColumn_ = 1;     // ... and the terminal's, 0 when not known (after its last column)
  int sentColumn_ = 1;      // ... as the bytes handed to the output leave it
  bool page_ = false;       // a page is up
  bool alternate_ = false;  // the alternate screen was entered
  // A page was drawn over the normal screen (no alternate screen), which
  // is drawn again from this copy of it after the page.
  bool overdrawn_ = false;
  Screen normal_{};
  bool finished_ = false;

  // The model's cells under the progress text shown, if any.
  static constexpr std::size_t ProgressCapacity = 8;
  std::array<Cell, ProgressCapacity> underProgress_{};
  std::size_t progressLength_ = 0;

  // The page as last drawn; cells not known to be on the terminal are not valid.
  std::array<Cell, ScreenColumns * ScreenRows> drawn_{};
  std::array<bool, ScreenColumns * ScreenRows> valid_{};
  // The terminal's cursor, 0 when not known.
  int cursorColumn_ = 0;
  int cursorRow_ = 0;
};

// The SGR parameter that shows a PC colour, as foreground or background;
// DefaultColour gives the terminal's own colour (39, 49).
int SgrForeground(std::uint8_t colour);
int SgrBackground(std::uint8_t colour);

}  // namespace quorvane
