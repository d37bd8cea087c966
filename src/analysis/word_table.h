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
struct WordKey {
  std::array<std::uint8_t, 32> bytes{};

  static WordKey FromText(std::string_view text) {
    WordKey key;
    const std::size_t n = text.size() < WordTextLimit ? text.size() : WordTextLimit;
    std::memcpy(key.bytes.data(), text.data(), n);
    key.bytes[31] = static_cast<std::uint8_t>(n);
    return key;
  }
  std::size_t length() const { return bytes[31]; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), length()}; }
  // Bytes 8k..8k+7 as one little-endian word.
  std::uint64_t word(std::size_t k) const {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + 8 * k, 8);
    return w;
  }
  friend bool operator==(const WordKey& a, const WordKey& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), 32) == 0;
  }
};

// Memory for the word table. A large one goes on huge pages where the
// system allows: looking up a large vocabulary otherwise misses the address
// translation cache on nearly every access (1.4 times the time measured
// for 700000 different words).
void* AllocateTableMemory(std::size_t bytes);
void FreeTableMemory(void* p) noexcept;

template <class T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  // Allocators of other element types convert implicitly, as containers expect.
  template <class U>
  TableAllocator(const TableAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateTableMemory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { FreeTableMemory(p); }
  friend bool operator==(const TableAllocator&, const TableAllocator&) { return true; }
};

// A key as its four 64-bit words, the form in which the scanner builds it
// in registers: handing it over through memory would stall every lookup
// on a store that has not yet reached the cache.
struct KeyWords {
  std::uint64_t w0, w1, w2, w3;

  static KeyWords Of(const WordKey& key) { return {key.word(0), key.word(1), key.word(2), key.word(3)}; }
};

// The distinct words in order of first occurrence, with their counts. Rows
// count from 1. A hash index finds a row, so the cost of entering a word
// does not grow with the number of rows.
//
// A scanner that knows its next words ahead can hide the memory latency of
// a large table: HashOf, then PrefetchSlot, later PrefetchRow, and Enter
// last, in the words' order.
class WordTable {
 public:
  // Seeded at random, so that a file cannot be made to collide on purpose.
  WordTable();
  // A fixed seed, for runs that must repeat exactly.
  explicit WordTable(std::uint64_t seed);

  std::uint64_t rows() const { return rows_.size(); }
  std::string_view wordText(std::uint64_t row) const { return rows_[row - 1].key.text(); }
  std::uint64_t wordCount(std::uint64_t row) const { return rows_[row - 1].count; }

  // Counts one occurrence; returns true when the word took a new row.
  bool Enter(const WordKey& key) { return Enter(KeyWords::Of(key)); }
  bool Enter(const KeyWords& k) { return Enter(k, HashOf(k)); }

  // HashOf as a value, so that a loop can keep the seeds in registers.
  // Multiply-add-shift with odd multipliers drawn per run: only the top
  // bits are well mixed, and only they are used (slot and tag).
  struct Hasher {
    std::uint64_t s0, s1, s2, s3;
    std::uint64_t operator()(const KeyWords& k) const {
      return k.w0 * s0 + k.w1 * s1 + k.w2 * s2 + k.w3 * s3;
    }
  };
  Hasher hasher() const { return {seeds_[0], seeds_[1], seeds_[2], seeds_[3]}; }
  std::uint64_t HashOf(const KeyWords& k) const { return hasher()(k); }

  // Hints only: a stale or wrong guess costs nothing but the memory traffic.
  void PrefetchSlot(std::uint64_t h) const { Prefetch(&index_[Slot(h)]); }
  void PrefetchRow(std::uint64_t h) const {
    const std::uint64_t entry = index_[Slot(h)];
    if (entry == 0) return;
    const auto* row = reinterpret_cast<const char*>(&rows_[(entry & RowMask) - 1]);
    Prefetch(row);
    Prefetch(row + sizeof(Row) - 1);
  }

  // `h` is HashOf(k).
  bool Enter(const KeyWords& k, std::uint64_t h) {
    const std::uint64_t tag = h & ~RowMask;
    for (std::uint64_t slot = Slot(h);; slot = (slot + 1) & mask_) {
      const std::uint64_t entry = index_[slot];
      if (entry == 0) {
        AddRow(k.w0, k.w1, k.w2, k.w3, h);
        return true;
      }
      if ((entry & ~RowMask) == tag) {
        const std::uint64_t r = (entry & RowMask) - 1;
        Row& row = rows_[r];
        if (((row.key.word(0) ^ k.w0) | (row.key.word(1) ^ k.w1) | (row.key.word(2) ^ k.w2) |
             (row.key.word(3) ^ k.w3)) == 0) {
          ++row.count;
          return false;
        }
      }
    }
  }

 private:
  struct Row {
    WordKey key;
    std::uint64_t count;
  };
  // Index entries: the row number in the low half, the top half of the
  // hash in the high. The slot is the top bits of the hash too, so a
  // bigger index is filled from the entries alone, in one pass.
  static constexpr std::uint64_t RowMask = 0xFFFFFFFFull;

  std::uint64_t Slot(std::uint64_t h) const { return h >> shift_; }

  // GCC drops a loop of __builtin_prefetch calls whose only other work is
  // loads, as if it did nothing; an asm statement stays.
  static void Prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
  }

  // Words by value: a reference would make every lookup store the key.
  void AddRow(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3, std::uint64_t h);
  void Grow();

  std::vector<Row, TableAllocator<Row>> rows_;
  // Open addressing with linear probing, at most half full.
  std::vector<std::uint64_t, TableAllocator<std::uint64_t>> index_;
  std::uint64_t mask_ = 0;
  unsigned shift_ = 0;
  std::array<std::uint64_t, 4> seeds_{};
};

}  // namespace quorvane
