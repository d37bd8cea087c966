// The file read in segments on several threads: the same state as the
// per-byte rules over what one reader would read, whichever thread meets a
// word first, also when the file shrinks, grows or fails while it is read,
// and, when memory runs short, everything given back for reading in step.

#include "analysis/parallel_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "analysis/file_intake.h"
#include "analysis/intake_plan.h"
#include "analysis/shared_words.h"
#include "analysis/text_scanner.h"
#include "support/memory_file.h"
#include "support/one_scan.h"
#include "support/random_text.h"
#include "support/scan_setup.h"

namespace quorvane {
namespace {

using testing::Bytes;
using testing::FileScript;
using testing::MemoryFile;
using testing::Mix;
using testing::PrepareForScan;
using testing::Prose;
using testing::RandomText;
using testing::Rng;

// Room kept back for each row, as the entry keeps for the ranking.
constexpr std::uint64_t RowReserve = 96;

FileScript AtOffsets(const Bytes& text) {
  FileScript script;
  script.bytes.assign(text.begin(), text.end());
  script.atOffsets = true;
  return script;
}

// Cuts anywhere, not only where the plan puts them.
std::vector<std::uint64_t> OddStarts(std::uint64_t size, std::size_t segments) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t k = 1; k < segments; ++k) starts.push_back(size * k / segments + k * 7 % 13);
  return starts;
}

// What the one-thread scan leaves after the first `n` bytes, which the
// scanner's own tests hold to the per-byte rules, against `got`.
std::string DifferencesFromOneScan(const Bytes& text, std::size_t n, const AnalysisState& got) {
  AnalysisState want;
  testing::ScanOnce(want, {text.data(), n});
  want.fileSize = got.fileSize;
  return testing::StateDifferences(want, got);
}

struct Analysed {
  ParallelOutcome outcome;
  std::string differences;
};

Analysed AnalyseWith(const FileScript& script, const Bytes& text, const std::vector<std::uint64_t>& starts,
                     unsigned threads, std::optional<std::uint64_t> ownRows = std::nullopt,
                     std::size_t handBlocks = 0, WordsExpected expected = {}) {
  MemoryFile file(script);
  AnalysisState state;
  PrepareForScan(state, false);
  state.fileSize = text.size();
  Analysed run;
  run.outcome = AnalyseInParallel(state, file, starts, threads, {}, ownRows, handBlocks, expected);
  if (run.outcome.kind == ParallelOutcome::Kind::Done) {
    run.differences = run.outcome.bytes > text.size()
                          ? "read too much"
                          : DifferencesFromOneScan(text, run.outcome.bytes, state);
  }
  return run;
}

class ParallelIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rng rng(4242);
    mixed_ = RandomText(rng, Mix::Mixed, 300 * BlockSize + 77);
    prose_ = Prose(rng, 300, 300 * BlockSize + 77);
    vocabulary_ = Prose(rng, 20000, 300 * BlockSize + 77);
  }
  Bytes mixed_;
  Bytes prose_;
  Bytes vocabulary_;
};

// Every thread count up to more than there are segments, with the own
// tables of the threads as large as they come, holding a few words or
// none, made for fewer words than the text holds or for far more, the
// blocks of the words handed on as many as the memory holds or the fewest
// there can be, so that they are counted again and again, and the shared
// table sized for the words expected: none, ten times too many (also of
// long words), a tenth of them, or a few, all long.
TEST_F(ParallelIntakeTest, EqualsOneScanAtEveryThreadCount) {
  struct Sizes {
    std::optional<std::uint64_t> ownRows;
    std::size_t handBlocks;
    WordsExpected expected;
  };
  const Sizes sizes[] = {{std::nullopt, 0, {}},
                         {0, 1, {200000, 20000}},
                         {5, 0, {2000, 0}},
                         {std::nullopt, 1, {200000, 0}},
                         {0, 0, {200000, 0}},
                         {3000, 2, {40, 40}},
                         {LeastOwnRows, 0, {20000, 20000}},
                         {OwnTable::MostWords, 1, {}}};
  for (const Bytes* text : {&mixed_, &prose_, &vocabulary_}) {
    SCOPED_TRACE(text == &mixed_ ? "random bytes" : text == &prose_ ? "300 words" : "20000 words");
    for (unsigned threads = 1; threads <= 17; ++threads) {
      for (const auto& starts : {OddStarts(text->size(), 9), PlanSegments(text->size(), threads)}) {
        const Sizes& size = sizes[threads % std::size(sizes)];
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(starts.size()) + " segments, " +
                     (size.ownRows ? std::to_string(*size.ownRows) : "default") + " own rows, " +
                     std::to_string(size.handBlocks) + " blocks, " + std::to_string(size.expected.words) +
                     " words expected");
        const Analysed run = AnalyseWith(AtOffsets(*text), *text, starts, threads, size.ownRows,
                                         size.handBlocks, size.expected);
        ASSERT_EQ(run.outcome.kind, ParallelOutcome::Kind::Done) << run.outcome.why;
        EXPECT_EQ(run.outcome.bytes, text->size());
        EXPECT_LE(run.outcome.threads, std::min<std::size_t>(threads, starts.size()));
        EXPECT_EQ(run.differences, "");
      }
    }
  }
}

