#include "driver/console/console_terminal.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "driver/console/exit_status.h"

namespace quorvane {
namespace {

// ANSI colour order differs from the PC's: PC 1 is blue, ANSI 1 red.
constexpr std::array<int, 8> AnsiFromPc = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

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

int SgrForeground(std::uint8_t colour) {
  if (colour == DefaultColour) return 39;
  const int a = AnsiFromPc[colour % 8u];
  return colour >= 8 ? 90 + a : 30 + a;
}

int SgrBackground(std::uint8_t colour) {
  if (colour == DefaultColour) return 49;
  const int a = AnsiFromPc[colour % 8u];
  return colour >= 8 ? 100 + a : 40 + a;
}

TerminalBackend::TerminalBackend(OutputSink& out, TerminalWindow& window, TerminalHooks* hooks,
                                 GlyphSet glyphs, TerminalFeatures features)
    : out_(out), window_(window), hooks_(hooks), glyphs_(std::move(glyphs)), features_(features) {
  size_ = window_.Read();
  if (hooks_ != nullptr) suspensions_ = hooks_->Suspensions();
  PublishRestore();
}

void TerminalBackend::AppendSgr(std::string& bytes, Sgr from, Sgr to) {
  if (to.fg == from.fg && to.bg == from.bg) return;
  bytes += "\x1b[";
  if (to.fg != from.fg) AppendNumber(bytes, SgrForeground(to.fg));
  if (to.bg != from.bg) {
    if (to.fg != from.fg) bytes += ';';
    AppendNumber(bytes, SgrBackground(to.bg));
  }
  bytes += 'm';
}

std::string TerminalBackend::ScreenBack(bool leaveAlternate, bool wipePage) {
  std::string bytes;
  // Leaving the alternate screen brings back the attributes saved on
  // entering it, so the reset comes after.
  if (leaveAlternate) bytes += LeaveAlternate;
  bytes += ResetAttributes;
  if (wipePage) bytes += ClearScreen;
  bytes += ShowCursor;
  return bytes;
}

std::string TerminalBackend::RestoreSequence() const {
  if (finished_) return {};
  std::string bytes;
  // A progress text goes first, while the cursor is still before it.
  for (std::size_t i = 0; i < progressLength_; ++i) {
    const Cell& cell = underProgress_[i];
    AppendSgr(bytes, UnknownSgr, {cell.fg, cell.bg});
    bytes += glyphs_[cell.byte];
  }
  bytes.append(progressLength_, '\b');
  // Without an alternate screen the page is wiped, at least: the reports
  // under it cannot be drawn again from here.
  return bytes + ScreenBack(alternate_, overdrawn_ && page_);
}

void TerminalBackend::PublishRestore() {
  restore_ = RestoreSequence();
  if (hooks_ != nullptr) hooks_->RestoreChanged(restore_);
}

void TerminalBackend::Emit(std::string_view bytes) {
  if (pending_.empty()) pendingStart_ = sgr_;
  pending_.append(bytes);
}

void TerminalBackend::SetColours(std::uint8_t fg, std::uint8_t bg) {
  if (fg == sgr_.fg && bg == sgr_.bg) return;
  std::string code;
  AppendSgr(code, sgr_, {fg, bg});
  Emit(code);
  sgr_ = {fg, bg};
}

TerminalSize TerminalBackend::Size() {
  if (window_.Changed()) size_ = window_.Read();
  if (size_.columns <= 0 || size_.rows <= 0) size_ = TerminalSize{};
  return size_;
}

int TerminalBackend::Columns() {
  const int columns = Size().columns - (features_.deferredWrap ? 0 : 1);
  return std::clamp(columns, 1, ScreenColumns);
}

void TerminalBackend::MoveToColumn(int column) {
  std::string code = "\x1b[";
  AppendNumber(code, column);
  code += 'G';
  Emit(code);
  shownColumn_ = column;
}

void TerminalBackend::Glyph(std::uint8_t byte, std::uint8_t fg, std::uint8_t bg) {
  if (page_) return;
  const int column = normalColumn_++;
  const int width = Columns();
  if (column > width) return;
  if (shownColumn_ != column) MoveToColumn(column);
  SetColours(fg, bg);
  Emit(glyphs_[byte]);
  // In its last column a terminal's cursor stays, or waits to wrap, by its mode.
  shownColumn_ = column < width ? column + 1 : 0;
}

void TerminalBackend::Control(std::uint8_t byte) {
  if (page_) return;
  switch (byte) {
    case 13:
      Emit("\r");
      normalColumn_ = 1;
      shownColumn_ = 1;
      break;
    case 10:
      Emit(Index);
      break;
    case 8:
      if (normalColumn_ == 1) break;
      // Back from a cut cell the terminal's cursor is not where the model's
      // is: the next glyph that shows puts it there.
      if (shownColumn_ == normalColumn_) {
        Emit("\b");
        --shownColumn_;
      }
      --normalColumn_;
      break;
    case 7:
      Emit("\a");
      break;
    default:
      break;
  }
}

void TerminalBackend::LineBreak() {
  if (page_) return;
  Emit("\r\n");
  normalColumn_ = 1;
  shownColumn_ = 1;
}

// The break past column 80 is ours: the terminal wraps nothing itself, as
// nothing is sent past its last column.
void TerminalBackend::Wrap() { LineBreak(); }

void TerminalBackend::Clearing(const Screen& screen) {
  if (!page_ && !features_.alternateScreen) normal_ = screen;
}

void TerminalBackend::Clear(const Screen&) {
  const bool first = !page_;
  page_ = true;
  if (first && features_.alternateScreen && !alternate_) {
    alternate_ = true;
    Emit(EnterAlternate);
  }
  overdrawn_ = overdrawn_ || !features_.alternateScreen;
  if (first) PublishRestore();
  ForgetPage();
}

void TerminalBackend::ForgetPage() {
  valid_.fill(false);
  cursorColumn_ = 0;
  cursorRow_ = 0;
}

void TerminalBackend::MoveCursor(int column, int row) {
  std::string code = "\x1b[";
  AppendNumber(code, row);
  code += ';';
  AppendNumber(code, column);
  code += 'H';
  Emit(code);
  cursorColumn_ = column;
  cursorRow_ = row;
}

void TerminalBackend::DrawPage(const Screen& screen, bool full) {
  const int columns = Columns();
  const int rows = std::min(Size().rows, ScreenRows);

  bool drawing = false;
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      const auto index = static_cast<std::size_t>((r - 1) * ScreenColumns + (c - 1));
      if (c > columns || r > rows) {
        // Off the terminal: drawn when it grows enough to show it.
        valid_[index] = false;
        continue;
      }
      const Cell& cell = screen.At(c, r);
      if (!full && valid_[index] && drawn_[index] == cell) continue;
      if (!drawing) {
        Emit(HideCursor);
        drawing = true;
      }
      if (cursorColumn_ != c || cursorRow_ != r) MoveCursor(c, r);
      SetColours(cell.fg, cell.bg);
      Emit(glyphs_[cell.byte]);
      drawn_[index] = cell;
      valid_[index] = true;
      if (c < columns) {
        ++cursorColumn_;
      } else {
        // In the last column a terminal's cursor stays or wraps, by its mode.
        cursorColumn_ = 0;
        cursorRow_ = 0;
      }
    }
  }
  const int column = std::min(screen.column, columns);
  const int row = std::min(screen.row, rows);
  if (cursorColumn_ != column || cursorRow_ != row) MoveCursor(column, row);
  if (drawing) Emit(ShowCursor);
}

