#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <span>

#include "analysis/analysis_state.h"
#include "analysis/input_file.h"
#include "analysis/worker_pool.h"

namespace quorvane {

using ByteCounts = std::array<std::uint64_t, 256>;

// Reads ask for whole blocks, many at a time: few system calls on a large
// file, and block ends where they always are. A chunk of 64 blocks (98 KB)
// stays in a core's cache from the read through the count and the scan
// without pushing the word table out.
constexpr std::size_t ChunkBlocks = 64;
constexpr std::size_t ChunkSize = ChunkBlocks * BlockSize;
// Where a read from `at` stops: `blocks` blocks on at most, at the end of a
// block, so that the scan's look-ahead stops where one reader's would.
constexpr std::uint64_t ChunkEndAfter(std::uint64_t at, std::uint64_t blocks = ChunkBlocks) {
  return (at / BlockSize + blocks) * BlockSize;
}

// A buffer of at most this many bytes comes from the heap.
constexpr std::size_t MostHeapChunkBuffer = std::size_t{16} << 10;

// Unmaps a buffer's pages: `head` bytes before it, `mapped` in all; with
// `mapped` 0 it gives a heap buffer back.
struct FreeChunkBuffer {
  std::size_t head = 0;
  std::size_t mapped = 0;
  void operator()(std::uint8_t* p) const;
};
using ChunkBuffer = std::unique_ptr<std::uint8_t, FreeChunkBuffer>;
// A buffer for `bytes` bytes, aligned for vector loads, with room past the
// end for those that run over the last byte; past MostHeapChunkBuffer, in
// pages of its own that go back to the system with it, the room ending at
// a page that faults. Throws std::bad_alloc.
ChunkBuffer NewChunkBuffer(std::size_t bytes);

// Add the count of each byte of `bytes` to `counts`.
void CountBytes(ByteCounts& counts, std::span<const std::uint8_t> bytes);
// Add the counts of `more` to `counts`.
inline void AddCounts(ByteCounts& counts, const ByteCounts& more) {
  for (std::size_t b = 0; b < counts.size(); ++b) counts[b] += more[b];
}

// Hands out a file's bytes in chunks of `request` bytes (the last may be
// shorter) and counts them. With `readAhead` the file is read and counted
// a few chunks ahead on a thread of its own, so that the scan of one
// chunk, the slowest step, waits neither for the next read nor for the
// count; where no thread can be started it is read in step.
//
// Reads stop at the first short one, or after the first with
// `singleRequest`. With `aheadFrom`, the reads run ahead only once that
// many bytes have been handed out in step, so that a short file pays
// neither for the thread nor for the hand-offs.
class ChunkReader {
 public:
  ChunkReader(InputFile& file, std::size_t request, bool readAhead, bool singleRequest,
              std::uint64_t aheadFrom = 0);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk, valid until the next call; empty at the end of the
  // file. A failed read throws here, after the chunks before it.
  std::span<const std::uint8_t> Next();
  // The counts of every byte of the file, once Next has returned the end.
  const ByteCounts& counts() const { return counts_; }
  // The bytes handed out so far: all that was read, once Next has returned
  // the end, which differs from the size at the open when the file changed.
  std::uint64_t bytesRead() const { return bytesRead_; }
  bool readsAhead() const { return reading_; }

 private:
  using Buffer = ChunkBuffer;
  static constexpr std::size_t Buffers = 3;

  // Reads one chunk into `buffer`; true when it was the last.
  bool ReadChunk(std::uint8_t* buffer, std::size_t& got);
  void ReadAhead();
  void StartAhead();
  std::span<const std::uint8_t> NextAhead();
  void Join();

  InputFile& file_;
  const std::size_t request_;
  const bool singleRequest_;
  std::array<Buffer, Buffers> buffers_;
  std::array<std::size_t, Buffers> sizes_{};
  // Counts of the chunks read; the reading thread's until it has ended.
  ByteCounts counts_{};
  bool ended_ = false;
  std::uint64_t bytesRead_ = 0;
  // Where the reads are to run ahead from; none once they do or tried to.
  std::uint64_t aheadFrom_ = UINT64_MAX;

  // Shared with the reading thread, under `mutex_`: chunks are filled,
  // handed out and given back in turn, buffer k % Buffers for chunk k.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;
  std::uint64_t handedOut_ = 0;
  std::uint64_t givenBack_ = 0;
  bool lastFilled_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  // The reading thread runs, or has ended and is still to be joined.
  bool reading_ = false;
  // A small stack: the default of 8 MiB would count against a limit on the
  // data the process maps, which reading in step does not pay, and the
  // reader needs little (its counters take 4 KiB).
  static constexpr std::size_t ReaderStack = std::size_t{256} << 10;
  // Last, so that the thread is joined before anything it uses goes.
  WorkerPool pool_{ReaderStack};
};

}  // namespace quorvane
