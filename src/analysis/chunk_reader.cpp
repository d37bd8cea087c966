#include "analysis/chunk_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvane {
namespace {

constexpr std::size_t Padding = 64;

}  // namespace

// Pages of its own, not the heap: the threads' buffers would push the heap
// up, and it would stay mapped under the small chunks freed meanwhile,
// against a data limit, once they are gone. The room at the end reaches a
// page that faults, so that no read runs past it unseen. A small file's
// buffer comes from the heap: the mapping, its guard and their removal
// were two percent of a whole run on a few kilobytes.
ChunkBuffer NewChunkBuffer(std::size_t bytes) {
  const std::size_t used = (bytes + Padding + 63) / 64 * 64;
  if (bytes <= MostHeapChunkBuffer) {
    void* p = std::aligned_alloc(64, used);
    if (p == nullptr) throw std::bad_alloc();
    return ChunkBuffer(static_cast<std::uint8_t*>(p), FreeChunkBuffer{});
  }
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t mapped = (used + page - 1) / page * page + page;
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  auto* const guard = static_cast<std::uint8_t*>(base) + (mapped - page);
  ::mprotect(guard, page, PROT_NONE);
  return ChunkBuffer(guard - used, FreeChunkBuffer{mapped - page - used, mapped});
}

void FreeChunkBuffer::operator()(std::uint8_t* p) const {
  if (mapped == 0) {
    std::free(p);
  } else {
    ::munmap(p - head, mapped);
  }
}

void CountBytes(ByteCounts& counts, std::span<const std::uint8_t> bytes) {
  // Neighbouring bytes go to different tables, so that a run of one value
  // does not wait on a single counter; written out, as the compiler does
  // not unroll it. 32-bit counters, folded into the 64-bit ones after each
  // part of at most 2^30 bytes.
  constexpr std::size_t TallyLimit = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), TallyLimit);
    std::array<std::array<std::uint32_t, 256>, 4> c{};
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      ++c[0][v & 0xFF];
      ++c[1][(v >> 8) & 0xFF];
      ++c[2][(v >> 16) & 0xFF];
      ++c[3][(v >> 24) & 0xFF];
      ++c[0][(v >> 32) & 0xFF];
      ++c[1][(v >> 40) & 0xFF];
      ++c[2][(v >> 48) & 0xFF];
      ++c[3][v >> 56];
    }
    for (; i < n; ++i) ++c[0][p[i]];
    for (std::size_t b = 0; b < 256; ++b) counts[b] += std::uint64_t{c[0][b]} + c[1][b] + c[2][b] + c[3][b];
    bytes = bytes.subspan(n);
  }
}

ChunkReader::ChunkReader(InputFile& file, std::size_t request, bool readAhead, bool singleRequest,
                         std::uint64_t aheadFrom)
    : file_(file), request_(request), singleRequest_(singleRequest) {
  buffers_[0] = NewChunkBuffer(request);
  if (!readAhead || singleRequest) return;
  aheadFrom_ = aheadFrom;
  if (aheadFrom == 0) StartAhead();
}

void ChunkReader::StartAhead() {
  aheadFrom_ = UINT64_MAX;
  for (std::size_t k = 1; k < Buffers; ++k) buffers_[k] = NewChunkBuffer(request_);
  // No thread to be had (a process limit, no memory for its stack): the
  // file is read in step instead, which only takes longer. The chunks
  // handed out in step are done with, and their counts made, before it
  // starts.
  reading_ = pool_.Start([this] { ReadAhead(); });
}

ChunkReader::~ChunkReader() {
  if (!reading_) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  Join();
}

void ChunkReader::Join() {
  // The thread keeps its failure for NextAhead: the pool has none to carry.
  pool_.Join();
  reading_ = false;
}

bool ChunkReader::ReadChunk(std::uint8_t* buffer, std::size_t& got) {
  got = file_.Read(buffer, request_);
  CountBytes(counts_, {buffer, got});
  return got < request_ || singleRequest_;
}

std::span<const std::uint8_t> ChunkReader::Next() {
  if (reading_) return NextAhead();
  if (ended_) return {};
  if (bytesRead_ >= aheadFrom_) {
    StartAhead();
    if (reading_) return NextAhead();
  }
  std::size_t got = 0;
  ended_ = ReadChunk(buffers_[0].get(), got);
  bytesRead_ += got;
  return {buffers_[0].get(), got};
}

void ChunkReader::ReadAhead() {
  try {
    for (;;) {
      std::uint64_t k = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || filled_ - givenBack_ < Buffers; });
        if (stop_) return;
        k = filled_;
      }
      std::size_t got = 0;
      const bool last = ReadChunk(buffers_[k % Buffers].get(), got);
      {
        const std::lock_guard lock(mutex_);
        sizes_[k % Buffers] = got;
        if (got != 0) ++filled_;
        lastFilled_ = last;
      }
      changed_.notify_all();
      if (last) return;
    }
  } catch (...) {
    {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      lastFilled_ = true;
    }
    changed_.notify_all();
  }
}

std::span<const std::uint8_t> ChunkReader::NextAhead() {
  std::unique_lock lock(mutex_);
  if (handedOut_ > givenBack_) {
    ++givenBack_;
    lock.unlock();
    changed_.notify_all();
    lock.lock();
  }
  changed_.wait(lock, [this] { return handedOut_ < filled_ || lastFilled_; });
  if (handedOut_ < filled_) {
    const std::uint64_t k = handedOut_++;
    bytesRead_ += sizes_[k % Buffers];
    return {buffers_[k % Buffers].get(), sizes_[k % Buffers]};
  }
  if (failure_) std::rethrow_exception(failure_);
  lock.unlock();
  // The end: the counts are whole once the thread is done with them.
  Join();
  ended_ = true;
  return {};
}

}  // namespace quorvane
