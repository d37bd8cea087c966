#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane {

// The bytes that a console write applies, to the cursor or as a bell,
// instead of showing a glyph for them; a backend hears of each by Control.
struct ControlByte {
  static constexpr std::uint8_t Bell = 7;
  static constexpr std::uint8_t Backspace = 8;
  static constexpr std::uint8_t LineFeed = 10;
  static constexpr std::uint8_t CarriageReturn = 13;
  static constexpr char Bytes[] = {Bell, Backspace, LineFeed, CarriageReturn};
  // The four, as a text.
  static constexpr std::string_view All{Bytes, sizeof Bytes};

  static constexpr bool Is(std::uint8_t byte) {
    return byte == Bell || byte == Backspace || byte == LineFeed || byte == CarriageReturn;
  }
};

}  // namespace quorvane
