/*
 * Paces the progress display of a long step and turns its counts into a percentage or short text;
 * Update sends its percentage through Due, which remembers the last figure shown.
 */
#include "driver/console/progress.h"

namespace quorvane {

void ProgressPacer::Start(SteadyTime now) {
  started_ = true;
  start_ = now;
  // shownAt_ may stay stale, as Due reads it only once a figure was shown.
  shown_ = NoneShown;
}

std::optional<int> ProgressPacer::Update(SteadyTime now, std::uint64_t done, std::uint64_t total) {
  const int percent = PercentDone(done, total);
  if (!Due(now, static_cast<std::uint64_t>(percent))) return std::nullopt;
  return percent;
}

bool ProgressPacer::Due(SteadyTime now, std::uint64_t figure) {
  if (!started_) Start(now);
  if (now - start_ < Delay) return false;
  // The first figure after Delay passes at once, even 0.
  if (figure == shown_ || (shown_ != NoneShown && now - shownAt_ < Interval)) return false;
  shown_ = figure;
  shownAt_ = now;
  return true;
}

std::string AmountDone(std::uint64_t bytes) {
  constexpr std::uint64_t Kilo = 1000;
  constexpr std::uint64_t Mega = Kilo * Kilo;
  if (bytes < Mega) return std::to_string(bytes / Kilo) + " kB";
  // Megabytes up to five digits, so that the text fits in 8 cells.
  if (bytes < 100000 * Mega) return std::to_string(bytes / Mega) + " MB";
  return std::to_string(bytes / (Kilo * Mega)) + " GB";
}

int PercentDone(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // Exact for any size: done * 100 can pass 64 bits.
  __extension__ using Wide = unsigned __int128;
  // Here done < total, so the result is at most 99: 2 of 3 gives 66.
  return static_cast<int>(Wide{done} * 100 / total);
}

}  // namespace quorvane
