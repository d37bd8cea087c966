#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Keys are read and written as 64-bit words whose first byte is the text's
// first byte, and a short key's length is the top byte of its second word.
static_assert(std::endian::native == std::endian::little, "the word keys assume a little-endian machine");

// Longest text a row holds: the first 29 bytes of a word's span.
constexpr std::size_t WordTextLimit = 29;

// A word's text laid out for hashing and comparing as whole blocks: bytes
// 0..28 hold the text, the rest are zero but for the last, the length.
struct WordKey {
  static constexpr std::size_t LengthByte = 31;
  std::array<std::uint8_t, 32> bytes{};

  static WordKey FromText(std::string_view text) {
    WordKey key;
    const std::size_t n = text.size() < WordTextLimit ? text.size() : WordTextLimit;
    std::memcpy(key.bytes.data(), text.data(), n);
    key.bytes[LengthByte] = static_cast<std::uint8_t>(n);
    return key;
  }
  std::size_t length() const { return bytes[LengthByte]; }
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
// for 700000 different words). Aligned to `alignment` (a power of two), and
// to a huge page when large: mapped on its own then, with no more address
// space than it needs, which a memory limit counts.
void* AllocateTableMemory(std::size_t bytes, std::size_t alignment);
// `bytes` as it was allocated.
void FreeTableMemory(void* p, std::size_t bytes) noexcept;
// The pages of such memory after its first `keep` bytes go back to the
// system, closed to any access from then on; returns how many of its `bytes` they
// held. Memory too small to be mapped on its own gives none back.
std::size_t ReleaseTableTail(void* p, std::size_t bytes, std::size_t keep) noexcept;

template <class T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  // Allocators of other element types convert implicitly, as containers expect.
  template <class U>
  TableAllocator(const TableAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateTableMemory(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeTableMemory(p, n * sizeof(T)); }
  friend bool operator==(const TableAllocator&, const TableAllocator&) { return true; }
};

// As TableAllocator, but what it gives reads as zero, and an element made
// without a value is left as it is: memory mapped for a large table is
// zero already, so it is not cleared again before use (a pass over 200 MB
// for 5 million different words). Only for slots whose zero bytes are free.
void* AllocateZeroedTableMemory(std::size_t bytes, std::size_t alignment);

template <class T>
struct ZeroedTableAllocator {
  using value_type = T;
  ZeroedTableAllocator() = default;
  // Allocators of other element types convert implicitly, as containers expect.
  template <class U>
  ZeroedTableAllocator(const ZeroedTableAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateZeroedTableMemory(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeTableMemory(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedTableAllocator&, const ZeroedTableAllocator&) { return true; }
};

// The slots of an open-addressing table for words of one kind: a power of
// two of them, a word's first slot named by the top bits of its hash and
// its probe running on from there.
template <class Slot, class Allocator = TableAllocator<Slot>>
struct HashSlots {
  std::vector<Slot, Allocator> slots;
  std::uint64_t mask = 0;
  // 64 less the bits that name a slot.
  unsigned shift = 0;
  std::uint64_t used = 0;
  std::uint64_t SlotOf(std::uint64_t h) const { return h >> shift; }
  // `n` free slots, a power of two.
  void Reset(std::uint64_t n) {
    std::vector<Slot, Allocator> fresh(n);
    slots.swap(fresh);
    mask = n - 1;
    shift = 64 - static_cast<unsigned>(std::countr_zero(n));
    used = 0;
  }
};

// A key as the table takes it, in four 64-bit words: the form in which the
// scanner builds it in registers (handing it over through memory would
// stall every lookup on a store that has not yet reached the cache). A key
// of up to 15 bytes has its length in byte 15 and the last two words zero;
// a longer one is laid out as a WordKey.
struct KeyWords {
  std::uint64_t w0, w1, w2, w3;

  static constexpr std::size_t ShortLimit = 15;
  bool IsShort() const { return w3 == 0; }
  static KeyWords Of(const WordKey& key) {
    if (key.length() <= ShortLimit) return {key.word(0), key.word(1) | key.word(3), 0, 0};
    return {key.word(0), key.word(1), key.word(2), key.word(3)};
  }
};

// Multiply-add-shift with odd multipliers drawn per run: only the top
// bits are well mixed, and only they are used.
struct WordHasher {
  std::uint64_t s0, s1, s2, s3;
  std::uint64_t operator()(const KeyWords& k) const {
    const std::uint64_t h = k.w0 * s0 + k.w1 * s1;
    return k.IsShort() ? h : h + k.w2 * s2 + k.w3 * s3;
  }
};

// GCC drops a loop of __builtin_prefetch calls whose only other work is
// loads, as if it did nothing; an asm statement stays.
inline void PrefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

constexpr std::uintptr_t CacheLineBytes = 64;

// Asks for the lines that a probe for k, of hash h, reads first: for a
// short word `ShortLines` lines from its first slot on, as a slot may cross
// into the next line and a probe runs on over the slots after it; for a
// long word its first slot's line. As integers, as the lines may lie past
// the last slot: a hint never faults.
template <std::uintptr_t ShortLines, class ShortSlots, class LongSlots>
void PrefetchProbe(const ShortSlots& shortSlots, const LongSlots& longSlots, const KeyWords& k,
                   std::uint64_t h) {
  if (k.IsShort()) {
    const auto first = reinterpret_cast<std::uintptr_t>(&shortSlots.slots[shortSlots.SlotOf(h)]);
    for (std::uintptr_t line = 0; line < ShortLines; ++line)
      PrefetchLine(reinterpret_cast<const void*>(  // NOLINT(performance-no-int-to-ptr)
          first + line * CacheLineBytes));
  } else {
    PrefetchLine(&longSlots.slots[longSlots.SlotOf(h)]);
  }
}

}  // namespace quorvane
