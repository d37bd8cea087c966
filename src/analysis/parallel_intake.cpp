#include "analysis/parallel_intake.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "analysis/chunk_reader.h"
#include "analysis/segment_scan.h"
#include "analysis/shared_words.h"
#include "analysis/text_scanner.h"
#include "analysis/worker_pool.h"

namespace quorvane {
namespace {

// A worker needs little stack; the default 8 MiB each would count against
// an address-space limit.
constexpr std::size_t WorkerStack = std::size_t{1} << 20;
constexpr std::chrono::milliseconds ProgressEvery{100};

constexpr std::string_view ShortAtStart = "the memory ran short as the threads started";
constexpr std::string_view ShortWhileReading = "the memory ran short while the threads read";
constexpr std::string_view ShortWhileHanding = "the memory ran short while the threads handed their words on";
constexpr std::string_view ShortWhileOrdering = "the memory ran short while the rows were put in order";
// What the threads' own tables may take together: on up to 19 cores, the
// largest table each, room for the 40000 different words of English (with
// 65536 words each, sized once, the run took 0.70 x the CPU time of 16384
// words each).
constexpr std::uint64_t OwnTablesBytes = std::uint64_t{32} << 20;

class ParallelRun;

// One thread's share of the run: what it scans with.
struct Worker {
  Worker(ParallelRun& owner, const AnalysisState& state, SharedWords& shared, std::uint64_t ownRows,
         OwnTableSpace& space)
      : run(owner),
        words(state.wordTable, shared, ownRows, &space),
        scanner(state, words),
        buffer(NewChunkBuffer(ChunkSize)) {}
  // What a worker holds besides its words: the buffer, the stack its
  // thread has of the pool, the scanner's state.
  static constexpr std::uint64_t Bytes = ChunkSize + WorkerStack + (std::uint64_t{64} << 10);

  ParallelRun& run;
  WorkerWords words;
  SegmentScanner scanner;
  ChunkBuffer buffer;
};

struct SegmentResult {
  SegmentEdges edges;
  // A read failed; nothing of the segment counts.
  std::exception_ptr failure;
};

// The threads scan segments as they come, in file order, each into its
// own words; this thread merges their edges in order as they are done and
// shows the progress. Once all are scanned and every thread has handed
// its words on, the threads put the shared words in order together, as
// the pool's task lists.
class ParallelRun {
 public:
  ParallelRun(AnalysisState& state, InputFile& file, const std::vector<std::uint64_t>& starts,
              std::uint64_t ownRows, std::size_t handBlocks, WordsExpected expected,
              const std::function<void(std::uint64_t)>& progress)
      : shared_(state.wordTable, handBlocks, expected),
        state_(state),
        file_(file),
        starts_(starts),
        ownRows_(ownRows),
        progress_(progress),
        results_(starts.size()) {}
  // Stops the threads; the pool, the last member, joins them.
  ~ParallelRun() { stop_ = true; }
  ParallelRun(const ParallelRun&) = delete;
  ParallelRun& operator=(const ParallelRun&) = delete;

  ParallelOutcome Run(unsigned threads);
  void Work(Worker& worker);

