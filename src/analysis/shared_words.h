#pragma once

// The words of a text that several threads read at once. Each thread
// counts the words it meets often in a table of its own, learnt once for
// all the segments it reads; the rest, and at the end its own table, go to
// one table in parts by hash, each part counted by one thread at a time.
// Every count goes with the first place its word starts at, so that the
// rows can be put in the order of first occurrence that one scan gives.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "analysis/memory_budget.h"
#include "analysis/own_table.h"
#include "analysis/placed_table.h"
#include "analysis/table_in_parts.h"
#include "analysis/word_table.h"

namespace quorvane {

// Runs task(0), ..., task(n - 1), on as many threads as the caller has.
using ForEachTask = std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)>;

// Occurrences of one word: its key, how many, and where the first of them
// starts in the text.
struct PlacedCount {
  KeyWords key;
  std::uint64_t count;
  std::uint64_t firstAt;
};

// A word handed on: its first 16 bytes, its hash, and in the hash's two
// low bits what the record holds. A word of up to 15 bytes is one record:
// one occurrence that starts at `at` (OneAt), only its first place, `at`
// (PlaceOnly), or `at` occurrences and no place (CountOnly). A longer word
// (Longer) starts at `at`, and the next record holds its last 16 bytes and
// its count.
struct HandedWord {
  std::uint64_t w0, w1;
  std::uint64_t hash;
  std::uint64_t at;

  enum Tag : std::uint64_t { OneAt = 0, Longer = 1, PlaceOnly = 2, CountOnly = 3 };
  static constexpr std::uint64_t TagBits = 3;
};

// A page of the words a thread hands on to one part.
struct HandedBlock {
  static constexpr std::size_t Records = 255;
  std::size_t fill = 0;
  HandedBlock* next = nullptr;
  std::array<HandedWord, Records> records;
};

// The words of all threads, in parts by hash. A thread writes the words
// its own table does not hold into blocks of its own, one a part, and
// passes each block on when full; the blocks of a part are counted by one
// thread at a time into the part's table, whichever finds it free, and go
// back to be filled again. Nothing waits for a lock but where the blocks
// have used up their share of the memory.
class SharedWords {
 public:
  static constexpr unsigned PartBits = 4;
  // What the blocks may take together, unless the budget has less to spare.
  static constexpr std::uint64_t BlockBytes = std::uint64_t{64} << 20;

  // Hashes as `like` does and draws on its budget, with the same room kept
  // back for each row. The blocks take at most `blocks` blocks' memory
  // (by default as BlockBytes and the budget allow). Each part's table is
  // sized once for its share of the words `expected`, where the memory
  // allows, rather than grown again and again into fresh memory: an
  // estimate too small or too large changes only how the tables grow.
  explicit SharedWords(const WordTable& like, std::size_t blocks = 0, WordsExpected expected = {});
  ~SharedWords();
  SharedWords(const SharedWords&) = delete;
  SharedWords& operator=(const SharedWords&) = delete;

  WordTable::Hasher hasher() const { return table_.hasher(); }
  std::size_t PartOf(std::uint64_t hash) const { return table_.PartOf(hash); }
  // One count, to its part; safe on any thread.
  void Add(const PlacedCount& count);
  // A thread that hands words on: the blocks are at least as many as all
  // such threads can hold at once, a part's worth more.
  void Join();
  // Up to `wanted` empty blocks, linked by their `next`: at least one, or
  // nothing when the blocks have used up their memory and none is waiting
  // to be counted. Taken a few at a time, the blocks cost one turn at the
  // pool's lock for several (one a block, 15 threads on a large vocabulary
  // spent a tenth of their time waiting there).
  HandedBlock* TakeBlocks(std::size_t wanted);
  // A block of part p's words, to be counted; safe on any thread.
  void Pass(std::size_t p, HandedBlock* block);
  // Blocks given back unused, linked by their `next`.
  void Return(HandedBlock* list);
  // The table, every block counted and its rows in the order of their
  // words' first places. Leaves this empty. Throws std::bad_alloc when the
  // budget has no room for it.
  TableInParts TakeInOrder(const ForEachTask& forEach);
  // How many times blocks were counted before the end.
  std::uint64_t countedEarly() const { return countedEarly_.load(std::memory_order_relaxed); }

