// The file read in segments on several threads: the same state as the
// per-byte rules over what one reader would read, also when the file
// shrinks, grows or fails while it is read.

#include "analysis/parallel_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/file_intake.h"
#include "analysis/text_scanner.h"
#include "driver/console/exit_status.h"
#include "support/random_text.h"
#include "support/scan_setup.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::Mix;
using testing::PrepareForScan;
using testing::RandomText;
using testing::Rng;

// A regular file in memory. After `shrinkAfter` reads it holds only its
// first `shrunkTo` bytes; a read that reaches `failFrom` fails.
struct Behaviour {
  std::size_t shrinkAfter = SIZE_MAX;
  std::size_t shrunkTo = 0;
  std::uint64_t failFrom = UINT64_MAX;
};

class PositionalFile final : public InputFile {
 public:
  PositionalFile(const Bytes& bytes, Behaviour behaviour) : bytes_(bytes), behaviour_(behaviour) {}
  std::uint64_t Size() override { return bytes_.size(); }
  std::size_t Read(std::uint8_t*, std::size_t) override { throw IoFailure{EINVAL, "read in step"}; }
  void Close() override {}
  bool ReadsAtOffsets() const override { return true; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity) override {
    std::size_t size = bytes_.size();
    {
      const std::lock_guard lock(mutex_);
      if (reads_++ >= behaviour_.shrinkAfter) size = behaviour_.shrunkTo;
    }
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::uint64_t>(capacity, size - offset);
    if (offset + n > behaviour_.failFrom) throw IoFailure{EIO, "cannot read the file"};
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  const Bytes& bytes_;
  const Behaviour behaviour_;
  std::mutex mutex_;
  std::size_t reads_ = 0;
};

// Cuts anywhere, not only where the plan puts them.
std::vector<std::uint64_t> OddStarts(std::uint64_t size, std::size_t segments) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t k = 1; k < segments; ++k) starts.push_back(size * k / segments + k * 7 % 13);
  return starts;
}

// What the one-thread scan leaves after the first `n` bytes; it is held to
// the per-byte rules by the scanner's own tests.
std::string DifferencesFromOneScan(const Bytes& text, std::size_t n, const AnalysisState& got) {
  AnalysisState want;
  PrepareForScan(want, false);
  CountBytes(want, {text.data(), n});
  ScanBlocks(want, {text.data(), n});
  std::string out;
  const auto field = [&out](const char* name, std::uint64_t a, std::uint64_t b) {
    if (a != b) out += std::string(name) + ": " + std::to_string(a) + " != " + std::to_string(b) + "\n";
  };
  field("separatorSeen", want.separatorSeen, got.separatorSeen);
  field("terminatorSeen", want.terminatorSeen, got.terminatorSeen);
  field("wordPos", static_cast<std::uint64_t>(want.wordPos), static_cast<std::uint64_t>(got.wordPos));
  field("totalWords", want.totalWords, got.totalWords);
  field("sentences", want.sentences, got.sentences);
  field("differentWords", want.differentWords, got.differentWords);
  field("rows", want.wordTable.rows(), got.wordTable.rows());
  if (want.wordPos == got.wordPos &&
      !std::equal(want.wordBuffer.begin() + 1, want.wordBuffer.begin() + want.wordPos,
                  got.wordBuffer.begin() + 1)) {
    out += "wordBuffer differs\n";
  }
  for (std::uint64_t r = 1; r <= std::min(want.wordTable.rows(), got.wordTable.rows()); ++r) {
    if (want.wordTable.wordText(r) != got.wordTable.wordText(r) ||
        want.wordTable.wordCount(r) != got.wordTable.wordCount(r)) {
      out += "row " + std::to_string(r) + " differs\n";
      break;
    }
  }
  if (want.byteFreq != got.byteFreq) out += "byte counts differ\n";
  return out;
}

struct Outcome {
  std::optional<std::uint64_t> bytes;
  std::string differences;
};

Outcome AnalyseWith(const Bytes& text, const Behaviour& behaviour, const std::vector<std::uint64_t>& starts,
                    unsigned workers, std::size_t expectAtLeast) {
  PositionalFile file(text, behaviour);
  AnalysisState state;
  PrepareForScan(state, false);
  state.fileSize = text.size();
  Outcome run;
  run.bytes = AnalyseInParallel(state, file, starts, workers);
  if (!run.bytes) return run;
  if (*run.bytes < expectAtLeast || *run.bytes > text.size()) {
    run.differences = "read " + std::to_string(*run.bytes) + " bytes";
    return run;
  }
  run.differences = DifferencesFromOneScan(text, *run.bytes, state);
  return run;
}

class ParallelIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rng rng(4242);
    text_ = RandomText(rng, Mix::Mixed, 300 * BlockSize + 77);
    // Few different words: the segments after the first are scanned over its table and merged.
    while (prose_.size() < 300 * BlockSize + 77) {
      const std::string word = "w" + std::to_string(rng() % 300) + (rng() % 9 == 0 ? ". T" : " ");
      prose_.insert(prose_.end(), word.begin(), word.end());
    }
  }
  Bytes text_;
  Bytes prose_;
};