// A large vocabulary fills every part of the shared words.
TEST_F(ParallelIntakeTest, AVocabularyFillsEveryPart) {
  MemoryFile file(AtOffsets(vocabulary_));
  AnalysisState state;
  PrepareForScan(state, false);
  const ParallelOutcome outcome = AnalyseInParallel(state, file, OddStarts(vocabulary_.size(), 11), 4, {}, 0);
  ASSERT_EQ(outcome.kind, ParallelOutcome::Kind::Done);
  ASSERT_TRUE(state.wordsInParts.has_value());
  const TableInParts& table = *state.wordsInParts;
  ASSERT_EQ(table.parts(), std::size_t{1} << SharedWords::PartBits);
  for (std::size_t p = 0; p < table.parts(); ++p) EXPECT_GT(table.part(p).words(), 0u) << p;
  EXPECT_EQ(DifferencesFromOneScan(vocabulary_, vocabulary_.size(), state), "");
}

// The first segment's reads are slow, so that the threads on the later ones
// meet its words first; and words of equal counts are first met in turn in
// every segment. Their rows are those of one scan, in one scan's order.
TEST_F(ParallelIntakeTest, AWordMetFirstByALaterThreadKeepsItsPlace) {
  std::vector<std::string> parts(8);
  for (std::size_t w = 0; w < 3000; ++w) {
    const std::string word = "t" + std::to_string(w * 7919 % 10007);
    parts[w % parts.size()] += word + " ";
    parts[(w + 3) % parts.size()] += word + ". ";
    parts[0] += word + ", ";
  }
  std::string all;
  std::vector<std::uint64_t> starts;
  for (const std::string& part : parts) {
    starts.push_back(all.empty() ? 0 : all.size() + 2);
    all += part;
  }
  const Bytes text(all.begin(), all.end());
  FileScript script = AtOffsets(text);
  script.slowBefore = starts[1];
  script.slowBy = std::chrono::milliseconds(30);
  for (const std::optional<std::uint64_t> own :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    const Analysed run = AnalyseWith(script, text, starts, 4, own);
    ASSERT_EQ(run.outcome.kind, ParallelOutcome::Kind::Done);
    EXPECT_EQ(run.differences, "");
  }
}

// A file cut short while it is read: no segment after the cut may count,
// so the threads give way to a reading from the start, with nothing kept;
// a cut within the last segment, or a file that grew, is read to its end.
TEST_F(ParallelIntakeTest, AFileThatChangesEndsAtTheFirstShortRead) {
  const std::size_t cut = 123 * BlockSize + 5;
  struct Case {
    const char* name;
    std::vector<FileScript::Change> changes;
    ParallelOutcome::Kind kind;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"cut before the first read", {{0, cut, ""}}, ParallelOutcome::Kind::FileShrank, 0},
      {"cut to nothing after some reads", {{3, 0, ""}}, ParallelOutcome::Kind::FileShrank, 0},
      {"cut within the last segment",
       {{0, mixed_.size() - 100, ""}},
       ParallelOutcome::Kind::Done,
       mixed_.size() - 100},
      {"grown", {{2, SIZE_MAX, std::string(5000, 'g')}}, ParallelOutcome::Kind::Done, mixed_.size() + 5000},
  };
  Bytes grown = mixed_;
  grown.insert(grown.end(), 5000, 'g');
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      FileScript script = AtOffsets(mixed_);
      script.changes = c.changes;
      MemoryFile file(script);
      AnalysisState state;
      PrepareForScan(state, false);
      const ParallelOutcome outcome = AnalyseInParallel(state, file, OddStarts(mixed_.size(), 9), threads);
      ASSERT_EQ(outcome.kind, c.kind) << outcome.why;
      if (c.kind == ParallelOutcome::Kind::Done) {
        EXPECT_EQ(outcome.bytes, c.bytes);
        EXPECT_EQ(DifferencesFromOneScan(grown, c.bytes, state), "");
      } else {
        AnalysisState untouched;
        PrepareForScan(untouched, false);
        EXPECT_EQ(DifferencesFromOneScan(grown, 0, state), "") << "the state as it was";
      }
    }
  }
}

