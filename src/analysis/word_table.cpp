#include "analysis/word_table.h"

#include <sys/random.h>

#include <chrono>
#include <new>

#include "analysis/analysis_state.h"

namespace quorvane {
namespace {

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  __extension__ using U128 = unsigned __int128;
  const U128 product = static_cast<U128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Seeded per run, so a file cannot be made to collide on purpose.
std::uint64_t RandomSeed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed | 1;
}

std::uint64_t Hash(const WordKey& key, std::uint64_t seed) {
  const std::uint8_t* p = key.bytes.data();
  const std::uint64_t h = Mix(Load64(p) ^ seed, Load64(p + 8) ^ 0x9E3779B97F4A7C15ull) ^
                          Mix(Load64(p + 16) ^ 0xC2B2AE3D27D4EB4Full, Load64(p + 24) ^ seed);
  return Mix(h, 0xFF51AFD7ED558CCDull);
}

constexpr std::uint64_t kRowMask = 0xFFFFFFFFull;

}  // namespace

WordTable::WordTable() : WordTable(RandomSeed()) {}

WordTable::WordTable(std::uint64_t seed) : seed_(seed | 1) {
  keys_.reserve(WordCapacity);
  counts_.reserve(WordCapacity);
  index_.assign(std::size_t{1} << 16, 0);
  mask_ = index_.size() - 1;
}

bool WordTable::Enter(const WordKey& key) {
  const std::uint64_t h = Hash(key, seed_);
  const std::uint64_t tag = h & ~kRowMask;
  for (std::uint64_t slot = h & mask_;; slot = (slot + 1) & mask_) {
    const std::uint64_t entry = index_[slot];
    if (entry == 0) {
      if (keys_.size() >= kRowMask - 1) throw std::bad_alloc();
      keys_.push_back(key);
      counts_.push_back(1);
      index_[slot] = tag | keys_.size();
      if (keys_.size() * 2 > index_.size()) Grow();
      return true;
    }
    if ((entry & ~kRowMask) == tag && keys_[(entry & kRowMask) - 1] == key) {
      ++counts_[(entry & kRowMask) - 1];
      return false;
    }
  }
}

void WordTable::Grow() {
  std::vector<std::uint64_t> bigger(index_.size() * 2, 0);
  const std::uint64_t mask = bigger.size() - 1;
  for (std::size_t row = 0; row < keys_.size(); ++row) {
    const std::uint64_t h = Hash(keys_[row], seed_);
    std::uint64_t slot = h & mask;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = (h & ~kRowMask) | (row + 1);
  }
  index_.swap(bigger);
  mask_ = mask;
}

}  // namespace quorvane