// The reports as the model held them when the page began, where the page
// was drawn over them.
void TerminalBackend::RedrawNormalScreen() {
  ForgetPage();
  DrawPage(normal_, true);
}

void TerminalBackend::TakeOverAgain(const Screen* screen) {
  // A stop put the terminal back: main screen, attributes reset.
  std::string setup;
  if (page_ && screen != nullptr) {
    if (alternate_) setup += EnterAlternate;
    out_.Append(setup);
    pending_.clear();
    sgr_ = {};
    ForgetPage();
    DrawPage(*screen, true);
    return;
  }
  // What is pending was written for the colours in force before it.
  AppendSgr(setup, Sgr{}, pending_.empty() ? sgr_ : pendingStart_);
  out_.Append(setup);
}

void TerminalBackend::Send(const Screen* screen) {
  StopHold hold(hooks_);
  if (hooks_ != nullptr && hooks_->Suspensions() != suspensions_) {
    suspensions_ = hooks_->Suspensions();
    TakeOverAgain(screen);
  }
  out_.Append(pending_);
  pending_.clear();
  sentColumn_ = normalColumn_;
  out_.Flush();
}

void TerminalBackend::Flush(const Screen& screen) {
  if (page_) DrawPage(screen, false);
  Send(&screen);
}

void TerminalBackend::AwaitKey(const Screen& screen) { Flush(screen); }