// Reads fail in several segments, each with an error of its own, and the
// segments before the fourth are read slowly, so that a later segment
// fails first: the error thrown is that of the first failing segment in
// file order, and a short read before it ends the text there instead, as
// one reader's would.
TEST_F(ParallelIntakeTest, AFailedReadInAnySegmentIsThrownInFileOrder) {
  const std::vector<std::uint64_t> starts = OddStarts(mixed_.size(), 7);
  // A byte of segment k.
  const auto in = [&starts](std::size_t k) { return starts[k] + 100; };
  using Failures = std::vector<FileScript::Failure>;
  struct Case {
    std::string name;
    Failures failures;
    // Every read past it fails with EIO.
    std::uint64_t failFrom = UINT64_MAX;
    std::uint64_t shortAt = UINT64_MAX;
    // The error thrown; none when the file ends short first.
    std::optional<int> error;
  };
  const Case cases[] = {
      {"from byte 10 on", {}, 10, UINT64_MAX, EIO},
      {"from the middle on", {}, mixed_.size() / 2, UINT64_MAX, EIO},
      {"from 3 bytes before the end on", {}, mixed_.size() - 3, UINT64_MAX, EIO},
      {"in the first segment and the last", {{in(0), ENXIO}, {in(6), EACCES}}, UINT64_MAX, UINT64_MAX, ENXIO},
      {"in three slow and fast segments",
       {{in(2), EACCES}, {in(3), ENXIO}, {in(5), EIO}},
       UINT64_MAX,
       UINT64_MAX,
       EACCES},
      {"in fast segments only",
       {{in(4), ENOSPC}, {in(5), EIO}, {in(6), ENXIO}},
       UINT64_MAX,
       UINT64_MAX,
       ENOSPC},
      {"at the last byte alone", {{mixed_.size() - 1, ENXIO}}, UINT64_MAX, UINT64_MAX, ENXIO},
      {"after a short read in an earlier segment",
       {{in(4), EIO}, {in(5), ENXIO}},
       UINT64_MAX,
       in(1),
       std::nullopt},
      {"after a short read in the same segment", {{in(3) + 50, EIO}}, UINT64_MAX, in(3), std::nullopt},
      {"before a short read in a later segment", {{in(2), EACCES}}, UINT64_MAX, in(4), EACCES},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u, 7u}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads");
      FileScript script = AtOffsets(mixed_);
      script.failures = c.failures;
      script.failFrom = c.failFrom;
      script.shortAt = c.shortAt;
      script.slowBefore = starts[3];
      script.slowBy = std::chrono::milliseconds(20);
      MemoryFile file(script);
      AnalysisState state;
      PrepareForScan(state, false);
      try {
        const ParallelOutcome outcome = AnalyseInParallel(state, file, starts, threads);
        EXPECT_FALSE(c.error.has_value()) << "no failure";
        EXPECT_EQ(outcome.kind, ParallelOutcome::Kind::FileShrank) << outcome.why;
      } catch (const IoFailure& failure) {
        EXPECT_EQ(failure.error, c.error.value_or(0));
      }
    }
  }
}

