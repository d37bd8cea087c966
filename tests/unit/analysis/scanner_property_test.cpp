// Random texts through the fast scanner and through the literal per-byte
// rules: the two must leave the same state after every call and at the end.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/file_intake.h"
#include "analysis/text_scanner.h"
#include "support/literal_scanner.h"
#include "support/random_text.h"
#include "support/scan_setup.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::Chance;
using testing::Mix;
using testing::PrepareForScan;
using testing::RandomText;
using testing::Rng;
using testing::Uniform;

// Request sizes of whole blocks, as the intake makes them; the last takes
// what remains.
std::vector<std::size_t> RandomChunking(Rng& rng, std::size_t n) {
  std::vector<std::size_t> sizes;
  while (n > 0) {
    const std::size_t size = std::min(n, Uniform(rng, 1, 5) * BlockSize);
    sizes.push_back(size);
    n -= size;
  }
  return sizes;
}

struct Trial {
  std::uint64_t seed;
  Mix mix;
  bool extended;
  Bytes text;
  std::vector<std::size_t> chunks;
};

Trial MakeTrial(std::uint64_t seed) {
  Rng rng(seed);
  Trial t{seed, static_cast<Mix>(rng() % 4), Chance(rng, 40), {}, {}};
  // Mostly several blocks; sometimes a size right at a block boundary.
  std::size_t n = Uniform(rng, 0, 5 * BlockSize + 100);
  if (Chance(rng, 15)) n = Uniform(rng, 1, 4) * BlockSize + Uniform(rng, 0, 2) - 1;
  t.text = RandomText(rng, t.mix, n);
  t.chunks = RandomChunking(rng, n);
  return t;
}

std::string Describe(const Trial& t) {
  return "seed " + std::to_string(t.seed) + ", mix " + std::to_string(static_cast<int>(t.mix)) +
         ", extended " + std::to_string(t.extended) + ", " + std::to_string(t.text.size()) + " bytes";
}

constexpr std::uint64_t FirstSeed = 20240601;
constexpr std::uint64_t Trials = 300;

// Both paths, chunked as the intake reads, against the literal rules.
TEST(ScannerPropertyTest, FastPathsEqualLiteralRulesOnRandomChunkings) {
  for (std::uint64_t seed = FirstSeed; seed < FirstSeed + Trials; ++seed) {
    const Trial t = MakeTrial(seed);
    SCOPED_TRACE(Describe(t));
    for (ScanPath path : {ScanPath::Portable, ScanPath::Sse2}) {
      SCOPED_TRACE(path == ScanPath::Sse2 ? "sse2 path" : "portable path");
      AnalysisState fast;
      PrepareForScan(fast, t.extended);
      literal::LiteralState slow;
      literal::Reset(slow, t.extended);
      std::size_t offset = 0;
      for (std::size_t size : t.chunks) {
        const std::span<const std::uint8_t> chunk(t.text.data() + offset, size);
        CountBytes(fast, chunk);
        ScanBlocks(fast, chunk, path);
        literal::ReadBlocks(slow, chunk);
        offset += size;
        const std::string diff = literal::Differences(slow, fast);
        ASSERT_EQ(diff, "") << "after " << offset << " bytes";
      }
      FinishScan(fast);
      literal::FinishScan(slow);
      ASSERT_EQ(literal::Differences(slow, fast), "") << "after FinishScan";
    }
  }
}

// One block per call, so that the state is compared at every block
// boundary, and the two paths against each other as well.
TEST(ScannerPropertyTest, PathsAgreeAtEveryBlockBoundary) {
  for (std::uint64_t seed = FirstSeed + Trials; seed < FirstSeed + 2 * Trials; ++seed) {
    const Trial t = MakeTrial(seed);
    SCOPED_TRACE(Describe(t));
    AnalysisState portable;
    AnalysisState sse2;
    PrepareForScan(portable, t.extended);
    PrepareForScan(sse2, t.extended);
    literal::LiteralState slow;
    literal::Reset(slow, t.extended);
    for (std::size_t offset = 0; offset < t.text.size(); offset += BlockSize) {
      const std::span<const std::uint8_t> block(t.text.data() + offset,
                                                std::min(BlockSize, t.text.size() - offset));
      ScanBlocks(portable, block, ScanPath::Portable);
      ScanBlocks(sse2, block, ScanPath::Sse2);
      literal::ReadBlock(slow, block);
      ASSERT_EQ(literal::Differences(slow, portable, false), "") << "portable, block at " << offset;
      ASSERT_EQ(literal::Differences(slow, sse2, false), "") << "sse2, block at " << offset;
    }
    FinishScan(portable);
    FinishScan(sse2);
    literal::FinishScan(slow);
    ASSERT_EQ(literal::Differences(slow, portable, false), "") << "portable, after FinishScan";
    ASSERT_EQ(literal::Differences(slow, sse2, false), "") << "sse2, after FinishScan";
  }
}

}  // namespace
}  // namespace quorvane
