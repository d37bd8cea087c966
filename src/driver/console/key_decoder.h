#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace quorvane {

// Turns the bytes a terminal sends into keys. Pure: the reader says when
// the escape wait ran out, so nothing here depends on a clock.
//
// A key that sends an escape sequence (CSI "ESC [ ... final", SS3 "ESC O x",
// Alt with a key "ESC x") is one key and reads 0; an Escape that nothing
// follows in time reads 27; Enter reads EnterKey whether it comes as 13 or 10; a
// UTF-8 character is one key, its code page 437 byte or 0 if it has none.
class KeyDecoder {
 public:
  // Milliseconds to wait after an Escape for the rest of a sequence.
  static constexpr int EscapeWait = 50;

  void Add(std::uint8_t byte);
  // No byte came within EscapeWait: whatever is incomplete ends as a key.
  void Timeout();
  // The next complete key, if any.
  std::optional<std::uint8_t> Take();
  // A key has begun but is incomplete, so the reader waits with a timeout.
  bool pending() const { return state_ != State::Ground; }

 private:
  enum class State {
    Ground,
    Escape,        // ESC seen
    EscapeEscape,  // ESC ESC: Alt with a key that itself may be a sequence
    Csi,           // ESC [ seen, parameters and intermediates follow
    CsiLinux,      // ESC [ [: the Linux console's F1..F5, one more byte
    Ss3,           // ESC O: one more byte
    AltUtf8,       // ESC and the lead byte of a UTF-8 character
    Utf8,          // the lead byte of a UTF-8 character, no ESC
  };

  // One step for each state: what the next byte does there.
  void FromGround(std::uint8_t byte);
  void AfterEscape(std::uint8_t byte);
  void InCsi(std::uint8_t byte);
  void InSs3(std::uint8_t byte);
  void InUtf8(std::uint8_t byte);
  // The byte where a sequence ends: the sequence is one key, and a byte
  // that is no final byte broke it and is read anew.
  void EndSequence(std::uint8_t byte);
  void StartUtf8(std::uint8_t lead, State state);
  void Emit(std::uint8_t key) { keys_.push_back(key); }

  State state_ = State::Ground;
  std::deque<std::uint8_t> keys_;
  char32_t codePoint_ = 0;
  int continuations_ = 0;  // UTF-8 continuation bytes still to come
  bool csiStart_ = false;  // nothing yet after ESC [
  char32_t least_ = 0;     // the smallest code point the length allows (no overlong forms)
};

}  // namespace quorvane
