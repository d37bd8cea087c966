/*
 * Takes the threads' turns one after another: each segment goes piece by piece through its
 * worker's scanner, and its edges are merged in text order. Words completed at a merge go straight
 * to the shared words, and the workers flush theirs before the scan is ended over all the
 * scanners.
 */
#include "support/segmented_reading.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "analysis/chunk_reader.h"
#include "analysis/segment_scan.h"
#include "analysis/shared_words.h"

namespace quorvane {

void ScanInSegments(AnalysisState& state, std::span<const std::uint8_t> text, const SegmentedReading& how) {
  SharedWords shared(state.wordTable);
  std::vector<std::unique_ptr<WorkerWords>> words;
  std::vector<std::unique_ptr<SegmentScanner>> scanners;
  for (std::size_t w = 0; w < how.workerOf.size(); ++w) {
    words.push_back(std::make_unique<WorkerWords>(state.wordTable, shared, how.ownRows));
    scanners.push_back(std::make_unique<SegmentScanner>(state, *words.back()));
  }
  const auto completed = [&shared](const KeyWords& key, std::uint64_t start) {
    shared.Add(PlacedCount{key, 1, start});
  };
  EdgeMerger merger(state, completed);
  for (std::size_t k = 0; k < how.starts.size(); ++k) {
    // Both remainders keep the index in range: with workerOf {0, 5} there are two scanners, and
    // segment 3 takes entry 1, so scanner 5 % 2 = 1. workerOf must not be empty.
    SegmentScanner& scanner = *scanners[how.workerOf[k % how.workerOf.size()] % scanners.size()];
    const std::uint64_t end = k + 1 < how.starts.size() ? how.starts[k + 1] : text.size();
    scanner.Begin(how.starts[k]);
    for (std::uint64_t at = how.starts[k]; at < end;) {
      // A segment may end before the next chunk end; the piece then stops there, so no byte goes
      // to two segments.
      const std::uint64_t to = std::min(end, ChunkEndAfter(at, how.pieceBlocks));
      scanner.Add(text.subspan(at, to - at));
      at = to;
    }
    merger.Merge(scanner.End(k + 1 == how.starts.size()));
  }
  for (auto& w : words) w->Flush();
  std::vector<const SegmentScanner*> scanned;
  for (const auto& scanner : scanners) scanned.push_back(scanner.get());
  EndSegmentedScan(state, shared, scanned, [](std::size_t n, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < n; ++i) task(i);
  });
}

}  // namespace quorvane
