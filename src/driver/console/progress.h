#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
  // Whether it is time to show `figure`, a count that only grows.
  bool Due(SteadyTime now, std::uint64_t figure);

 private:
  static constexpr std::uint64_t NoneShown = UINT64_MAX;
  bool started_ = false;
  SteadyTime start_{};
  SteadyTime shownAt_{};
  std::uint64_t shown_ = NoneShown;
};

// An amount of bytes in at most 8 characters, rounded down: "640 kB",
// "12 MB", "99999 MB", "123 GB" (units of 1000).
std::string AmountDone(std::uint64_t bytes);

// `done` of `total` as a percentage rounded down, at most 100 (a file may
// grow while it is read); 0 for an empty total.
int PercentDone(std::uint64_t done, std::uint64_t total);

}  // namespace quorvane
