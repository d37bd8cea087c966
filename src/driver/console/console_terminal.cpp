#include "driver/console/console_terminal.h"

#include <utility>

#include "driver/console/control_bytes.h"
#include "driver/console/io_failure.h"
#include "driver/console/write_all.h"

namespace quorvane {
namespace {

// Stops wait while the backend writes (see TerminalHooks::HoldStops).
class StopHold {
 public:
  explicit StopHold(TerminalHooks* hooks) : hooks_(hooks) {
    if (hooks_ != nullptr) hooks_->HoldStops(true);
  }
  ~StopHold() {
    if (hooks_ != nullptr) hooks_->HoldStops(false);
  }
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
  TerminalHooks* hooks_;
};

}  // namespace

TerminalBackend::TerminalBackend(OutputSink& sink, TerminalWindow& window, TerminalHooks* hooks,
                                 const GlyphSet& glyphs, TerminalFeatures features, ColourMode colours)
    : sink_(sink), window_(window), hooks_(hooks), features_(features), terminal_(glyphs, colours) {
  size_ = window_.Read();
  if (hooks_ != nullptr) suspensions_ = hooks_->Suspensions();
  PublishRestore();
}

std::string TerminalBackend::ScreenBack(bool leaveAlternate, bool wipePage) const {
  std::string bytes;
  // Leaving the alternate screen brings back the attributes saved on
  // entering it, so the reset comes after.
  if (leaveAlternate) bytes += TerminalOutput::LeaveAlternate;
  // Without colour no attribute was ever changed.
  if (terminal_.mode() != ColourMode::None) bytes += TerminalOutput::ResetAttributes;
  if (wipePage) bytes += TerminalOutput::ClearScreen;
  bytes += TerminalOutput::ShowCursor;
  return bytes;
}

std::string TerminalBackend::RestoreSequence() const {
  if (finished_) return {};
  std::string bytes;
  // A progress text goes first, while the cursor is still before it.
  progress_.AppendErase(bytes, terminal_);
  // Without an alternate screen the page is wiped, at least: the reports
  // under it cannot be drawn again from here.
  return bytes + ScreenBack(alternate_, overdrawn_ && paging_);
}

void TerminalBackend::PublishRestore() {
  restore_ = RestoreSequence();
  if (hooks_ != nullptr) hooks_->RestoreChanged(restore_);
}

TerminalSize TerminalBackend::Size() {
  if (window_.Changed()) size_ = window_.Read();
  return size_;
}

bool TerminalBackend::EndsMidLine(const Screen& screen) const {
  return paging_ ? midLineUnderPage_ : screen.column != 1;
}

void TerminalBackend::Glyph(Position at, std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) {
  if (paging_) return;
  const int lastColumn = Area().columns;
  if (at.column > lastColumn) return;
  if (terminal_.cursor().column != at.column) terminal_.MoveToColumn(at.column);
  terminal_.SetColours(fg, bg);
  terminal_.PutGlyph(byte, lastColumn);
}

void TerminalBackend::Control(Position at, std::uint8_t byte) {
  if (paging_) return;
  switch (byte) {
    case ControlByte::CarriageReturn:
      terminal_.CarriageReturn();
      break;
    case ControlByte::LineFeed:
      terminal_.Append(TerminalOutput::Index);
      break;
    case ControlByte::Backspace:
      // Back from a cut cell the terminal's cursor is not where the model's
      // was: the next glyph that shows puts it there.
      if (at.column > 1 && terminal_.cursor().column == at.column) terminal_.Backspace();
      break;
    case ControlByte::Bell:
      terminal_.Append("\a");
      break;
    default:
      break;
  }
}

void TerminalBackend::LineBreak() {
  if (!paging_) terminal_.LineBreak();
}

// The break past column 80 is ours: the terminal wraps nothing itself, as
// nothing is sent past its last column.
void TerminalBackend::Wrap() { LineBreak(); }

void TerminalBackend::Clearing(const Screen& screen) {
  if (paging_) return;
  midLineUnderPage_ = screen.column != 1;
  if (!features_.alternateScreen) normal_ = screen;
}

void TerminalBackend::Clear(const Screen& screen) {
  const bool first = !paging_;
  pageBlank_ = Cell{32, screen.fg, screen.bg};
  paging_ = true;
  if (first && features_.alternateScreen && !alternate_) {
    alternate_ = true;
    terminal_.Append(TerminalOutput::EnterAlternate);
  }
  overdrawn_ = overdrawn_ || !features_.alternateScreen;
  if (first) PublishRestore();
  ForgetPage();
}

void TerminalBackend::ForgetPage() {
  page_.Forget();
  terminal_.ForgetCursor();
}

void TerminalBackend::DrawPage(const Screen& screen) { page_.Draw(screen, Area(), terminal_, Surround()); }

void TerminalBackend::DrawPageWhole(const Screen& screen) {
  ForgetPage();
  DrawPage(screen);
}

void TerminalBackend::RedrawCursorRow(const Screen& screen) {
  const int lastColumn = Area().columns;
  terminal_.CarriageReturn();
  for (int c = 1; c < screen.column && c <= lastColumn; ++c) {
    const Cell& cell = screen.At(c, screen.row);
    terminal_.SetColours(cell.fg, cell.bg);
    terminal_.PutGlyph(cell.byte, lastColumn);
  }
}

void TerminalBackend::TakeOverAgain(const Screen& screen) {
  // A stop put the terminal back: main screen, attributes reset.
  if (paging_) {
    if (alternate_) sink_.Append(TerminalOutput::EnterAlternate);
    terminal_.StartAfresh();
    DrawPageWhole(screen);
    return;
  }
  // What is pending was written for the colours in force before it.
  std::string setup;
  AppendSgr(setup, SgrColours{}, terminal_.coloursBefore());
  sink_.Append(setup);
}

void TerminalBackend::Send(const Screen& screen) {
  StopHold hold(hooks_);
  if (hooks_ != nullptr && hooks_->Suspensions() != suspensions_) {
    suspensions_ = hooks_->Suspensions();
    TakeOverAgain(screen);
  }
  terminal_.HandTo(sink_);
  sentMidLine_ = EndsMidLine(screen);
  sink_.Flush();
}

void TerminalBackend::Flush(const Screen& screen) {
  if (paging_) DrawPage(screen);
  Send(screen);
}

void TerminalBackend::AwaitKey(const Screen& screen) { Flush(screen); }

void TerminalBackend::Redraw(const Screen& screen) {
  // Whatever ran while we were stopped may have changed the terminal.
  terminal_.ResetColours();
  if (paging_) {
    DrawPageWhole(screen);
  } else {
    RedrawCursorRow(screen);
  }
  Send(screen);
}

void TerminalBackend::Resized(const Screen& screen) {
  if (!paging_ || finished_) return;
  DrawPageWhole(screen);
  Send(screen);
}

void TerminalBackend::Finish(const Screen& screen) {
  if (finished_) return;
  {
    StopHold hold(hooks_);
    // After a stop the terminal is on its main screen already.
    const bool stopped = hooks_ != nullptr && hooks_->Suspensions() != suspensions_;
    suspensions_ = hooks_ != nullptr ? hooks_->Suspensions() : 0;
    // The reports as the model held them when the page began, where the
    // page was drawn over them.
    if (overdrawn_ && paging_) DrawPageWhole(normal_);
    std::string bytes = ScreenBack(alternate_ && !stopped, false);
    // The shell's prompt starts on a line of its own.
    if (EndsMidLine(screen)) bytes += "\r\n";
    terminal_.Append(bytes);
    paging_ = false;
    terminal_.HandTo(sink_);
    sink_.Flush();
  }
  finished_ = true;
  PublishRestore();
}

void TerminalBackend::Progress(const Screen& screen, std::string_view text) {
  if (paging_ || finished_) return;
  if (!progress_.Show(screen, text, Area(), terminal_)) return;
  PublishRestore();
  Send(screen);
}

void TerminalBackend::Abandon() noexcept {
  terminal_.DropPending();
  sink_.Discard();
  if (finished_) return;
  finished_ = true;
  // The bytes as last published, not built anew: the run may be ending for
  // want of memory.
  WriteOnTheWayOut(restore_);
  // The failure report starts on a line of its own.
  if (sentMidLine_) WriteOnTheWayOut("\r\n");
  if (hooks_ != nullptr) hooks_->RestoreChanged({});
}

void TerminalBackend::WriteOnTheWayOut(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  if (!sink_.failed()) {
    try {
      sink_.Append(bytes);
      sink_.Flush();
      return;
    } catch (const IoFailure&) {
      return;  // a terminal that takes no output
    } catch (...) {
      sink_.Discard();  // no room to collect the bytes: they go out as they are
    }
  }
  // The sink gave up, or could not take them; the terminal may still.
  if (sink_.fd() >= 0) {
    WriteAll(sink_.fd(), bytes);
  }
}

}  // namespace quorvane