TEST_F(ParallelIntakeTest, EqualsOneReaderAtAnyNumberOfThreadsAndSegments) {
  for (const Bytes* text : {&text_, &prose_}) {
    SCOPED_TRACE(text == &text_ ? "many new words: on in step after the first segment" : "few words");
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
      for (std::size_t segments : {1u, 2u, 5u, 17u}) {
        SCOPED_TRACE(std::to_string(workers) + " threads, " + std::to_string(segments) + " segments");
        const Outcome run = AnalyseWith(*text, {}, OddStarts(text->size(), segments), workers, text->size());
        ASSERT_TRUE(run.bytes.has_value());
        EXPECT_EQ(*run.bytes, text->size());
        EXPECT_EQ(run.differences, "");
      }
    }
    const Outcome planned = AnalyseWith(*text, {}, PlanSegments(text->size(), 4), 4, text->size());
    EXPECT_EQ(planned.differences, "");
  }
}

// A file cut short before or while it is read: the text ends at the first
// short read, wherever the threads were, and no later bytes count.
TEST_F(ParallelIntakeTest, AFileThatShrinksEndsAtTheFirstShortRead) {
  const std::size_t cut = 123 * BlockSize + 5;
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::size_t atLeast;
  };
  const Case cases[] = {
      {"before the first read", {0, cut, UINT64_MAX}, cut},
      {"after some reads", {40, cut, UINT64_MAX}, cut},
      {"to nothing", {10, 0, UINT64_MAX}, 0},
      {"with a failing read past the cut", {0, cut, cut + 2 * BlockSize}, cut},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " threads");
      for (const Bytes* text : {&text_, &prose_}) {
        const Outcome run = AnalyseWith(*text, c.behaviour, OddStarts(text->size(), 9), workers, c.atLeast);
        ASSERT_TRUE(run.bytes.has_value());
        EXPECT_EQ(run.differences, "");
      }
    }
  }
}

// A file that grew after it was sized is read on to its end.
TEST_F(ParallelIntakeTest, AFileThatGrewIsReadToItsEnd) {
  const Outcome run = AnalyseWith(text_, {}, OddStarts(text_.size() / 2, 6), 3, text_.size());
  ASSERT_TRUE(run.bytes.has_value());
  EXPECT_EQ(*run.bytes, text_.size());
  EXPECT_EQ(run.differences, "");
}

TEST_F(ParallelIntakeTest, AFailedReadInAnySegmentIsThrown) {
  for (std::uint64_t failFrom : {std::uint64_t{10}, text_.size() / 2, text_.size() - 3}) {
    SCOPED_TRACE("failing from " + std::to_string(failFrom));
    PositionalFile file(text_, {SIZE_MAX, 0, failFrom});
    AnalysisState state;
    PrepareForScan(state, false);
    try {
      AnalyseInParallel(state, file, OddStarts(text_.size(), 7), 4);
      ADD_FAILURE() << "no failure";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.error, EIO);
    }
  }
}

// A control group tree in a scratch folder: the tightest limit on the way up counts.
TEST(ControlGroupCoresTest, TheTightestQuotaFromTheGroupUpToTheRoot) {
  char pattern[] = "/tmp/quorvane-cgroup-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const auto write = [&root](const std::string& dir, const std::string& text) {
    std::filesystem::create_directories(root + dir);
    std::ofstream(root + dir + "/cpu.max") << text;
  };
  write("/a", "250000 100000\n");
  write("/a/b", "max 100000\n");
  write("/a/b/c", "800000 100000\n");
  write("/x", "50000 100000\n");
  struct Case {
    const char* list;
    unsigned cores;
  };
  const Case cases[] = {
      {"0::/a/b/c\n", 3},                        // 2.5 cores above it, rounded up
      {"0::/a/b\n", 3},                          // no limit of its own
      {"0::/x\n", 1},                            // half a core is one
      {"0::/\n", 0},                             // the root has none
      {"12:cpu,cpuacct:/a\n11:memory:/a\n", 0},  // version 1 only
      {"1:name=systemd:/x\n0::/a/b/c\n", 3},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ControlGroupCores(c.list, root), c.cores);
  }
  std::filesystem::remove_all(root);
}

TEST(ParallelPlanTest, SegmentsStartAtZeroAndRiseInWholeChunks) {
  for (std::uint64_t size :
       {std::uint64_t{1}, std::uint64_t{5} << 20, std::uint64_t{250} << 20, std::uint64_t{1} << 40}) {
    for (unsigned workers : {1u, 2u, 15u, 64u}) {
      const std::vector<std::uint64_t> starts = PlanSegments(size, workers);
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(workers) + " workers");
      ASSERT_FALSE(starts.empty());
      EXPECT_EQ(starts[0], 0u);
      for (std::size_t k = 1; k < starts.size(); ++k) {
        EXPECT_GT(starts[k], starts[k - 1]);
        EXPECT_EQ(starts[k] % BlockSize, 0u);
        EXPECT_LT(starts[k], size);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
