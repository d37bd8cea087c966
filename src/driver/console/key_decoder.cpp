#include "driver/console/key_decoder.h"

#include "driver/console/console.h"
#include "driver/console/cp437.h"

namespace quorvane {
namespace {

constexpr std::uint8_t Esc = 27;
constexpr std::uint8_t NoCharacter = 0;

bool IsUtf8Lead(std::uint8_t b) { return b >= 0xC2 && b <= 0xF4; }
bool IsContinuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }
bool IsFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
// Parameter and intermediate bytes of a control sequence.
bool IsCsiInner(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }

}  // namespace

void KeyDecoder::StartUtf8(std::uint8_t lead, State state) {
  if (lead >= 0xF0) {
    codePoint_ = lead & 0x07u;
    continuations_ = 3;
    least_ = 0x10000;
  } else if (lead >= 0xE0) {
    codePoint_ = lead & 0x0Fu;
    continuations_ = 2;
    least_ = 0x800;
  } else {
    codePoint_ = lead & 0x1Fu;
    continuations_ = 1;
    least_ = 0x80;
  }
  state_ = state;
}

void KeyDecoder::Add(std::uint8_t byte) {
  switch (state_) {
    case State::Ground:
      FromGround(byte);
      return;
    case State::Escape:
    case State::EscapeEscape:
      AfterEscape(byte);
      return;
    case State::Csi:
      InCsi(byte);
      return;
    case State::CsiLinux:
      EndSequence(byte);  // the one byte after ESC [ [
      return;
    case State::Ss3:
      InSs3(byte);
      return;
    case State::Utf8:
    case State::AltUtf8:
      InUtf8(byte);
      return;
  }
}

void KeyDecoder::FromGround(std::uint8_t byte) {
  state_ = State::Ground;
  if (byte == Esc) {
    state_ = State::Escape;
  } else if (byte == 10 || byte == 13) {
    Emit(EnterKey);
  } else if (byte == 127) {
    // The terminal's Backspace; the PC's is 8.
    Emit(8);
  } else if (byte < 0x80) {
    Emit(byte);
  } else if (IsUtf8Lead(byte)) {
    StartUtf8(byte, State::Utf8);
  } else {
    // A stray continuation byte or one that never starts a character.
    Emit(NoCharacter);
  }
}

void KeyDecoder::AfterEscape(std::uint8_t byte) {
  if (byte == '[') {
    state_ = State::Csi;
    csiStart_ = true;
  } else if (byte == 'O') {
    state_ = State::Ss3;
  } else if (IsUtf8Lead(byte)) {
    StartUtf8(byte, State::AltUtf8);
  } else if (byte == Esc && state_ == State::Escape) {
    state_ = State::EscapeEscape;
  } else if (byte == Esc) {
    // A third Escape: the first two were Alt with Escape.
    Emit(NoCharacter);
    state_ = State::Escape;
  } else {
    Emit(NoCharacter);  // Alt with a key
    state_ = State::Ground;
  }
}

void KeyDecoder::InCsi(std::uint8_t byte) {
  const bool first = csiStart_;
  csiStart_ = false;
  if (first && byte == '[') {
    state_ = State::CsiLinux;
  } else if (!IsCsiInner(byte)) {
    EndSequence(byte);
  }
}

void KeyDecoder::InSs3(std::uint8_t byte) {
  // A modifier comes before the byte that ends the sequence.
  if (byte >= 0x30 && byte <= 0x3F) return;
  EndSequence(byte);
}

void KeyDecoder::EndSequence(std::uint8_t byte) {
  Emit(NoCharacter);
  if (IsFinal(byte)) {
    state_ = State::Ground;
  } else {
    FromGround(byte);  // a broken sequence ends here; the byte starts anew
  }
}

void KeyDecoder::InUtf8(std::uint8_t byte) {
  if (!IsContinuation(byte)) {
    Emit(NoCharacter);
    FromGround(byte);
    return;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
  if (--continuations_ > 0) return;
  const bool valid =
      codePoint_ >= least_ && codePoint_ <= 0x10FFFF && !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
  // Alt with a character is a key without one.
  Emit(state_ == State::AltUtf8 || !valid ? NoCharacter : Cp437FromCodePoint(codePoint_));
  state_ = State::Ground;
}

void KeyDecoder::Timeout() {
  if (state_ == State::Ground) return;
  Emit(state_ == State::Escape ? Esc : NoCharacter);
  state_ = State::Ground;
}

std::optional<std::uint8_t> KeyDecoder::Take() {
  if (keys_.empty()) return std::nullopt;
  const std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace quorvane
