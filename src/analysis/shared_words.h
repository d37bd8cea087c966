#pragma once

// The words of a text that several threads read at once. Each thread
// counts the words it meets often in a table of its own, learnt once for
// all the segments it reads; the rest, and at the end its own table, go to
// one table in parts by hash, each part filled under its own lock. Every
// count goes with the first place its word starts at, so that the rows can
// be put in the order of first occurrence that one scan gives them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/word_table.h"

namespace quorvane {

// Runs task(0), ..., task(n - 1), on as many threads as the caller has.
using ForEachTask = std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)>;

// Occurrences of one word: its key, how many, and where the first of them
// starts in the text. Its hash is made again where it is needed, as that
// costs less than the memory of a batch that carries it.
struct PlacedCount {
  KeyWords key;
  std::uint64_t count;
  std::uint64_t firstAt;
};

// The words of all threads, in parts by hash.
class SharedWords {
 public:
  static constexpr unsigned PartBits = 4;

  // Hashes as `like` does and draws on its budget, with the same room kept
  // back for each row.
  explicit SharedWords(const WordTable& like);

  WordTable::Hasher hasher() const { return table_.hasher(); }
  std::size_t PartOf(std::uint64_t hash) const { return table_.PartOf(hash); }
  // Counts that all belong to part `p`; safe on any thread.
  void Add(std::size_t p, std::span<const PlacedCount> counts);
  // One count, to its part.
  void Add(const PlacedCount& count);
  // The same if no other thread is at that part now; false, adding
  // nothing, if one is.
  bool TryAdd(std::size_t p, std::span<const PlacedCount> counts);
  // The table, its rows in the order of their words' first places. Leaves
  // this empty. Throws std::bad_alloc when the budget has no room for it.
  WordTable TakeInOrder(const ForEachTask& forEach);

  // A row of the table and where its word first starts.
  struct Placed {
    std::uint64_t at;
    std::uint64_t row;  // WordTable::PartRow
  };

 private:
  // Each on a cache line of its own, as every thread writes to them.
  struct alignas(64) Part {
    std::mutex lock;
    // Where the word of each of the part's rows first starts.
    std::vector<std::uint64_t> firstAt;
    MemoryShare memory;
  };
  static constexpr std::size_t SettleAtOnce = 32;
  std::vector<Placed> PartInOrder(std::size_t p);
  void AddLocked(std::size_t p, std::span<const PlacedCount> counts);

  WordTable table_;
  std::unique_ptr<Part[]> parts_;
};

// The words that one thread meets, in the order they start in the text.
// Up to `ownRows` different ones are counted in a table of its own; any
// other goes to the shared words, a batch at a time. Where the table of
// its own finds fewer than half the words, as in a text of a large
// vocabulary, looking there first costs more than it saves: the words then
// go straight to the shared words for a while, and the table is tried again.
class WorkerWords {
 public:
  WorkerWords(const WordTable& like, SharedWords& shared, std::uint64_t ownRows);

  WordTable::Hasher hasher() const { return own_.hasher(); }
  void Prefetch(const KeyWords& k, std::uint64_t h) const { own_.Prefetch(k, h); }

  // One occurrence of k, of hash h, starting at `start`, which rises from
  // call to call: so a row's first start is where the row was made.
  [[gnu::always_inline]] void Add(const KeyWords& k, std::uint64_t h, std::uint64_t start) {
    if (own_.rows() < ownRows_) [[likely]] {
      if (own_.Enter(k, h)) {
        if (firstAt_.size() == firstAt_.capacity()) [[unlikely]]
          MakeRoomForRows();
        firstAt_.push_back(start);
      }
    } else if (bypassLeft_ == 0) {
      if (!own_.CountIfKnown(k, h)) {
        ++missed_;
        Hand({k, 1, start}, h);
      }
      if (++looked_ == JudgeEvery) [[unlikely]]
        JudgeOwnTable();
    } else {
      Hand({k, 1, start}, h);
      if (--bypassLeft_ == 0) [[unlikely]]
        looked_ = missed_ = 0;
    }
  }
  // Everything counted here goes to the shared words; the table of its own
  // is given up.
  void Flush();

  std::uint64_t ownRows() const { return own_.rows(); }
  // Whether the words go straight to the shared words for now.
  bool passingBy() const { return bypassLeft_ != 0; }

  // Where the word that a scan left in its buffer starts.
  std::uint64_t bufferedStart = 0;

 private:
  // A full batch goes to its part unless another thread is there; then it
  // waits for a few more.
  static constexpr std::size_t BatchSize = 128;
  static constexpr std::size_t BatchRoom = BatchSize + 32;
  // The table of its own is judged by this many words, and passed by for
  // BypassFor words when it found fewer than half of them.
  static constexpr std::uint32_t JudgeEvery = 1 << 16;
  static constexpr std::uint32_t BypassFor = 1 << 20;
  void Hand(const PlacedCount& count, std::uint64_t hash);
  void JudgeOwnTable();
  void MakeRoomForRows();
  void Send(std::size_t p);

  WordTable own_;
  const std::uint64_t ownRows_;
  std::vector<std::uint64_t> firstAt_;
  SharedWords& shared_;
  // A batch per part: room for BatchRoom counts, batchFill_ of them in use.
  std::vector<PlacedCount> batches_;
  std::vector<std::uint16_t> batchFill_;
  // Words looked up in the full table of its own and not found there,
  // and words left to pass it by.
  std::uint32_t looked_ = 0;
  std::uint32_t missed_ = 0;
  std::uint32_t bypassLeft_ = 0;
  MemoryShare memory_;
};

}  // namespace quorvane
