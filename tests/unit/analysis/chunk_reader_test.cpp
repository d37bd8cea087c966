#include "analysis/chunk_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/console/io_failure.h"
#include "support/memory_file.h"

namespace quorvane {
namespace {

constexpr std::size_t Request = 1000;

// Bytes that differ from chunk to chunk, so that a chunk out of order or
// handed out twice shows.
std::string Text(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / Request) % 251);
  return s;
}

// Serves `bytes` in reads as long as asked; `failAt` fails the read that
// would pass that offset, `shortAt` cuts the read that would pass it there
// (more bytes follow, as in a file that grows).
testing::MemoryFile ScriptedFile(std::string bytes, std::size_t failAt = SIZE_MAX,
                                 std::size_t shortAt = SIZE_MAX) {
  testing::FileScript script;
  script.bytes = std::move(bytes);
  script.failFrom = failAt;
  script.shortAt = shortAt;
  return testing::MemoryFile(script);
}

ByteCounts CountsOf(const std::string& s) {
  ByteCounts c{};
  for (const char b : s) ++c[static_cast<unsigned char>(b)];
  return c;
}

struct Drained {
  std::string bytes;
  std::vector<std::size_t> sizes;
};

Drained Drain(ChunkReader& reader) {
  Drained d;
  for (auto chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
    d.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    d.sizes.push_back(chunk.size());
  }
  return d;
}

// Whether the page that `p` is on is mapped: msync fails with ENOMEM
// where nothing is.
bool Mapped(const void* p) {
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto* const page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) / pageSize * pageSize);
  errno = 0;
  const int got = ::msync(page, static_cast<std::size_t>(pageSize), MS_ASYNC);
  EXPECT_TRUE(got == 0 || errno == ENOMEM) << std::strerror(errno);
  return got == 0;
}

// A buffer holds its bytes and the room after them; past the heap's
// share it goes back to the system when it goes (the heap would stay
// mapped), and a read past its room faults.
TEST(ChunkBufferTest, HoldsItsRoomAndGoesBackToTheSystem) {
  for (const std::size_t bytes :
       {std::size_t{1}, Request, MostHeapChunkBuffer, MostHeapChunkBuffer + 1, ChunkSize}) {
    ChunkBuffer buffer = NewChunkBuffer(bytes);
    std::uint8_t* const p = buffer.get();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    std::memset(p, 0xA5, bytes + 63);
    if (bytes <= MostHeapChunkBuffer) continue;
    EXPECT_DEATH({ [[maybe_unused]] volatile std::uint8_t past = p[bytes + 128]; }, "") << bytes;
    buffer.reset();
    EXPECT_FALSE(Mapped(p)) << bytes;
    EXPECT_FALSE(Mapped(p + bytes)) << bytes;
  }
}

