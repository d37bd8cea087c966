#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/console/console.h"
#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"
#include "driver/console/shown_area.h"
#include "driver/console/terminal_features.h"
#include "driver/console/terminal_interfaces.h"
#include "driver/console/terminal_output.h"
#include "driver/console/terminal_page.h"
#include "driver/console/terminal_progress.h"

namespace quorvane {

// A terminal driven with ANSI/xterm control sequences.
//
// The normal screen gets the stream of writes: glyphs in UTF-8, colour
// changes as SGR codes, and our own line breaks where the model wraps, so
// that every model row is one terminal row. Cells past the terminal's last
// column are not sent at all: a narrow terminal shows each row cut short,
// never folded and never with later cells piled into its last column. A
// page (everything after a Clear) goes on the alternate screen as the
// model's grid (PageRenderer). The size is asked for again whenever the
// window says it may have changed, and what is sent is clipped to it
// (ShownArea). As no cell goes past the last column, the terminal's
// auto-wrap is left as it is: its deferred wrap in the last column ends at
// the line break or cursor move that follows.
//
// Of cursors the backend keeps only the one the terminal shows
// (TerminalOutput); where the model's cursor is, each glyph and control
// says. Here the stream or the page is chosen, the terminal is set up
// again after a stop, and the restore bytes are published to the hooks.
class TerminalBackend final : public ConsoleBackend {
 public:
  // The longest restore bytes: a progress text of the most cells over the
  // normal screen, where alone it shows, or else a page's.
  static constexpr std::size_t LongestRestore =
      std::max(ProgressOverlay::LongestErase + TerminalOutput::ResetAttributes.size() +
                   TerminalOutput::ShowCursor.size(),
               TerminalOutput::LeaveAlternate.size() + TerminalOutput::ResetAttributes.size() +
                   TerminalOutput::ClearScreen.size() + TerminalOutput::ShowCursor.size());
  static_assert(LongestRestore <= TerminalHooks::RestoreCapacity,
                "the hooks would cut the restore bytes short");

  // `hooks` may be null (no signals to guard against). `glyphs` are in the
  // terminal's character set.
  TerminalBackend(OutputSink& sink, TerminalWindow& window, TerminalHooks* hooks, const GlyphSet& glyphs = {},
                  TerminalFeatures features = {}, ColourMode colours = ColourMode::Palette);
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Glyph(Position at, std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) override;
  void Control(Position at, std::uint8_t byte) override;
  void LineBreak() override;
  void Wrap() override;
  void Clearing(const Screen& screen) override;
  void Clear(const Screen& screen) override;
  void Flush(const Screen& screen) override;
  void AwaitKey(const Screen& screen) override;
  // A page is drawn whole again; on the normal screen the row of the
  // cursor is written again up to it, over whatever a shell wrote there
  // meanwhile, so that a question shows again before its key is read.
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
  // What puts the terminal's screen, attributes and cursor back.
  std::string ScreenBack(bool leaveAlternate, bool wipePage) const;

  // The terminal's size as last read, read again if it may have changed.
  TerminalSize Size();
  // The part of the model the terminal shows now.
  ShownArea Area() { return ShownAreaOf(Size(), features_); }
  // What the terminal has past the model's grid, for the page now up.
  PageSurround Surround() { return PageSurroundOf(Size(), features_, pageBlank_); }
  // Whether the normal screen, as the model leaves it, ends in a line of
  // text, which what comes after it must not be glued to.
  bool EndsMidLine(const Screen& screen) const;
  // Nothing of the page is known to be on the terminal any more.
  void ForgetPage();
  void DrawPage(const Screen& screen);
  void DrawPageWhole(const Screen& screen);
  void RedrawCursorRow(const Screen& screen);
  // Writes what is pending, after setting the terminal up again if a stop
  // has put it back in the meantime.
  void Send(const Screen& screen);
  void TakeOverAgain(const Screen& screen);
  // Keeps the restore bytes for this state and hands them to the hooks.
  void PublishRestore();
  // Writes at the end of a run on a failure, come what may.
  void WriteOnTheWayOut(std::string_view bytes) noexcept;

  OutputSink& sink_;
  TerminalWindow& window_;
  TerminalSize size_;
  TerminalHooks* hooks_;
  TerminalFeatures features_;

  // The bytes not yet handed to the sink, and the terminal's colours and
  // cursor once it has them.
  TerminalOutput terminal_;
  PageRenderer page_;
  // A cell as the page was last cleared.
  Cell pageBlank_;
  ProgressOverlay progress_;
  std::string restore_;  // as last published
  std::uint64_t suspensions_ = 0;
  bool paging_ = false;     // a page is up
  bool alternate_ = false;  // the alternate screen was entered
  // A page was drawn over the normal screen (no alternate screen), which
  // is drawn again from this copy of it after the page.
  bool overdrawn_ = false;
  Screen normal_{};
  // The normal screen ended in a line of text when the page began ...
  bool midLineUnderPage_ = false;
  // ... and as the bytes handed to the sink leave it.
  bool sentMidLine_ = false;
  bool finished_ = false;
};

}  // namespace quorvane
