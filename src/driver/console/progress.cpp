/*
 * Decides when a percentage is due and works it out; an Update without a Start begins the step
 * itself, so that call returns nothing.
 */
#include "driver/console/progress.h"

namespace quorvane {

void ProgressPacer::Start(SteadyTime now) {
  started_ = true;
  start_ = now;
  shown_ = -1;
}

std::optional<int> ProgressPacer::Update(SteadyTime now, std::uint64_t done, std::uint64_t total) {
  if (!started_) Start(now);
  if (now - start_ < Delay) return std::nullopt;
  const int percent = PercentDone(done, total);
  // While shown_ is -1, shownAt_ is unset or from an earlier step, so the first figure, even 0,
  // skips the interval.
  if (percent == shown_ || (shown_ >= 0 && now - shownAt_ < Interval)) return std::nullopt;
  shown_ = percent;
  shownAt_ = now;
  return percent;
}

int PercentDone(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  // Exact for any size: done * 100 can pass 64 bits.
  __extension__ using Wide = unsigned __int128;
  return static_cast<int>(Wide{done} * 100 / total);
}

}  // namespace quorvane