// The least memory with which one thread reads `text` in step; the table
// keeps back room for each row as the entry's does.
std::uint64_t OneThreadNeed(const Bytes& text) {
  const auto fits = [&text](std::uint64_t bytes) {
    MemoryBudget budget(bytes);
    try {
      AnalysisState state;
      PrepareForScan(state, false);
      state.memoryBudget = &budget;
      state.wordTable.SetBudget(budget, RowReserve);
      ScanBlocks(state, text);
      FinishScan(state);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 34;
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    (fits(mid) ? high : low) = mid;
  }
  return high;
}

// At every budget from a third of one thread's need to well above it, the
// threads either finish, or give back every byte they took for reading in
// step, which then ends as one thread's reading does. With one thread and
// own tables of no words or of many, each place where the memory can run
// short is met: while the threads read, while they hand their words on,
// while the rows are put in order.
TEST_F(ParallelIntakeTest, ShortOfMemoryTheThreadsGiveEverythingBack) {
  Rng rng(77);
  const Bytes text = Prose(rng, 40000, 250 * BlockSize);
  const std::uint64_t need = OneThreadNeed(text);
  struct Case {
    unsigned threads;
    std::optional<std::uint64_t> ownRows;
    std::size_t handBlocks;
    std::vector<std::string_view> triggers;
    WordsExpected expected;
  };
  // A few blocks for the words handed on are counted while the threads
  // read; as many as the memory holds, at the end. The words expected are
  // near what the text holds, or far more than the budgets have room for.
  const Case cases[] = {
      {1, 0, 8, {"while the threads read", "while the rows were put in order"}, {}},
      {1, 0, 0, {"while the rows were put in order"}, {}},
      {1, 100000, 0, {"as the threads started", "while the threads handed their words on"}, {}},
      {3, std::nullopt, 0, {}, {}},
      {4, 0, 3, {}, {}},
      {2, 0, 0, {"while the rows were put in order"}, {40000, 400}},
      {3, std::nullopt, 4, {}, {4000000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " +
                 (c.ownRows ? std::to_string(*c.ownRows) : "default") + " own rows, " +
                 std::to_string(c.handBlocks) + " blocks, " + std::to_string(c.expected.words) +
                 " words expected");
    std::set<std::string_view> met;
    std::size_t fellBack = 0;
    // The run at one budget: true when the threads finished.
    const auto runAt = [&](std::uint64_t bytes) {
      SCOPED_TRACE("budget " + std::to_string(bytes) + " of one thread's " + std::to_string(need));
      MemoryBudget budget(bytes);
      MemoryFile file(AtOffsets(text));
      AnalysisState state;
      PrepareForScan(state, false);
      state.memoryBudget = &budget;
      state.wordTable.SetBudget(budget, RowReserve);
      const std::uint64_t before = budget.left();
      const ParallelOutcome outcome = AnalyseInParallel(state, file, OddStarts(text.size(), 9), c.threads, {},
                                                        c.ownRows, c.handBlocks, c.expected);
      if (outcome.kind == ParallelOutcome::Kind::Done) {
        EXPECT_EQ(DifferencesFromOneScan(text, text.size(), state), "");
        return true;
      }
      EXPECT_EQ(outcome.kind, ParallelOutcome::Kind::ShortOfMemory);
      met.insert(outcome.why.substr(outcome.why.find(" ran short ") + 11));
      EXPECT_EQ(budget.left(), before) << "all given back";
      EXPECT_EQ(DifferencesFromOneScan(text, 0, state), "") << "the state as it was";
      // With all given back, reading in step is one thread's reading at
      // that budget; now and then, it is tried.
      if (fellBack++ % 4 != 0) return false;
      bool fits = true;
      try {
        ScanBlocks(state, text);
        CountBytes(state, text);
      } catch (const std::bad_alloc&) {
        fits = false;
      }
      EXPECT_EQ(fits, bytes >= need) << "in step as one thread";
      if (fits) {
        EXPECT_EQ(DifferencesFromOneScan(text, text.size(), state), "");
      }
      return false;
    };
    // Up to what a thread's own table, buffers and stack take beside the
    // words; then, between the last budget that fell short and the first
    // that did not, in small steps, as the last steps of a run take little.
    const std::uint64_t enough = 2 * need + c.threads * (std::uint64_t{6} << 20);
    std::uint64_t lastShort = 0;
    std::uint64_t firstFinished = 0;
    for (std::uint64_t bytes = need / 3; bytes < enough && firstFinished == 0;
         bytes += (enough - need) / 40) {
      (runAt(bytes) ? firstFinished : lastShort) = bytes;
    }
    for (std::uint64_t bytes = lastShort; firstFinished != 0 && bytes < firstFinished;
         bytes += (firstFinished - lastShort) / 24 + 1) {
      runAt(bytes);
    }
    EXPECT_NE(firstFinished, 0u) << "the threads finish with memory enough";
    for (std::string_view trigger : c.triggers) EXPECT_TRUE(met.contains(trigger)) << trigger;
  }
}

// The threads' own tables together stay within a few megabytes, and each
// holds the vocabulary of ordinary text. Each stays below a huge page (2
// MiB), past which the table memory is mapped on huge pages that count in
// whole.
TEST(OwnRowsTest, TheThreadsTablesTogetherStayBounded) {
  for (unsigned threads : {1u, 2u, 4u, 8u, 15u, 16u, 19u, 20u, 64u, 1000u}) {
    SCOPED_TRACE(threads);
    const std::uint64_t rows = OwnRowsFor(threads);
    EXPECT_GE(rows, 768u);
    EXPECT_LE(rows, OwnTable::MostWords);
    EXPECT_LT(OwnTable::BytesFor(rows), std::uint64_t{2} << 20);
    if (threads <= 64) {
      EXPECT_LE(threads * OwnTable::BytesFor(rows), std::uint64_t{32} << 20);
    }
  }
  EXPECT_GE(OwnRowsFor(15), 40000u) << "fifteen threads keep every word of English";
  EXPECT_GE(OwnRowsFor(19), 40000u);
}

}  // namespace
}  // namespace quorvane
