#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <functional>
#include <new>

namespace quorvane {

// A thread's stack, mapped here so that it goes back to the system when
// the thread is done: glibc keeps the stacks it maps for threads to come,
// and they would still count against a limit once the threads are gone.
class ThreadStack {
 public:
  explicit ThreadStack(std::size_t bytes) : bytes_(bytes + Guard) {
    base_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    // Below the stack, a page that faults rather than lets it overrun.
    ::mprotect(base_, Guard, PROT_NONE);
  }
  ~ThreadStack() { ::munmap(base_, bytes_); }
  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;
  void* top() const { return static_cast<char*>(base_) + Guard; }
  std::size_t size() const { return bytes_ - Guard; }

 private:
  static constexpr std::size_t Guard = 4096;
  std::size_t bytes_;
  void* base_;
};

// Runs task(0), ..., task(n - 1) at once: task(0) on this thread, the others
// on threads of small stacks with every signal blocked, and any that no
// thread could be started for here as well. `task` must not throw.
void RunApart(std::size_t n, const std::function<void(std::size_t)>& task);

}  // namespace quorvane