TEST(ChunkReaderTest, HandsOutTheFileInOrderInFullChunksAndCountsIt) {
  struct Case {
    const char* name;
    std::size_t size;
    bool ahead;
  };
  const Case cases[] = {
      {"empty", 0, false},
      {"less than a chunk", 999, false},
      {"exactly one chunk", Request, false},
      {"three chunks and a bit", 3 * Request + 5, false},
      {"empty, read ahead", 0, true},
      {"less than a chunk, read ahead", 999, true},
      {"four chunks, read ahead", 4 * Request, true},
      {"many chunks and a bit, read ahead", 57 * Request + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(c.size);
    testing::MemoryFile file = ScriptedFile(text);
    ChunkReader reader(file, Request, c.ahead, false);
    EXPECT_EQ(reader.readsAhead(), c.ahead);
    const Drained d = Drain(reader);
    EXPECT_TRUE(d.bytes == text) << "bytes in order, each once";
    for (std::size_t k = 0; k + 1 < d.sizes.size(); ++k) EXPECT_EQ(d.sizes[k], Request) << "chunk " << k;
    EXPECT_EQ(reader.counts(), CountsOf(text));
    EXPECT_EQ(reader.bytesRead(), text.size());
    EXPECT_TRUE(reader.Next().empty()) << "the end stays the end";
    EXPECT_EQ(reader.bytesRead(), text.size());
  }
}

TEST(ChunkReaderTest, StopsAtTheFirstShortReadOrAfterASingleRequest) {
  struct Case {
    const char* name;
    std::size_t shortAt;
    bool single;
    std::size_t kept;
    int reads;
  };
  const std::size_t size = 10 * Request;
  const Case cases[] = {
      {"short read in step", 2 * Request + 10, false, 2 * Request + 10, 3},
      {"short read ahead", 6 * Request + 10, false, 6 * Request + 10, 7},
      {"single request", SIZE_MAX, true, Request, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(size);
    testing::MemoryFile file = ScriptedFile(text, SIZE_MAX, c.shortAt);
    ChunkReader reader(file, Request, c.shortAt >= 4 * Request, c.single);
    const Drained d = Drain(reader);
    EXPECT_TRUE(d.bytes == text.substr(0, c.kept));
    EXPECT_EQ(reader.counts(), CountsOf(text.substr(0, c.kept)));
    EXPECT_EQ(reader.bytesRead(), c.kept) << "what was read, not what the file said";
    EXPECT_EQ(file.log().reads.load(), c.reads) << "no read after the last";
  }
}

TEST(ChunkReaderTest, AFailedReadThrowsAfterTheChunksBeforeIt) {
  for (const std::size_t size : {3 * Request, 20 * Request}) {
    SCOPED_TRACE(size);
    const std::string text = Text(size);
    testing::MemoryFile file = ScriptedFile(text, 2 * Request + 1);
    ChunkReader reader(file, Request, size >= 4 * Request, false);
    std::string got;
    try {
      for (auto chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
        got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      }
      ADD_FAILURE() << "no failure";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.error, EIO);
    }
    EXPECT_TRUE(got == text.substr(0, 2 * Request)) << "the two whole chunks first";
  }
}

// Told where to read ahead from, the reader hands out the chunks before it
// in step and only then starts its thread; a file that ends first never
// starts one. The chunks and counts are the same either way.
TEST(ChunkReaderTest, ReadsAheadOnlyFromTheByteItIsToldOf) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t aheadFrom;
    std::size_t chunksInStep;
  };
  const Case cases[] = {
      {"ahead from the third chunk", 10 * Request + 3, 2 * Request, 2},
      {"ahead from within the second chunk", 10 * Request, Request / 2, 1},
      {"ended before it", 3 * Request / 2, 2 * Request, 2},
      {"ended at it", 2 * Request, 2 * Request, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(c.size);
    testing::MemoryFile file = ScriptedFile(text);
    ChunkReader reader(file, Request, true, false, c.aheadFrom);
    std::string got;
    std::size_t inStep = 0;
    for (auto chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
      if (!reader.readsAhead()) ++inStep;
      got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    EXPECT_EQ(inStep, std::min(c.chunksInStep, (c.size + Request - 1) / Request));
    EXPECT_TRUE(got == text) << "bytes in order, each once";
    EXPECT_EQ(reader.counts(), CountsOf(text));
    EXPECT_EQ(reader.bytesRead(), text.size());
  }
}

// A scan that ends early (out of memory, say) drops the reader mid-file:
// the reading thread must stop rather than hang or outlive it.
TEST(ChunkReaderTest, ALeftReaderStopsItsThread) {
  const std::string text = Text(200 * Request);
  testing::MemoryFile file = ScriptedFile(text);
  {
    ChunkReader reader(file, Request, true, false);
    ASSERT_TRUE(reader.readsAhead());
    ASSERT_FALSE(reader.Next().empty());
  }
  // One chunk handed out and three buffers at most filled ahead of it.
  EXPECT_LE(file.log().reads.load(), 4) << "it did not read on to the end";
}

}  // namespace
}  // namespace quorvane
