#pragma once

// The threads of the analysis, every one of them made here.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvane {

// Threads that each run a task of their own and then, until the pool is
// joined, the task lists that ForEach hands out. Each starts with every
// signal blocked, so that signals stay with the main thread, whose
// handlers put the terminal back; and on a stack mapped here, which goes
// back to the system once the thread is joined (glibc keeps the stacks it
// maps for threads to come, and they would still count against a limit).
class WorkerPool {
 public:
  // Threads of `stackBytes` of stack each.
  explicit WorkerPool(std::size_t stackBytes);
  // Joins every thread: no thread outlives the pool, so what its tasks
  // refer to need only outlive the pool. A task that may still be running
  // here must have been told to stop first. An exception that Join has
  // not carried back is dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Maps the stack of a thread to be started, so that the threads can
  // start together, none held up by the mapping of the next. Throws
  // bad_alloc.
  void Reserve();
  // Gives back the stacks reserved and not started on.
  void ReleaseUnused();
  // Runs `task` on a new thread. False, and `task` not run, where no
  // thread can be made (a process limit, no memory for its stack).
  bool Start(std::function<void()> task);
  // Runs task(0), ..., task(n - 1) on this thread and on every thread
  // through with its own task, and returns once all have run; rethrows
  // the first exception one threw.
  void ForEach(std::size_t n, const std::function<void(std::size_t)>& task);
  // Waits for every thread's task, ends the threads and rethrows the
  // first exception a task threw.
  void Join();
  std::size_t threads() const { return started_.size(); }
  // The stack a thread of a pool asked for `bytes` gets.
  static std::size_t StackFor(std::size_t bytes);

 private:
  struct Thread;
  struct TaskList;
  static void* Main(void* p);
  void ServeLists();
  void RunList(TaskList& list);
  void JoinAll();

  const std::size_t stackBytes_;
  std::vector<std::unique_ptr<Thread>> reserved_;
  std::vector<std::unique_ptr<Thread>> started_;
  // Under mutex_, and changed_ is notified when they change.
  std::mutex mutex_;
  std::condition_variable changed_;
  // The list the threads are to run, if any; numbered, so that a thread
  // takes each once.
  std::shared_ptr<TaskList> list_;
  std::uint64_t lists_ = 0;
  // Set by Join, read by the threads waiting for a list: they end.
  bool joining_ = false;
  // The first exception a thread's own task threw.
  std::exception_ptr failure_;
};

// Runs task(0), ..., task(n - 1) at once: task(0) on this thread, the
// others on threads of a small stack, and any that no thread could be
// made for here as well. Rethrows the first exception one threw.
void RunApart(std::size_t n, const std::function<void(std::size_t)>& task);

}  // namespace quorvane
