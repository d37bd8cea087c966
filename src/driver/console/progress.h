#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvane {

using SteadyTime = std::chrono::steady_clock::time_point;

// When a long step shows how far it has come: not before it has lasted
// `Delay`, then at most every `Interval`, and only when the figure changes.
// Pure: the caller says what time it is, so tests never wait.
class ProgressPacer {
 public:
  static constexpr std::chrono::milliseconds Delay{1000};
  static constexpr std::chrono::milliseconds Interval{250};

  // The step begins now.
  void Start(SteadyTime now);
  bool started() const { return started_; }
  // The whole percentage to show now, if it is time to show one.
  std::optional<int> Update(SteadyTime now, std::uint64_t done, std::uint64_t total);

 private:
  bool started_ = false;
  SteadyTime start_{};
  SteadyTime shownAt_{};
  int shown_ = -1;
};

// `done` of `total` as a percentage rounded down, at most 100 (a file may
// grow while it is read); 0 for an empty total.
int PercentDone(std::uint64_t done, std::uint64_t total);

}  // namespace quorvane
