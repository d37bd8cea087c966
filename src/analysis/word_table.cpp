#include "analysis/word_table.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "analysis/analysis_state.h"

namespace quorvane {
namespace {

std::uint64_t RandomSeed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

// splitmix64: four independent odd multipliers from one seed.
std::uint64_t NextSeed(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return (z ^ (z >> 31)) | 1;
}

constexpr std::size_t HugePage = std::size_t{2} << 20;

}  // namespace

void* AllocateTableMemory(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= HugePage) {
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    p = std::aligned_alloc(HugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the table works as it is.
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeTableMemory(void* p) noexcept { std::free(p); }

WordTable::WordTable() : WordTable(RandomSeed()) {}

WordTable::WordTable(std::uint64_t seed) {
  for (auto& s : seeds_) s = NextSeed(seed);
  rows_.reserve(WordCapacity);
  index_.assign(std::size_t{1} << 16, 0);
  mask_ = index_.size() - 1;
  shift_ = 64 - 16;
}

void WordTable::AddRow(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
                       std::uint64_t h) {
  // Beyond this the index would need more than 32 bits of slot number.
  if (rows_.size() >= (std::uint64_t{1} << 31) - 1) throw std::bad_alloc();
  Row row;
  std::memcpy(row.key.bytes.data(), &w0, 8);
  std::memcpy(row.key.bytes.data() + 8, &w1, 8);
  std::memcpy(row.key.bytes.data() + 16, &w2, 8);
  std::memcpy(row.key.bytes.data() + 24, &w3, 8);
  row.count = 1;
  rows_.push_back(row);
  // The free slot the lookup stopped at: the first one of the probe.
  std::uint64_t slot = Slot(h);
  while (index_[slot] != 0) slot = (slot + 1) & mask_;
  index_[slot] = (h & ~RowMask) | rows_.size();
  if (rows_.size() * 2 > index_.size()) Grow();
}

void WordTable::Grow() {
  std::vector<std::uint64_t, TableAllocator<std::uint64_t>> bigger(index_.size() * 2, 0);
  const std::uint64_t mask = bigger.size() - 1;
  const unsigned shift = shift_ - 1;
  // In slot order, so that the new slots come nearly in order too.
  for (std::uint64_t entry : index_) {
    if (entry == 0) continue;
    std::uint64_t slot = entry >> shift;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = entry;
  }
  index_.swap(bigger);
  mask_ = mask;
  shift_ = shift;
}

}  // namespace quorvane
