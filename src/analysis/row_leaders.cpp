/*
 * Finds the few largest values among many rows without sorting or copying them all. Each part of a
 * table fills a bounded list of its own, on one thread or several, so the scan needs no locks. The
 * lists are then merged into the first, and only the survivors have their packed part and slot
 * turned into row numbers. Plain arrays go through one such list.
 */
#include "analysis/row_leaders.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "analysis/worker_pool.h"

namespace quorvane {
namespace {

// The k largest values offered, each with what names its row: kept
// ascending, so that the usual value, no larger than the least, costs one
// comparison.
class Leaders {
 public:
  explicit Leaders(std::size_t k) : k_(k) { kept_.reserve(k + 1); }
  void Offer(std::uint64_t value, std::uint64_t name) {
    // The test of k_ == 0 comes first because front() of an empty list is undefined.
    if (kept_.size() == k_ && (k_ == 0 || value <= kept_.front().value)) return;
    const auto at = std::lower_bound(kept_.begin(), kept_.end(), value,
                                     [](const RowValue& a, std::uint64_t v) { return a.value < v; });
    kept_.insert(at, {value, name});
    // The least goes only after the insertion: with k_ = 2, offering 5 to {3, 7} makes {3, 5, 7},
    // then {5, 7}.
    if (kept_.size() > k_) kept_.erase(kept_.begin());
  }
  void Merge(const Leaders& other) {
    for (const RowValue& v : other.kept_) Offer(v.value, v.row);
  }
  // Largest first.
  std::vector<RowValue> Descending() const { return {kept_.rbegin(), kept_.rend()}; }

 private:
  std::size_t k_;
  std::vector<RowValue> kept_;
};

// Below this many rows a thread, the parts are read on one.
constexpr std::uint64_t RowsAThread = std::uint64_t{1} << 16;

}  // namespace

std::vector<RowValue> LargestRows(const TableInParts& table, RowField field, std::size_t k) {
  const std::size_t parts = table.parts();
  std::vector<Leaders> found(parts, Leaders(k));
  const auto readPart = [&](std::size_t p) {
    const PlacedTable& part = table.part(p);
    Leaders& leaders = found[p];
    part.ForEachWord(
        [&](PlacedTable::Ref ref, const KeyWords& /*key*/, std::uint64_t count, std::uint64_t /*at*/) {
          leaders.Offer(field == RowField::Count ? count : part.LengthAt(ref), PartRow{p, ref}.Pack());
        });
  };
  // Rounds down: 200,000 rows allow at most 3 threads, and fewer than 131,072 stay on the calling
  // one.
  const std::size_t threads = std::min<std::uint64_t>({table.readers(), parts, table.rows() / RowsAThread});
  if (threads < 2) {
    for (std::size_t p = 0; p < parts; ++p) readPart(p);
  } else {
    std::atomic<std::size_t> next{0};
    RunApart(threads, [&](std::size_t /*thread*/) {
      // Relaxed order is enough, as the counter only hands each part to a single thread.
      for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < parts;) readPart(p);
    });
  }
  // No row of the overall k largest is lost, since fewer than k can beat it within its own part.
  for (std::size_t p = 1; p < parts; ++p) found[0].Merge(found[p]);
  std::vector<RowValue> largest = found[0].Descending();
  for (RowValue& v : largest) v.row = table.RowOf(PartRow::Unpack(v.row));
  return largest;
}

std::vector<RowValue> LargestOf(std::span<const std::uint64_t> values, std::size_t k) {
  Leaders leaders(k);
  for (std::size_t m = 0; m < values.size(); ++m) leaders.Offer(values[m], m + 1);
  return leaders.Descending();
}

}  // namespace quorvane