 private:
  // Up to `threads` started; fewer where the system refuses more.
  unsigned Start(unsigned threads);
  // Up to `threads` workers, fewer when the memory runs short; false when
  // it ran short before the first.
  bool MakeWorkers(unsigned threads);
  // The workers from the n-th on, never started, given up.
  void DropWorkersFrom(std::size_t n);
  // Stops the threads and joins them; rethrows what one threw.
  void StopAll();
  void ScanSegments(Worker& worker);
  SegmentResult ScanSegment(Worker& worker, std::size_t k);
  // Segment k's result, once it is there; nothing when memory ran short.
  std::unique_ptr<SegmentResult> WaitFor(std::size_t k);
  bool WaitForWorkers();
  // The first shortage stops the run.
  void RanShort(std::string_view where) {
    {
      const std::lock_guard lock(mutex_);
      if (shortWhere_.empty()) shortWhere_ = where;
    }
    stop_ = true;
    changed_.notify_all();
  }
  ParallelOutcome Short() const { return {ParallelOutcome::Kind::ShortOfMemory, 0, 0, shortWhere_}; }
  void ShowProgress() {
    if (progress_) progress_(bytesRead_.load(std::memory_order_relaxed));
  }
  ParallelOutcome Merge();
  // The segments' edges in order, as the threads are done with them; an
  // outcome when the run ends there. The words completed at the edges go
  // to `edgeWords`.
  std::optional<ParallelOutcome> MergeEdges(std::vector<PlacedCount>& edgeWords, std::uint64_t& bytes);
  // The edges' words to the shared words, and the scan's end
  // (EndSegmentedScan) into the state; an outcome when the memory runs short.
  std::optional<ParallelOutcome> PutInOrder(const std::vector<PlacedCount>& edgeWords);

  // Safe on any thread by its own locks; first, as it is aligned to cache lines.
  SharedWords shared_;
  // Set before the threads start, only read by them.
  AnalysisState& state_;
  InputFile& file_;
  const std::vector<std::uint64_t>& starts_;
  const std::uint64_t ownRows_;
  const std::function<void(std::uint64_t)>& progress_;
  // The workers' own tables; given back once they are through with them.
  OwnTableSpace ownSpace_;
  // Each worker's own, but for what the run reads of it once the worker
  // is through with its segments (workersBusy_ tells).
  std::vector<std::unique_ptr<Worker>> workers_;
  MemoryShare memory_;

  // Under mutex_, and changed_ is notified when they change.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<SegmentResult>> results_;
  // Workers not through with their segments and their words: counted
  // down by each worker, waited for by the merge.
  std::size_t workersBusy_ = 0;
  // Where the memory first ran short, empty while it has not: set by
  // RanShort on any thread, read by the merge, which then gives up.
  std::string_view shortWhere_;