void TerminalBackend::Redraw(const Screen& screen) {
  // Whatever ran while we were stopped may have changed the terminal.
  Emit(ResetAttributes);
  sgr_ = {};
  if (page_) {
    ForgetPage();
    DrawPage(screen, true);
  }
  Send(&screen);
}

void TerminalBackend::Resized(const Screen& screen) {
  if (!page_ || finished_) return;
  ForgetPage();
  DrawPage(screen, true);
  Send(&screen);
}

void TerminalBackend::Finish(const Screen&) {
  if (finished_) return;
  {
    StopHold hold(hooks_);
    // After a stop the terminal is on its main screen already.
    const bool stopped = hooks_ != nullptr && hooks_->Suspensions() != suspensions_;
    suspensions_ = hooks_ != nullptr ? hooks_->Suspensions() : 0;
    if (overdrawn_ && page_) RedrawNormalScreen();
    std::string bytes = ScreenBack(alternate_ && !stopped, false);
    // The shell's prompt starts on a line of its own.
    if (normalColumn_ != 1) bytes += "\r\n";
    Emit(bytes);
    page_ = false;
    out_.Append(pending_);
    pending_.clear();
    out_.Flush();
  }
  finished_ = true;
  PublishRestore();
}

void TerminalBackend::Progress(const Screen& screen, std::string_view text) {
  if (page_ || finished_) return;
  const int column = normalColumn_;
  const int width = Columns();
  const bool fits = text.size() <= ProgressCapacity && shownColumn_ == column &&
                    column + static_cast<int>(text.size()) <= width;
  const std::size_t length = fits ? text.size() : 0;
  // The new text over the old one, and the model's cells where the old one
  // was longer, as far as a terminal made narrower meanwhile still has them.
  const auto room = static_cast<std::size_t>(std::max(width - column, 0));
  const std::size_t cover = std::min(std::max(length, progressLength_), room);
  if (cover == 0) return;
  for (std::size_t i = 0; i < cover; ++i) {
    const Cell& cell = screen.At(column + static_cast<int>(i), screen.row);
    if (i < length) {
      underProgress_[i] = cell;
      SetColours(screen.fg, screen.bg);
      Emit(text.substr(i, 1));
    } else {
      SetColours(cell.fg, cell.bg);
      Emit(glyphs_[cell.byte]);
    }
  }
  Emit(std::string(cover, '\b'));
  progressLength_ = length;
  PublishRestore();
  Send(&screen);
}

void TerminalBackend::Abandon() noexcept {
  pending_.clear();
  out_.Discard();
  if (finished_) return;
  finished_ = true;
  // The bytes as last published, not built anew: the run may be ending for
  // want of memory.
  WriteOnTheWayOut(restore_);
  // The failure report starts on a line of its own.
  if (sentColumn_ != 1) WriteOnTheWayOut("\r\n");
  if (hooks_ != nullptr) hooks_->RestoreChanged({});
}

void TerminalBackend::WriteOnTheWayOut(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  if (!out_.failed()) {
    try {
      out_.Append(bytes);
      out_.Flush();
      return;
    } catch (const IoFailure&) {
      return;  // a terminal that takes no output
    } catch (...) {
      out_.Discard();  // no room to collect the bytes: they go out as they are
    }
  }
  // The sink gave up, or could not take them; the terminal may still.
  if (out_.fd() >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(out_.fd(), bytes.data(), bytes.size());
  }
}

}  // namespace quorvane