 private:
  // Each on a cache line of its own, as every thread writes to them.
  struct alignas(64) Part {
    // Held by the thread that counts the part's blocks.
    std::mutex counting;
    // The blocks waiting, under their own lock.
    std::mutex waiting;
    HandedBlock* pending = nullptr;
    std::size_t pendingBlocks = 0;
    MemoryShare memory;
  };
  // A part is counted once this many blocks wait for it.
  static constexpr std::size_t CountFrom = 16;
  // What a slot of a word takes, as full as a large table grows, and the
  // next size up.
  static constexpr std::uint64_t SlotBytesAWord = 64;
  // Room in a part's table, when it counts its first `blocks` blocks.
  void Size(PlacedTable& table, std::size_t blocks) const;
  // Counts the blocks waiting for part p; its counting lock is held.
  void Count(std::size_t p);
  static void CountBlocks(PlacedTable& table, const HandedBlock* list);
  // Counts the part with most blocks waiting; false when none waits.
  bool CountAnyWaiting();
  // A block never used before, from the pool's last slab or a new one.
  HandedBlock* NewBlock();
  // Every block goes back, wherever it is.
  void FreeSlabs();

  TableInParts table_;
  std::unique_ptr<Part[]> parts_;
  // Each part's share of the words expected.
  WordsExpected expectedInPart_;
  std::atomic<std::uint64_t> countedEarly_{0};
  // The blocks not in use, on a line of their own, as every thread takes
  // blocks here.
  struct alignas(64) Pool {
    std::mutex lock;
    HandedBlock* free = nullptr;
    std::size_t blocks = 0;
    std::size_t most = 0;
    std::size_t joined = 0;
    MemoryShare memory;
    // The blocks are made SlabBlocks at a time: a slab is past the
    // allocator's threshold for a mapping of its own, so that freed they
    // leave no heap behind (made one by one, they left 5.6 MB of heap on
    // 1.8 million different words, which a data limit counts).
    std::vector<std::unique_ptr<HandedBlock[]>> slabs;
    std::size_t slabBlocks = 0;
    std::size_t slabUsed = 0;
  };
  static constexpr std::size_t SlabBlocks = 32;
  Pool pool_;
};

// The words that one thread meets, in the order they start in the text.
// Up to `ownRows` different ones are counted in a table of its own (in
// `space`, where that has room); any other goes to the shared words. Where the table of its own finds fewer
// than half the words, as in a text of a large vocabulary, looking there
// first costs more than it saves: the words then go straight to the
// shared words for a while, and the table is tried again.
class WorkerWords {
 public:
  WorkerWords(const WordTable& like, SharedWords& shared, std::uint64_t ownRows,
              OwnTableSpace* space = nullptr);
  ~WorkerWords();
  WorkerWords(const WorkerWords&) = delete;
  WorkerWords& operator=(const WorkerWords&) = delete;

  WordTable::Hasher hasher() const { return hasher_; }
  // On the thread that will count in it.
  void FaultIn() { own_.FaultIn(); }
  // Nothing while the table of its own is passed by: its lines would only
  // crowd the cache.
  void Prefetch(const KeyWords& k, std::uint64_t h) const {
    if (bypassLeft_ == 0) own_.Prefetch(k, h);
  }

