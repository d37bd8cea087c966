#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/console/console.h"

// What the terminal backend needs from the terminal's window and from the
// signal guard, so that each can be replaced in tests.

namespace quorvane {

// A terminal's size in cells.
struct TerminalSize {
  int columns = ScreenColumns;
  int rows = ScreenRows;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// Where the backend learns the terminal's size.
class TerminalWindow {
 public:
  virtual ~TerminalWindow() = default;
  // Asks the terminal now.
  virtual TerminalSize Read() = 0;
  // Whether the size may have changed since the last Read.
  virtual bool Changed() const = 0;
};

// What the terminal backend needs from whoever guards the terminal against
// signals. Tests record it; the program's TerminalGuard keeps it in static
// storage for its handlers.
class TerminalHooks {
 public:
  // The restore bytes are never longer: the guard keeps them in static
  // storage of this size, for its handlers.
  static constexpr std::size_t RestoreCapacity = 160;

  virtual ~TerminalHooks() = default;
  // The bytes that put the terminal back as it was, each time they change.
  virtual void RestoreChanged(std::string_view bytes) = 0;
  // How often a stop has put the terminal back so far: after one, what was
  // set up (alternate screen, colours) has to be set up anew.
  virtual std::uint64_t Suspensions() const = 0;
  // While held, a stop (Ctrl-Z) waits, so that no write is cut in two by it.
  virtual void HoldStops(bool hold) = 0;
};

}  // namespace quorvane
