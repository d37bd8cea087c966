#include "analysis/intake_plan.h"

#include <algorithm>
#include <utility>

#include "analysis/power_law.h"

namespace quorvane {
namespace {

// About this many segments a thread, so that a thread slowed by other work
// on its core holds up the end by a small segment only.
constexpr std::uint64_t SegmentsPerThread = 4;
constexpr std::uint64_t MinSegmentChunks = 8;
// So that a huge file is not cut into more segments than it needs.
constexpr std::uint64_t MaxSegmentChunks = 640;

}  // namespace

std::vector<std::uint64_t> PlanSegments(std::uint64_t size, unsigned threads) {
  const std::uint64_t chunks = std::max<std::uint64_t>(1, size / ChunkSize);
  const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{threads} * SegmentsPerThread,
                                                       (chunks + MaxSegmentChunks - 1) / MaxSegmentChunks);
  const std::uint64_t segments = std::clamp<std::uint64_t>(chunks / MinSegmentChunks, 1, wanted);
  std::vector<std::uint64_t> starts;
  starts.reserve(segments);
  for (std::uint64_t k = 0; k < segments; ++k) starts.push_back(chunks * k / segments * ChunkSize);
  return starts;
}

std::uint64_t ExpectedWords(const SampleVocabulary& sample, std::uint64_t bytes) {
  double expected = static_cast<double>(sample.rows);
  if (bytes > PlanSampleBytes && sample.halfRows != 0 && sample.rows > sample.halfRows &&
      sample.words > sample.halfWords && sample.halfWords != 0) {
    const double power =
        std::clamp(Log2(static_cast<double>(sample.rows) / static_cast<double>(sample.halfRows)) /
                       Log2(static_cast<double>(sample.words) / static_cast<double>(sample.halfWords)),
                   0.0, 1.0);
    expected *= Power(static_cast<double>(bytes) / static_cast<double>(PlanSampleBytes), power);
  }
  // A word takes two bytes at least, with the byte after it.
  return static_cast<std::uint64_t>(std::min(2 * expected, static_cast<double>(bytes) / 2 + 1));
}

IntakePlan PlanIntake(std::uint64_t size, bool readsAtOffsets, unsigned cores, double newWordShare) {
  // The reads stop after the first block of a file of one block, even one
  // that has grown since it was sized.
  if (size == BlockSize) return {IntakePath::InStep, 1, "a file of one block is read as that block", {}};
  if (size < ReadAheadFrom) return {IntakePath::InStep, 1, "too small for a second thread to pay", {}};
  if (cores < 2)
    return {IntakePath::InStep, 1, "one core: a second thread would only take turns with the scan", {}};
  if (!readsAtOffsets) return {IntakePath::ReadAhead, 1, "not a regular file: read front to back", {}};
  if (size < ThreadsFrom) return {IntakePath::InStep, 1, "too small for threads in segments to pay", {}};
  if (cores == 2 && size < TwoCoreThreadsFrom)
    return {IntakePath::InStep, 1, "too small for threads in segments to pay on two cores", {}};
  std::vector<std::uint64_t> starts = PlanSegments(size, cores);
  const auto segments = static_cast<unsigned>(std::min<std::size_t>(starts.size(), cores));
  if (segments < 2) return {IntakePath::InStep, 1, "a single segment", {}};
  if (newWordShare >= LargeVocabularyShare && (size < LargeThreadsFrom || cores < LargeThreadsCores))
    return {IntakePath::InStep, 1, "a large vocabulary: too few bytes or cores for threads to pay", {}};
  if (newWordShare >= DenseVocabularyShare && cores < DenseThreadsCores)
    return {IntakePath::InStep, 1, "nearly every word new: too few cores for threads to pay", {}};
  return {IntakePath::Threads, segments, "a large regular file and cores to spare", std::move(starts)};
}

}  // namespace quorvane
