#include "analysis/parallel_intake.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "analysis/chunk_reader.h"
#include "analysis/segment_scan.h"
#include "analysis/signals_blocked.h"
#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

// Reads ask for whole blocks, so that every read but a segment's last ends
// where a block does; 64 blocks (98 KB) stay in a core's cache from the
// read through the count and the scan.
constexpr std::size_t ChunkBlocks = 64;
constexpr std::uint64_t ChunkSize = ChunkBlocks * BlockSize;
// Room past the end for vector loads that run over the last byte.
constexpr std::size_t Padding = 64;
// Below this the threads cost more than they save: measured on English-like
// text, 8 MB took 0.8 times as long on 15 cores as on one, 4 MB as long.
// Text of a very large vocabulary gains only from about 50 MB on.
constexpr std::uint64_t ThresholdBytes = std::uint64_t{8} << 20;
// Segments per worker: a worker slowed by other work on its core holds
// up the merge by a small segment only.
constexpr std::uint64_t SegmentsPerWorker = 4;
constexpr std::uint64_t MinSegmentChunks = 8;
constexpr std::uint64_t MaxSegmentChunks = 48;
constexpr std::uint64_t FirstSegmentChunks = 20;
constexpr std::uint64_t MemoryFloor = std::uint64_t{24} << 20;
constexpr std::size_t WorkerStack = std::size_t{1} << 20;
constexpr std::chrono::milliseconds ProgressEvery{100};

