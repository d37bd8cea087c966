#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvane {

// Longest text a row holds: the first 29 bytes of a word's span.
constexpr std::size_t WordTextLimit = 29;

// A word's text laid out for hashing and comparing as whole blocks: bytes
// 0..28 hold the text, the rest are zero but for byte 31, the length.
struct alignas(32) WordKey {
  std::array<std::uint8_t, 32> bytes{};

  static WordKey FromText(std::string_view text) {
    WordKey key;
    const std::size_t n = text.size() < WordTextLimit ? text.size() : WordTextLimit;
    std::memcpy(key.bytes.data(), text.data(), n);
    key.bytes[31] = static_cast<std::uint8_t>(n);
    return key;
  }
  std::size_t length() const { return bytes[31]; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), length()};
  }
  friend bool operator==(const WordKey& a, const WordKey& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), 32) == 0;
  }
};

// The distinct words in order of first occurrence, with their counts. Rows
// count from 1. A hash index finds a row, so the cost of entering a word
// does not grow with the number of rows.
class WordTable {
 public:
  // Seeded at random, so that a file cannot be made to collide on purpose.
  WordTable();
  // A fixed seed, for runs that must repeat exactly.
  explicit WordTable(std::uint64_t seed);

  std::uint64_t rows() const { return keys_.size(); }
  std::string_view wordText(std::uint64_t row) const { return keys_[row - 1].text(); }
  std::uint64_t wordCount(std::uint64_t row) const { return counts_[row - 1]; }

  // Counts one occurrence; returns true when the word took a new row.
  bool Enter(const WordKey& key);

 private:
  void Grow();

  std::vector<WordKey> keys_;
  std::vector<std::uint64_t> counts_;
  // Open addressing: row number + 1 in the low half, hash bits in the high.
  std::vector<std::uint64_t> index_;
  std::uint64_t mask_ = 0;
  std::uint64_t seed_ = 0;
};

}  // namespace quorvane
