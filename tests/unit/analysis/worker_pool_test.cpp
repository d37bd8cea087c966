#include "analysis/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t Stack = std::size_t{256} << 10;

// Holds whoever arrives until `n` have arrived, so that a task that waits
// here shows that another thread runs beside it.
class Meeting {
 public:
  explicit Meeting(std::size_t n) : left_(n) {}
  void Arrive() {
    std::unique_lock lock(mutex_);
    if (--left_ == 0) changed_.notify_all();
    changed_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t left_;
};

TEST(WorkerPoolTest, RunsEveryThreadsTaskAndEveryListedTaskOnce) {
  constexpr std::size_t Threads = 4;
  constexpr std::size_t Tasks = 1000;
  std::vector<std::atomic<int>> own(Threads);
  std::vector<std::atomic<int>> listed(Tasks);
  {
    WorkerPool pool(Stack);
    for (std::size_t t = 0; t < Threads; ++t) ASSERT_TRUE(pool.Start([&own, t] { ++own[t]; }));
    EXPECT_EQ(pool.threads(), Threads);
    // Twice, so that a thread that ran the first list takes the second too.
    for (int round = 0; round < 2; ++round) pool.ForEach(Tasks, [&listed](std::size_t i) { ++listed[i]; });
    pool.Join();
  }
  for (std::size_t t = 0; t < Threads; ++t) EXPECT_EQ(own[t], 1) << "thread " << t;
  for (std::size_t i = 0; i < Tasks; ++i) EXPECT_EQ(listed[i], 2) << "task " << i;
}

TEST(WorkerPoolTest, ListedTasksRunOnTheThreadsBesideTheCaller) {
  WorkerPool pool(Stack);
  ASSERT_TRUE(pool.Start([] {}));
  // Neither task can end before the other has begun: the thread must take one.
  Meeting meeting(2);
  std::atomic<int> ran{0};
  pool.ForEach(2, [&](std::size_t) {
    meeting.Arrive();
    ++ran;
  });
  EXPECT_EQ(ran, 2);
}

TEST(WorkerPoolTest, JoinCarriesBackTheFirstExceptionOfTheThreadsTasks) {
  WorkerPool pool(Stack);
  ASSERT_TRUE(pool.Start([] { throw std::runtime_error("first"); }));
  // The thread can take a listed task only once its own has thrown.
  Meeting meeting(2);
  pool.ForEach(2, [&meeting](std::size_t) { meeting.Arrive(); });
  ASSERT_TRUE(pool.Start([] { throw std::runtime_error("second"); }));
  try {
    pool.Join();
    FAIL() << "Join threw nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  // Carried back once: a second Join has nothing to throw.
  EXPECT_NO_THROW(pool.Join());
}

TEST(WorkerPoolTest, ForEachRunsEveryTaskAndRethrowsWhatOneThrew) {
  WorkerPool pool(Stack);
  ASSERT_TRUE(pool.Start([] {}));
  constexpr std::size_t Tasks = 100;
  std::vector<std::atomic<int>> ran(Tasks);
  const auto task = [&ran](std::size_t i) {
    ++ran[i];
    if (i == 37) throw std::runtime_error("task 37");
  };
  EXPECT_THROW(pool.ForEach(Tasks, task), std::runtime_error);
  for (std::size_t i = 0; i < Tasks; ++i) EXPECT_EQ(ran[i], 1) << "task " << i;
  // A listed task's exception is the caller's, not the pool's.
  EXPECT_NO_THROW(pool.Join());
}

TEST(WorkerPoolTest, AThreadThatCannotBeMadeRunsNothingAndTheCallerGoesOn) {
  // A stack larger than any address space: no thread can have it.
  WorkerPool pool(std::size_t{1} << 62);
  bool ran = false;
  EXPECT_FALSE(pool.Start([&ran] { ran = true; }));
  EXPECT_THROW(pool.Reserve(), std::bad_alloc);
  EXPECT_EQ(pool.threads(), 0U);
  std::vector<int> listed(10);
  pool.ForEach(listed.size(), [&listed](std::size_t i) { ++listed[i]; });
  EXPECT_EQ(listed, std::vector<int>(10, 1));
  EXPECT_NO_THROW(pool.Join());
  EXPECT_FALSE(ran);
}

TEST(WorkerPoolTest, ThreadsRunWithEverySignalBlockedOnTheStackAskedFor) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(sigismember(&before, SIGINT), 0) << "the test must start with SIGINT open";
  std::vector<int> blocked;
  std::size_t stack = 0;
  {
    WorkerPool pool(Stack);
    ASSERT_TRUE(pool.Start([&] {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE, SIGUSR1}) {
        if (sigismember(&mask, s) == 1) blocked.push_back(s);
      }
      pthread_attr_t attributes;
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
      }
    }));
  }
  EXPECT_EQ(blocked, (std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE,
                                       SIGUSR1}));
  EXPECT_EQ(stack, WorkerPool::StackFor(Stack));
  // The caller keeps its own mask.
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), 0);
}

TEST(WorkerPoolTest, NoThreadOutlivesThePool) {
  std::atomic<bool> go{false};
  std::atomic<int> ended{0};
  {
    WorkerPool pool(Stack);
    for (int t = 0; t < 3; ++t) {
      ASSERT_TRUE(pool.Start([&] {
        while (!go) {
        }
        ++ended;
      }));
    }
    go = true;
  }
  EXPECT_EQ(ended, 3);
}

TEST(WorkerPoolTest, RunApartRunsEachIndexOnceOnThreadsBesideTheCaller) {
  constexpr std::size_t N = 3;
  Meeting meeting(N);
  std::vector<std::atomic<int>> ran(N);
  RunApart(N, [&](std::size_t i) {
    meeting.Arrive();
    ++ran[i];
  });
  for (std::size_t i = 0; i < N; ++i) EXPECT_EQ(ran[i], 1) << "index " << i;
  EXPECT_THROW(RunApart(N,
                        [](std::size_t i) {
                          if (i == 2) throw std::runtime_error("index 2");
                        }),
               std::runtime_error);
}

}  // namespace
}  // namespace quorvane
