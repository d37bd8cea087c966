#include "analysis/intake_plan.h"

#include <algorithm>
#include <optional>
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

// The power of the words that the different words grow as, by the
// sample's two halves; none when they do not tell.
std::optional<double> GrowthPower(const SampleVocabulary& s) {
  if (s.halfWords == 0 || s.halfRows == 0 || s.rows <= s.halfRows || s.words <= s.halfWords)
    return std::nullopt;
  return Log2(static_cast<double>(s.rows) / static_cast<double>(s.halfRows)) /
         Log2(static_cast<double>(s.words) / static_cast<double>(s.halfWords));
}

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
  const std::optional<double> power = GrowthPower(sample);
  if (bytes > PlanSampleBytes && power)
    expected *= Power(static_cast<double>(bytes) / static_cast<double>(PlanSampleBytes),
                      std::clamp(*power, 0.0, 1.0));
  // A word takes two bytes at least, with the byte after it.
  return static_cast<std::uint64_t>(std::min(expected, static_cast<double>(bytes) / 2 + 1));
}

double NewWordShare(const SampleVocabulary& sample) {
  if (sample.words <= sample.halfWords) return 0;
  return static_cast<double>(sample.rows - sample.halfRows) /
         static_cast<double>(sample.words - sample.halfWords);
}

std::uint64_t WordsToExpect(const SampleVocabulary& sample, std::uint64_t size, std::uint64_t sampled) {
  const std::optional<double> power = GrowthPower(sample);
  if (!power) return 0;
  const double share = NewWordShare(sample);
  if (share < LargeVocabularyShare) return 0;
  // Short of nearly all words new, the vocabulary runs out sooner than the
  // halves show: 100 MB of 712000 different words foretold 2.3 million at
  // 3/4, 0.94 million at this power, about that of natural text.
  const double most = share >= DenseVocabularyShare ? 0.75 : 0.6;
  const double all = static_cast<double>(size) / static_cast<double>(sampled);
  const double estimate = static_cast<double>(sample.rows) * Power(all, std::min(most, *power));
  return static_cast<std::uint64_t>(std::min(estimate, static_cast<double>(size) / 2));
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
