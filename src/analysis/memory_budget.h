#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace quorvane {

// The bytes that the analysis's growing tables may hold together. Shared by
// every table that draws on it, on any thread; a table takes its bytes
// before it allocates them, so that the run ends with the out-of-memory
// report before the system would have to end it.
class MemoryBudget {
 public:
  static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

  explicit MemoryBudget(std::uint64_t bytes) : left_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` if that many are left; otherwise takes nothing.
  bool Take(std::uint64_t bytes) {
    if (bytes == 0 || unlimited()) return true;
    std::uint64_t left = left_.load(std::memory_order_relaxed);
    do {
      if (left < bytes) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
  }
  void Give(std::uint64_t bytes) {
    if (!unlimited()) left_.fetch_add(bytes, std::memory_order_relaxed);
  }
  std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }

 private:
  bool unlimited() const { return left() == Unlimited; }

  std::atomic<std::uint64_t> left_;
};

// The bytes one table holds of a budget (of none: then it only counts
// them), given back when the table goes. A copy holds as much again.
class MemoryShare {
 public:
  MemoryShare() = default;
  MemoryShare(const MemoryShare& other) : budget_(other.budget_) { Take(other.held_); }
  MemoryShare(MemoryShare&& other) noexcept : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}
  MemoryShare& operator=(MemoryShare other) noexcept {
    std::swap(budget_, other.budget_);
    std::swap(held_, other.held_);
    return *this;
  }
  ~MemoryShare() { Give(held_); }

  // Throws std::bad_alloc, taking nothing, when the budget has not `bytes` left.
  void Take(std::uint64_t bytes) {
    if (budget_ != nullptr && !budget_->Take(bytes)) throw std::bad_alloc();
    held_ += bytes;
  }
  void Give(std::uint64_t bytes) noexcept {
    if (budget_ != nullptr) budget_->Give(bytes);
    held_ -= bytes;
  }
  // What is held moves onto `budget`; throws std::bad_alloc, changing
  // nothing, when it has not that much left.
  void DrawOn(MemoryBudget* budget) {
    if (budget != nullptr && !budget->Take(held_)) throw std::bad_alloc();
    if (budget_ != nullptr) budget_->Give(held_);
    budget_ = budget;
  }
  std::uint64_t held() const { return held_; }
  MemoryBudget* budget() const { return budget_; }

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t held_ = 0;
};

}  // namespace quorvane
