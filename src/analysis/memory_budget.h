#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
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

  explicit MemoryBudget(std::uint64_t bytes) : left_(bytes), size_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A limit that takes a while to learn, as a control group's does (its
  // files were a tenth of a small file's run): `later` is asked once the
  // tables have taken more than `from` bytes in all, and the budget is the
  // lower of both from then on. To be called before anything is taken.
  void LearnLater(std::function<std::uint64_t()> later, std::uint64_t from) {
    // An unlimited budget counts from here on, as the later limit may
    // need what was taken.
    if (left() == Unlimited) left_ = size_ = Unlimited - 1;
    later_ = std::move(later);
    learnFrom_ = from;
  }

  // Takes `bytes` if that many are left; otherwise takes nothing.
  bool Take(std::uint64_t bytes) {
    if (bytes == 0) return true;
    if (later_ && !learnt_.load(std::memory_order_acquire)) [[unlikely]]
      LearnIfDue(bytes);
    if (unlimited()) return true;
    std::uint64_t left = left_.load(std::memory_order_relaxed);
    do {
      if (left < bytes) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
  }
  void Give(std::uint64_t bytes) {
    if (unlimited()) return;
    // What a later limit cut from the budget beyond what was left is paid first.
    std::uint64_t owed = owed_.load(std::memory_order_relaxed);
    while (owed != 0) {
      const std::uint64_t paid = std::min(owed, bytes);
      if (owed_.compare_exchange_weak(owed, owed - paid, std::memory_order_relaxed)) {
        bytes -= paid;
        break;
      }
    }
    left_.fetch_add(bytes, std::memory_order_relaxed);
  }
  std::uint64_t left() const { return left_.load(std::memory_order_relaxed); }

 private:
  bool unlimited() const { return left() == Unlimited; }

  void LearnIfDue(std::uint64_t bytes) {
    // Counted as taken and never as given back: it can only come early.
    if (takenSoFar_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= learnFrom_) return;
    std::call_once(learning_, [this] {
      const std::uint64_t limit = later_();
      if (limit < size_) Cut(size_ - limit);
      learnt_.store(true, std::memory_order_release);
    });
  }
  // The budget becomes `bytes` smaller; what is not left is owed.
  void Cut(std::uint64_t bytes) {
    std::uint64_t left = left_.load(std::memory_order_relaxed);
    std::uint64_t cut = 0;
    do {
      cut = std::min(left, bytes);
    } while (!left_.compare_exchange_weak(left, left - cut, std::memory_order_relaxed));
    owed_.fetch_add(bytes - cut, std::memory_order_relaxed);
  }

  std::atomic<std::uint64_t> left_;
  // The bytes of the budget in all, before a later limit.
  std::uint64_t size_;
  std::atomic<std::uint64_t> owed_{0};
  std::function<std::uint64_t()> later_;
  std::uint64_t learnFrom_ = 0;
  std::atomic<std::uint64_t> takenSoFar_{0};
  std::atomic<bool> learnt_{false};
  std::once_flag learning_;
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
