/*
 * Hands each task index to a thread through a heap record that also owns the thread's stack, then
 * runs the leftover indices on the caller and joins.
 */
#include "analysis/thread_stack.h"

#include <pthread.h>

#include <memory>
#include <vector>

#include "analysis/signals_blocked.h"

namespace quorvane {
namespace {

constexpr std::size_t SmallStack = std::size_t{256} << 10;

struct Apart {
  Apart(const std::function<void(std::size_t)>& t, std::size_t index) : task(&t), i(index) {}
  const std::function<void(std::size_t)>* task;
  std::size_t i;
  ThreadStack stack{SmallStack};
  pthread_t thread{};
  bool started = false;
};

}  // namespace

void RunApart(std::size_t n, const std::function<void(std::size_t)>& task) {
  // By pointer, as a running thread keeps its record's address while the vector grows.
  std::vector<std::unique_ptr<Apart>> others;
  std::vector<std::size_t> here{0};
  {
    // New threads inherit this mask; the scope closes before the caller's own tasks run.
    const SignalsBlocked blocked;
    pthread_attr_t attributes;
    const bool attributesMade = pthread_attr_init(&attributes) == 0;
    for (std::size_t i = 1; i < n; ++i) {
      try {
        others.push_back(std::make_unique<Apart>(task, i));
      } catch (const std::bad_alloc&) {
        here.push_back(i);
        continue;
      }
      Apart& a = *others.back();
      const auto run = [](void* p) -> void* {
        auto& self = *static_cast<Apart*>(p);
        (*self.task)(self.i);
        return nullptr;
      };
      // pthread_attr_setstack wants the lowest usable address, which top() gives, just above the
      // guard page.
      a.started = attributesMade && pthread_attr_setstack(&attributes, a.stack.top(), a.stack.size()) == 0 &&
                  pthread_create(&a.thread, &attributes, run, &a) == 0;
      if (!a.started) here.push_back(i);
    }
    if (attributesMade) pthread_attr_destroy(&attributes);
  }
  for (const std::size_t i : here) task(i);
  // Joined before the records go, since destroying one unmaps its stack.
  for (const auto& a : others) {
    if (a->started) pthread_join(a->thread, nullptr);
  }
}

}  // namespace quorvane