  // Atomics, read and written anywhere without the lock.
  // The next segment to scan, taken by the workers in turn.
  std::atomic<std::size_t> nextSegment_{0};
  // No segment from this one on is needed, as one before it failed or
  // ended: set by the worker that met it, read by the workers, which stop.
  std::atomic<std::size_t> neededBefore_{SIZE_MAX};
  // The run is over (short of memory, a failed read, the end): set by
  // RanShort and StopAll, read by the workers, which stop scanning.
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytesRead_{0};
  // Last, so that its threads are joined before anything they use goes.
  WorkerPool pool_{WorkerStack};
};

bool ParallelRun::MakeWorkers(unsigned threads) {
  ownSpace_.Map(threads * OwnTable::SpaceFor(ownRows_));
  for (unsigned i = 0; i < threads; ++i) {
    // No room for another: go on with the workers there are.
    try {
      memory_.Take(Worker::Bytes);
    } catch (const std::bad_alloc&) {
      return i != 0;
    }
    try {
      workers_.push_back(std::make_unique<Worker>(*this, state_, shared_, ownRows_, ownSpace_));
    } catch (const std::bad_alloc&) {
      memory_.Give(Worker::Bytes);
      return i != 0;
    }
    try {
      pool_.Reserve();
    } catch (const std::bad_alloc&) {
      DropWorkersFrom(i);
      return i != 0;
    }
  }
  return true;
}

void ParallelRun::DropWorkersFrom(std::size_t n) {
  while (workers_.size() > n) {
    workers_.pop_back();
    memory_.Give(Worker::Bytes);
  }
}

unsigned ParallelRun::Start(unsigned threads) {
  memory_.DrawOn(state_.memoryBudget);
  // Every worker is made before a thread starts: the first threads'
  // allocations and page faults would hold up the making of the others
  // (15 threads took 17 ms to start that way, 4 to 12 ms this way).
  if (!MakeWorkers(threads)) {
    RanShort(ShortAtStart);
    return 0;
  }
  std::size_t started = 0;
  for (; started < workers_.size(); ++started) {
    Worker& worker = *workers_[started];
    {
      const std::lock_guard lock(mutex_);
      ++workersBusy_;
    }
    // A process limit, say: go on with the threads there are.
    if (!pool_.Start([this, &worker] { Work(worker); })) {
      const std::lock_guard lock(mutex_);
      --workersBusy_;
      break;
    }
  }
  pool_.ReleaseUnused();
  DropWorkersFrom(started);
  return static_cast<unsigned>(started);
}

void ParallelRun::StopAll() {
  stop_ = true;
  pool_.Join();
}

void ParallelRun::Work(Worker& worker) {
  worker.words.FaultIn();
  try {
    ScanSegments(worker);
  } catch (const std::bad_alloc&) {
    RanShort(ShortWhileReading);
  }
  try {
    if (!stop_) worker.words.Flush();
  } catch (const std::bad_alloc&) {
    RanShort(ShortWhileHanding);
  }
  {
    const std::lock_guard lock(mutex_);
    --workersBusy_;
  }
  changed_.notify_all();
}

void ParallelRun::ScanSegments(Worker& worker) {
  for (;;) {
    const std::size_t k = nextSegment_.fetch_add(1);
    if (k >= starts_.size() || k >= neededBefore_ || stop_) return;
    auto result = std::make_unique<SegmentResult>(ScanSegment(worker, k));
    if (result->failure || result->edges.ended) {
      std::size_t needed = neededBefore_;
      while (k + 1 < needed && !neededBefore_.compare_exchange_weak(needed, k + 1)) {
      }
    }
    {
      const std::lock_guard lock(mutex_);
      results_[k] = std::move(result);
    }
    changed_.notify_all();
  }
}

SegmentResult ParallelRun::ScanSegment(Worker& worker, std::size_t k) {
  SegmentScanner& scanner = worker.scanner;
  scanner.Begin(starts_[k]);
  const std::uint64_t end = k + 1 < starts_.size() ? starts_[k + 1] : UINT64_MAX;
  std::uint64_t at = starts_[k];
  bool ended = false;
  std::exception_ptr failure;
  try {
    // A segment that is no longer needed stops; what it leaves is never merged.
    while (at < end && !stop_ && k < neededBefore_) {
      const auto want = static_cast<std::size_t>(std::min(end, ChunkEndAfter(at)) - at);
      const std::size_t got = file_.ReadAt(at, worker.buffer.get(), want);
      scanner.Add({worker.buffer.get(), got});
      bytesRead_.fetch_add(got, std::memory_order_relaxed);
      at += got;
      if (got < want) {
        ended = true;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  return {scanner.End(ended), failure};
}

std::unique_ptr<SegmentResult> ParallelRun::WaitFor(std::size_t k) {
  std::unique_lock lock(mutex_);
  while (!results_[k] && shortWhere_.empty()) {
    // Now and then the share read so far, while the threads read on.
    if (!changed_.wait_for(lock, ProgressEvery, [this, k] { return results_[k] || !shortWhere_.empty(); })) {
      lock.unlock();
      ShowProgress();
      lock.lock();
    }
  }
  if (!shortWhere_.empty()) return nullptr;
  return std::move(results_[k]);
}

bool ParallelRun::WaitForWorkers() {
  std::unique_lock lock(mutex_);
  while (!changed_.wait_for(lock, ProgressEvery, [this] { return workersBusy_ == 0; })) {
    lock.unlock();
    ShowProgress();
    lock.lock();
  }
  return shortWhere_.empty();
}

std::optional<ParallelOutcome> ParallelRun::MergeEdges(std::vector<PlacedCount>& edgeWords,
                                                       std::uint64_t& bytes) {
  const auto completed = [&edgeWords](const KeyWords& key, std::uint64_t start) {
    edgeWords.push_back({key, 1, start});
  };
  EdgeMerger merger(state_, completed);
  for (std::size_t k = 0; k < starts_.size(); ++k) {
    const std::unique_ptr<SegmentResult> result = WaitFor(k);
    if (!result) return Short();
    if (result->failure) {
      StopAll();
      std::rethrow_exception(result->failure);
    }
    try {
      merger.Merge(result->edges);
    } catch (const std::bad_alloc&) {
      RanShort(ShortWhileReading);
      return Short();
    }
    bytes += result->edges.length;
    ShowProgress();
    if (result->edges.ended) {
      if (k + 1 == starts_.size()) break;
      return ParallelOutcome{ParallelOutcome::Kind::FileShrank, 0, 0,
                             "the file was cut short while it was read"};
    }
  }
  return std::nullopt;
}

std::optional<ParallelOutcome> ParallelRun::PutInOrder(const std::vector<PlacedCount>& edgeWords) {
  try {
    for (const PlacedCount& word : edgeWords) shared_.Add(word);
  } catch (const std::bad_alloc&) {
    RanShort(ShortWhileHanding);
    return Short();
  }
  try {
    std::vector<const SegmentScanner*> scanners;
    for (const auto& w : workers_) scanners.push_back(&w->scanner);
    EndSegmentedScan(
        state_, shared_, scanners,
        [this](std::size_t n, const std::function<void(std::size_t)>& task) { pool_.ForEach(n, task); });
  } catch (const std::bad_alloc&) {
    RanShort(ShortWhileOrdering);
    return Short();
  }
  return std::nullopt;
}

ParallelOutcome ParallelRun::Merge() {
  // The words completed at the edges, two a segment at most, go to the
  // shared words once the threads are through with theirs.
  std::vector<PlacedCount> edgeWords;
  std::uint64_t bytes = 0;
  if (auto ended = MergeEdges(edgeWords, bytes)) return *ended;
  const bool done = WaitForWorkers();
  // Before the rows are put in order, which takes memory of its own.
  ownSpace_.Release();
  if (!done) return Short();
  if (auto ended = PutInOrder(edgeWords)) return *ended;
  state_.wordsInParts->SetReaders(static_cast<unsigned>(workers_.size()));
  return {ParallelOutcome::Kind::Done, bytes, 0, "read in segments on several threads"};
}

ParallelOutcome ParallelRun::Run(unsigned threads) {
  const unsigned started = Start(threads);
  if (started == 0 && !shortWhere_.empty()) return Short();
  if (started == 0) return {ParallelOutcome::Kind::NoThread, 0, 0, "no thread could be started"};
  ParallelOutcome outcome = Merge();
  outcome.threads = started;
  StopAll();
  if (outcome.kind != ParallelOutcome::Kind::Done) {
    // As it was: the text is to be read again from its start.
    StartScan(state_);
    state_.byteFreq.fill(0);
  }
  return outcome;
}

}  // namespace

std::uint64_t OwnRowsFor(unsigned threads) {
  return std::max(OwnTable::WordsWithin(OwnTablesBytes / std::max(threads, 1u)), LeastOwnRows);
}

ParallelOutcome AnalyseInParallel(AnalysisState& state, InputFile& file,
                                  const std::vector<std::uint64_t>& starts, unsigned threads,
                                  const std::function<void(std::uint64_t)>& progress,
                                  std::optional<std::uint64_t> ownRows, std::size_t handBlocks,
                                  WordsExpected expected) {
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(threads, starts.size()));
  ParallelOutcome outcome;
  {
    ParallelRun run(state, file, starts, ownRows.value_or(OwnRowsFor(wanted)), handBlocks, expected,
                    progress);
    outcome = run.Run(wanted);
  }
  return outcome;
}

}  // namespace quorvane