  // One occurrence of k, of hash h, starting at `start`.
  [[gnu::always_inline]] void Add(const KeyWords& k, std::uint64_t h, std::uint64_t start) {
    if (ownWords_ < ownRows_) [[likely]] {
      const OwnTable::Added added = own_.Add(k, h);
      if (added == OwnTable::Added::Counted) [[likely]]
        return;
      // A new word's first place goes on at once, with no count.
      if (added == OwnTable::Added::New) ++ownWords_;
      Hand(k, h, start, added != OwnTable::Added::New);
    } else if (bypassLeft_ == 0) {
      if (!own_.CountIfKnown(k, h)) {
        ++missed_;
        Hand(k, h, start, true);
      }
      if (++looked_ == JudgeEvery) [[unlikely]]
        JudgeOwnTable();
    } else {
      Hand(k, h, start, true);
      if (--bypassLeft_ == 0) [[unlikely]]
        looked_ = missed_ = 0;
    }
  }
  // Everything counted here goes to the shared words; the table of its own
  // is given up.
  void Flush();

  std::uint64_t ownRows() const { return ownWords_; }
  // Whether the words go straight to the shared words for now.
  bool passingBy() const { return bypassLeft_ != 0; }

  // Where the word that a scan left in its buffer starts.
  std::uint64_t bufferedStart = 0;

 private:
  // The table of its own is judged by this many words, and passed by for
  // BypassFor words when it found fewer than half of them.
  static constexpr std::uint32_t JudgeEvery = 1 << 16;
  static constexpr std::uint32_t BypassFor = 1 << 20;
  // An occurrence of k at `at` (`counted`), or only its first place there.
  [[gnu::always_inline]] void Hand(const KeyWords& k, std::uint64_t h, std::uint64_t at, bool counted) {
    HandedBlock* b = BlockFor(h);
    if (!k.IsShort()) [[unlikely]]
      return HandLonger(b, k, h, at, counted ? 1 : 0);
    const std::uint64_t tag = counted ? HandedWord::OneAt : HandedWord::PlaceOnly;
    b->records[b->fill++] = {k.w0, k.w1, (h & ~HandedWord::TagBits) | tag, at};
  }
  // `count` occurrences of k, whose first place went on before.
  void HandCount(const KeyWords& k, std::uint64_t h, std::uint64_t count) {
    HandedBlock* b = BlockFor(h);
    if (!k.IsShort()) return HandLonger(b, k, h, UINT64_MAX, count);
    b->records[b->fill++] = {k.w0, k.w1, (h & ~HandedWord::TagBits) | HandedWord::CountOnly, count};
  }
  // Part p's block with room for two records.
  [[gnu::always_inline]] HandedBlock* BlockFor(std::uint64_t h) {
    // A constant, not the shared words' own: every thread reads it.
    const auto p = static_cast<std::size_t>(h >> (64 - SharedWords::PartBits));
    HandedBlock* b = blocks_[p];
    if (b == nullptr || b->fill + 2 > HandedBlock::Records) [[unlikely]]
      b = NextBlock(p);
    return b;
  }
  static void HandLonger(HandedBlock* b, const KeyWords& k, std::uint64_t h, std::uint64_t at,
                         std::uint64_t count) {
    b->records[b->fill++] = {k.w0, k.w1, (h & ~HandedWord::TagBits) | HandedWord::Longer, at};
    b->records[b->fill++] = {k.w2, k.w3, count, 0};
  }
  // Part p's block passed on, and an empty one in its place.
  HandedBlock* NextBlock(std::size_t p);
  // The empty blocks taken ahead go back.
  void ReturnSpare();
  // Every block passed on as it is.
  void PassAll();
  void JudgeOwnTable();

  const WordTable::Hasher hasher_;
  OwnTable own_;
  const std::uint64_t ownRows_;
  std::uint64_t ownWords_ = 0;
  SharedWords& shared_;
  std::vector<HandedBlock*> blocks_;
  // Empty blocks taken ahead, linked by their `next`.
  static constexpr std::size_t SpareBlocks = 8;
  HandedBlock* spare_ = nullptr;
  // Words looked up in the full table of its own and not found there,
  // and words left to pass it by.
  std::uint32_t looked_ = 0;
  std::uint32_t missed_ = 0;
  std::uint32_t bypassLeft_ = 0;
};

}  // namespace quorvane