unsigned AffinityCores() {
  for (std::size_t n = 1024; n <= (std::size_t{1} << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (errno != EINVAL) return 1;
  }
  return 1;
}

std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

unsigned ControlGroupCores(const std::string& cgroupList, const std::string& root) {
  // The version 2 line: hierarchy 0, no controllers.
  const std::string line = "\n" + cgroupList;
  std::size_t at = line.find("\n0::/");
  if (at == std::string::npos) return 0;
  at += 4;
  std::string group = line.substr(at, line.find('\n', at) - at);
  unsigned tightest = 0;
  for (;;) {
    const std::string limit = ReadSmallFile(root + group + "/cpu.max");
    char* end = nullptr;
    const unsigned long long quota = std::strtoull(limit.c_str(), &end, 10);
    if (end != limit.c_str()) {
      const unsigned long long period = std::strtoull(end, nullptr, 10);
      if (period != 0) {
        const auto cores = static_cast<unsigned>(std::max(1ull, (quota + period - 1) / period));
        if (tightest == 0 || cores < tightest) tightest = cores;
      }
    }
    if (group.size() <= 1) break;
    group.erase(std::max<std::size_t>(group.rfind('/'), 1));
  }
  return tightest;
}

namespace {

struct Free {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

std::unique_ptr<std::uint8_t, Free> NewBuffer() {
  void* p = std::aligned_alloc(64, (ChunkSize + Padding + 63) / 64 * 64);
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(p));
}

// A text where more than 2 in 5 words of the first segment were new ones:
// the words each later segment adds to the first one's are then so many
// that merging them on one thread takes longer than scanning them there
// (measured on 712000 different words in 100 MB: 0.50 s on 15 cores, 0.55 s
// on one, 1.24 s on two).
bool ManyNewWords(const AnalysisState& first) { return first.wordTable.rows() * 5 > first.totalWords * 2; }

bool OutOfMemory(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

class ParallelRun {
 public:
  ParallelRun(const AnalysisState& state, InputFile& file, const std::vector<std::uint64_t>& starts)
      : state_(state),
        file_(file),
        starts_(starts),
        results_(starts.size()),
        failures_(starts.size()),
        done_(starts.size(), 0) {}
  ~ParallelRun() { StopAll(); }
  ParallelRun(const ParallelRun&) = delete;
  ParallelRun& operator=(const ParallelRun&) = delete;

  // The number of threads that could be started, up to `workers`.
  unsigned Start(unsigned workers);
  std::uint64_t MergeAll(AnalysisState& state, const std::function<void(std::uint64_t)>& progress);

 private:
  void Work();
  void GoAlone();
  bool InStep() {
    const std::lock_guard lock(mutex_);
    return inStep_;
  }
  // The rest of the file from `at`, read and scanned straight into `state`.
  std::uint64_t ReadRestInStep(AnalysisState& state, std::uint64_t at);
  // Segment k, from its thread or, once the threads are stopped, scanned here.
  std::unique_ptr<SegmentScan> NextSegment(std::size_t k);
  std::unique_ptr<SegmentScan> ScanSegment(std::size_t k, std::uint8_t* buffer);
  void StopAll();

  const AnalysisState& state_;
  InputFile& file_;
  const std::vector<std::uint64_t>& starts_;
  void FitWindow(const WordTable& merged, const WordTable& latest);

  // Segments scanned but not yet merged may number at most this many.
  std::size_t window_ = 1;
  std::size_t maxWindow_ = 1;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<SegmentScan>> results_;
  std::vector<std::exception_ptr> failures_;
  std::vector<char> done_;
  std::size_t next_ = 0;
  std::size_t merged_ = 0;
  // No segment after the first that ended is needed.
  std::atomic<std::size_t> lastNeeded_{SIZE_MAX};
  std::atomic<bool> stop_{false};
  // The first segment's table, which the others are scanned over, once it is there.
  std::atomic<const WordTable*> base_{nullptr};
  std::unique_ptr<SegmentScan> baseSegment_;
  std::vector<pthread_t> threads_;
  bool alone_ = false;
  // The first segment had many new words: the rest is scanned in step.
  bool inStep_ = false;
  std::function<void(std::uint64_t)> progress_;
  // Bytes read by all threads so far.
  std::atomic<std::uint64_t> read_{0};
  std::unique_ptr<std::uint8_t, Free> buffer_;
};

unsigned ParallelRun::Start(unsigned workers) {
  maxWindow_ = window_ = workers + 1;
  threads_.reserve(workers);
  // A worker needs little stack; the default 8 MiB each would count against
  // an address-space limit.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setstacksize(&attributes, WorkerStack);
  const SignalsBlocked blocked;
  for (unsigned i = 0; i < workers; ++i) {
    pthread_t thread;
    const auto work = [](void* run) -> void* {
      static_cast<ParallelRun*>(run)->Work();
      return nullptr;
    };
    // A process limit or no memory for a stack: go on with the threads there are.
    if (pthread_create(&thread, &attributes, work, this) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  return static_cast<unsigned>(threads_.size());
}

void ParallelRun::StopAll() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
  threads_.clear();
}

void ParallelRun::Work() {
  std::unique_ptr<std::uint8_t, Free> buffer;
  for (;;) {
    std::size_t k = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] {
        return stop_ || next_ >= results_.size() || next_ > lastNeeded_ ||
               ((next_ == 0 || base_ != nullptr) && next_ < merged_ + window_);
      });
      if (stop_ || next_ >= results_.size() || next_ > lastNeeded_) return;
      k = next_++;
    }
    std::unique_ptr<SegmentScan> result;
    std::exception_ptr failure;
    try {
      if (!buffer) buffer = NewBuffer();
      result = ScanSegment(k, buffer.get());
    } catch (...) {
      // No memory for the segment's table or its buffer.
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      // A text of many new words is scanned on in step: no other segment is needed.
      const bool alone = k == 0 && !failure && !result->failure && ManyNewWords(result->scan);
      if (alone) inStep_ = true;
      if (failure || result->failure || result->ended || alone) {
        std::size_t last = lastNeeded_;
        while (k < last && !lastNeeded_.compare_exchange_weak(last, k)) {
        }
      }
      if (k == 0 && result && !alone) base_ = &result->scan.wordTable;
      results_[k] = std::move(result);
      failures_[k] = failure;
      done_[k] = true;
    }
    changed_.notify_all();
  }
}

std::unique_ptr<SegmentScan> ParallelRun::ScanSegment(std::size_t k, std::uint8_t* buffer) {
  SegmentScanner scanner(state_, starts_[k], k == 0 ? nullptr : base_.load());
  const std::uint64_t end = k + 1 < starts_.size() ? starts_[k + 1] : UINT64_MAX;
  std::uint64_t at = starts_[k];
  bool ended = false;
  std::exception_ptr failure;
  try {
    while (at < end && !stop_ && k <= lastNeeded_) {
      // Up to the end of a block, so that the scan's look-ahead stops where one reader's would.
      const std::uint64_t blockEnd = (at / BlockSize + ChunkBlocks) * BlockSize;
      const auto want = static_cast<std::size_t>(std::min(end, blockEnd) - at);
      const std::size_t got = file_.ReadAt(at, buffer, want);
      scanner.Add({buffer, got});
      read_.fetch_add(got, std::memory_order_relaxed);
      at += got;
      if (got < want) {
        ended = true;
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  auto result = std::make_unique<SegmentScan>(scanner.Finish(ended));
  result->failure = failure;
  return result;
}

void ParallelRun::FitWindow(const WordTable& merged, const WordTable& latest) {
  // The tables of the segments in flight may take three quarters of what
  // the merged table does, or MemoryFloor when that is more: with the first
  // segment's table and the buffers, within twice what one thread would
  // take on a large vocabulary.
  const std::uint64_t budget = std::max(MemoryFloor, merged.memoryHeld() / 4 * 3);
  const std::uint64_t each = std::max<std::uint64_t>(latest.memoryHeld(), 1);
  const std::lock_guard lock(mutex_);
  window_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(budget / each, 2, maxWindow_));
}

void ParallelRun::GoAlone() {
  // Short of memory with other segments in flight: the rest is scanned
  // here, one segment at a time, in what the merge leaves.
  StopAll();
  for (auto& r : results_) r.reset();
  alone_ = true;
  stop_ = false;
  lastNeeded_ = SIZE_MAX;
}

std::unique_ptr<SegmentScan> ParallelRun::NextSegment(std::size_t k) {
  if (!alone_) {
    std::unique_ptr<SegmentScan> segment;
    std::exception_ptr failure;
    {
      std::unique_lock lock(mutex_);
      // Now and then the share read so far, while the threads read on.
      while (!changed_.wait_for(lock, ProgressEvery, [this, k] { return done_[k] != 0; })) {
        if (progress_) {
          lock.unlock();
          progress_(read_.load(std::memory_order_relaxed));
          lock.lock();
        }
      }
      failure = failures_[k];
      segment = std::move(results_[k]);
    }
    if (!failure && segment->failure) failure = segment->failure;
    if (!failure) return segment;
    if (!OutOfMemory(failure)) std::rethrow_exception(failure);
    segment.reset();
    GoAlone();
  }
  if (!buffer_) buffer_ = NewBuffer();
  std::unique_ptr<SegmentScan> segment = ScanSegment(k, buffer_.get());
  if (segment->failure) std::rethrow_exception(segment->failure);
  return segment;
}

std::uint64_t ParallelRun::MergeAll(AnalysisState& state,
                                    const std::function<void(std::uint64_t)>& progress) {
  progress_ = progress;
  SegmentMerger merger(state);
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < results_.size(); ++k) {
    std::unique_ptr<SegmentScan> segment = NextSegment(k);
    if (k == 0) {
      // The first segment's table is the base of the others: it stays until they are done.
      baseSegment_ = std::move(segment);
      segment = nullptr;
      const std::lock_guard lock(mutex_);
      base_ = &baseSegment_->scan.wordTable;
    }
    const SegmentScan& scan = segment ? *segment : *baseSegment_;
    // The merged table must be able to grow as one thread's would: the
    // segments in flight give their memory back first when it is short.
    const MemoryBudget* budget = state.memoryBudget;
    if (!alone_ && budget != nullptr &&
        budget->left() < state.wordTable.memoryHeld() + scan.scan.wordTable.memoryHeld()) {
      GoAlone();
    }
    merger.Merge(scan);
    bytes += scan.length;
    FitWindow(state.wordTable, scan.scan.wordTable);
    if (k == 0) merger.UseBase(scan.scan.wordTable);
    const bool ended = scan.ended;
    const bool inStep = k == 0 && !ended && results_.size() > 1 && InStep();
    // The segment's table goes before another segment may start.
    segment.reset();
    {
      const std::lock_guard lock(mutex_);
      ++merged_;
    }
    changed_.notify_all();
    if (ended) break;
    if (inStep) {
      // Merging the segments would take longer than scanning them: the rest
      // is scanned here, as one thread does, on from the first segment,
      // which ends at the end of a block.
      StopAll();
      merger.Finish();
      return bytes + ReadRestInStep(state, starts_[1]);
    }
  }
  merger.Finish();
  return bytes;
}

std::uint64_t ParallelRun::ReadRestInStep(AnalysisState& state, std::uint64_t at) {
  if (!buffer_) buffer_ = NewBuffer();
  const std::uint64_t from = at;
  for (;;) {
    const std::uint64_t blockEnd = (at / BlockSize + ChunkBlocks) * BlockSize;
    const auto want = static_cast<std::size_t>(blockEnd - at);
    const std::size_t got = file_.ReadAt(at, buffer_.get(), want);
    CountBytes(state.byteFreq, {buffer_.get(), got});
    ScanBlocksAt(state, {buffer_.get(), got}, at);
    at += got;
    if (progress_) progress_(at);
    if (got < want) return at - from;
  }
}

}  // namespace

unsigned UsableCores() {
  const unsigned affinity = AffinityCores();
  const unsigned group = ControlGroupCores(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup");
  return group != 0 ? std::min(affinity, group) : affinity;
}

bool WorthThreads(std::uint64_t size, unsigned cores) { return cores >= 2 && size >= ThresholdBytes; }

std::vector<std::uint64_t> PlanSegments(std::uint64_t size, unsigned workers) {
  const std::uint64_t chunks = std::max<std::uint64_t>(1, size / ChunkSize);
  // The first segment, scanned alone, holds most of the words the others
  // will meet: short, as the others wait for it.
  const std::uint64_t first = std::clamp<std::uint64_t>(chunks / (2 * workers), 1, FirstSegmentChunks);
  const std::uint64_t rest = chunks - first;
  // Segments no longer than MaxSegmentChunks, so that the words a segment
  // adds to the first one's, and so its table, do not grow with the file.
  const std::uint64_t wanted = std::max<std::uint64_t>(
      {1, std::uint64_t{workers} * SegmentsPerWorker, (rest + MaxSegmentChunks - 1) / MaxSegmentChunks});
  const std::uint64_t segments = std::clamp<std::uint64_t>(rest / MinSegmentChunks, 1, wanted);
  std::vector<std::uint64_t> starts{0};
  if (rest == 0) return starts;
  starts.reserve(segments + 1);
  for (std::uint64_t k = 0; k < segments; ++k) starts.push_back((first + rest * k / segments) * ChunkSize);
  return starts;
}

std::optional<std::uint64_t> AnalyseInParallel(AnalysisState& state, InputFile& file,
                                               const std::vector<std::uint64_t>& starts, unsigned workers,
                                               const std::function<void(std::uint64_t)>& progress) {
  // Tables are made on many threads and dropped on this one: from this size
  // on they go back to the system at once, where glibc would otherwise
  // raise the size as large blocks are freed and keep them in the threads'
  // arenas, which more than doubled the peak. Workers allocate seldom, so
  // they share one arena: each arena of its own would hold 64 MiB of
  // address space for the rest of the run.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_ARENA_MAX, 1);
  ParallelRun run(state, file, starts);
  if (run.Start(workers) == 0) return std::nullopt;
  return run.MergeAll(state, progress);
}

}  // namespace quorvane
