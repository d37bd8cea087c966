/*
 * Runs tasks on POSIX threads whose stacks are mapped by hand. A started thread runs its own task
 * first, then waits for shared lists, which it works through together with the thread that posted
 * them. Indices of a list are claimed through an atomic counter, while completion, failures and
 * the request to end are recorded under one mutex and announced through one condition variable.
 * Exceptions are caught on the pool's threads and rethrown on the thread that waits for them.
 */
#include "analysis/worker_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "analysis/signals_blocked.h"

namespace quorvane {
namespace {

// A thread's stack, with a page below it that faults rather than lets it
// overrun.
class ThreadStack {
 public:
  explicit ThreadStack(std::size_t bytes) : bytes_(bytes + Guard) {
    base_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    ::mprotect(base_, Guard, PROT_NONE);
  }
  ~ThreadStack() { ::munmap(base_, bytes_); }
  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;
  // The lowest usable address, just above the guard page: pthread_attr_setstack takes the low end
  // of the stack and its size.
  void* top() const { return static_cast<char*>(base_) + Guard; }
  std::size_t size() const { return bytes_ - Guard; }

 private:
  static constexpr std::size_t Guard = 4096;
  std::size_t bytes_;
  void* base_;
};

constexpr std::size_t SmallStack = std::size_t{256} << 10;
// The thread sanitizer keeps its own data on a thread's stack and refuses
// a stack of less than about 900 KiB.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t LeastStack = std::size_t{1} << 20;
#else
constexpr std::size_t LeastStack = 0;
#endif

}  // namespace

struct WorkerPool::Thread {
  Thread(WorkerPool& owner, std::size_t stackBytes) : pool(owner), stack(stackBytes) {}
  WorkerPool& pool;
  ThreadStack stack;
  std::function<void()> task;
  // Filled in by pthread_create, perhaps after the new thread has begun, so only JoinAll reads it.
  pthread_t handle{};
};

// One call of ForEach. A thread that comes to it late finds no task left
// and reads nothing but the list, which it holds.
struct WorkerPool::TaskList {
  TaskList(std::uint64_t n, std::size_t tasks, const std::function<void(std::size_t)>& t)
      : number(n), count(tasks), task(t) {}
  const std::uint64_t number;
  const std::size_t count;
  const std::function<void(std::size_t)>& task;
  std::atomic<std::size_t> next{0};
  // Under the pool's mutex.
  std::size_t done = 0;
  std::exception_ptr failure;
};

WorkerPool::WorkerPool(std::size_t stackBytes) : stackBytes_(StackFor(stackBytes)) {}

std::size_t WorkerPool::StackFor(std::size_t bytes) { return std::max(bytes, LeastStack); }

WorkerPool::~WorkerPool() { JoinAll(); }

void WorkerPool::Reserve() { reserved_.push_back(std::make_unique<Thread>(*this, stackBytes_)); }

void WorkerPool::ReleaseUnused() { reserved_.clear(); }

bool WorkerPool::Start(std::function<void()> task) {
  if (reserved_.empty()) {
    try {
      Reserve();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Room for the thread's record before the thread is made: a failed
  // allocation after it would free the stack it runs on.
  try {
    started_.reserve(started_.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Owned by this call until started_ takes it, so each failure below unmaps the stack again.
  std::unique_ptr<Thread> thread = std::move(reserved_.back());
  reserved_.pop_back();
  thread->task = std::move(task);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool made = false;
  if (pthread_attr_setstack(&attributes, thread->stack.top(), thread->stack.size()) == 0) {
    // A new thread inherits the signal mask of its creator, so the signals are blocked around
    // pthread_create itself.
    const SignalsBlocked blocked;
    made = pthread_create(&thread->handle, &attributes, Main, thread.get()) == 0;
  }
  pthread_attr_destroy(&attributes);
  if (made) started_.push_back(std::move(thread));
  return made;
}

void* WorkerPool::Main(void* p) {
  Thread& thread = *static_cast<Thread*>(p);
  try {
    thread.task();
  } catch (...) {
    const std::lock_guard lock(thread.pool.mutex_);
    if (!thread.pool.failure_) thread.pool.failure_ = std::current_exception();
  }
  thread.pool.ServeLists();
  return nullptr;
}

void WorkerPool::ServeLists() {
  std::uint64_t served = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this, served] { return joining_ || (list_ && list_->number != served); });
    if (joining_) return;
    // A reference of its own keeps the list alive for a thread that is still here after ForEach
    // has returned.
    const std::shared_ptr<TaskList> list = list_;
    served = list->number;
    // RunList locks the same mutex, which is not recursive, and holding it would also keep the
    // other threads from their tasks.
    lock.unlock();
    RunList(*list);
    lock.lock();
  }
}

void WorkerPool::RunList(TaskList& list) {
  for (;;) {
    // Each index goes to one thread: with a count of 3, the calls get 0, 1 and 2, and later ones
    // get 3 or more and leave.
    const std::size_t i = list.next.fetch_add(1);
    if (i >= list.count) return;
    std::exception_ptr failure;
    try {
      list.task(i);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      ++list.done;
      if (failure && !list.failure) list.failure = failure;
    }
    // Idle threads wait on the same condition as ForEach, so waking just one might miss the
    // caller.
    changed_.notify_all();
  }
}

void WorkerPool::ForEach(std::size_t n, const std::function<void(std::size_t)>& task) {
  auto list = std::make_shared<TaskList>(lists_ + 1, n, task);
  {
    const std::lock_guard lock(mutex_);
    list_ = list;
    ++lists_;
  }
  changed_.notify_all();
  RunList(*list);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&list, n] { return list->done == n; });
  list_ = nullptr;
  if (list->failure) std::rethrow_exception(list->failure);
}

void WorkerPool::JoinAll() {
  {
    const std::lock_guard lock(mutex_);
    joining_ = true;
  }
  changed_.notify_all();
  // The joins come before the clear, which unmaps the stacks the threads run on.
  for (const auto& thread : started_) pthread_join(thread->handle, nullptr);
  started_.clear();
  reserved_.clear();
  const std::lock_guard lock(mutex_);
  // Reset once all have ended, so that threads started later wait for lists instead of leaving at
  // once.
  joining_ = false;
}

void WorkerPool::Join() {
  JoinAll();
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    // Swapping leaves failure_ null, so a second Join does not throw the same exception again.
    failure.swap(failure_);
  }
  if (failure) std::rethrow_exception(failure);
}

void RunApart(std::size_t n, const std::function<void(std::size_t)>& task) {
  WorkerPool pool(SmallStack);
  std::vector<std::size_t> here{0};
  for (std::size_t i = 1; i < n; ++i) {
    if (!pool.Start([&task, i] { task(i); })) here.push_back(i);
  }
  // If a task throws here, Join is skipped, but the pool's destructor still joins the threads
  // before `task` goes out of reach.
  for (const std::size_t i : here) task(i);
  pool.Join();
}

}  // namespace quorvane
