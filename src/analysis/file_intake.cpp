#include "analysis/file_intake.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "analysis/chunk_reader.h"
#include "analysis/parallel_intake.h"
#include "analysis/text_scanner.h"
#include "driver/console/io_failure.h"

namespace quorvane {
namespace {

bool LooksLikeNonText(const AnalysisState& s) {
  const auto size = static_cast<std::int64_t>(s.fileSize);
  const auto textLike = static_cast<std::int64_t>(s.textLikeSum);
  return size - textLike > textLike;
}

constexpr std::string_view NotFoundMessage = "Error: File not found !\n";
constexpr std::string_view TooSmallMessage =
    "ERROR: This file is too small !\n"
    "     - Are you sure this is a text file ?\n";
constexpr std::string_view NonTextWarning =
    "WARNING: This file doesn't seem to be a text file !\n"
    "       - If this is a document file then please convert\n"
    "         it to a simple *.txt file before proceeding !\n";

IntakeDecision Ended(IntakeEnd end, std::string_view message) { return {end, message, false, 0}; }

// Sizes the word table once, from the file's size and what its first
// megabyte shows, when nearly every word there is new: a vocabulary that
// large would make the table grow again and again, each time into fresh
// memory that the system must clear (half the time of a one-core run on 5
// million different words). The different words of a text grow as a power
// of its length below one: the power is read from the sample's two halves,
// and taken as 3/4 at most. Where fewer words are new, the vocabulary runs
// out too soon for the power to tell (it foretold 7 times the words of
// English), and the table grows as it needs.
class TableSizer {
 public:
  explicit TableSizer(std::uint64_t fileSize) : fileSize_(fileSize), active_(fileSize >= SampleBytes * 8) {}

  // The words it was sized for, when it was sized.
  std::uint64_t After(AnalysisState& state, std::uint64_t done) {
    if (!active_) return 0;
    if (halfWords_ == 0) {
      if (done >= SampleBytes / 2) {
        halfWords_ = state.totalWords;
        halfRows_ = state.wordTable.rows();
      }
      return 0;
    }
    if (done < SampleBytes) return 0;
    active_ = false;
    const WordTable& table = state.wordTable;
    const std::uint64_t wanted = Estimate(state.totalWords, table.rows(), done);
    // Only what leaves the budget room for the rest of the run.
    const MemoryBudget* budget = table.budget();
    if (wanted == 0 || (budget != nullptr && budget->left() != MemoryBudget::Unlimited &&
                        wanted * WordBytes > budget->left() / 8))
      return 0;
    // Long words in the share the sample shows.
    const std::uint64_t longWords = wanted / table.rows() * table.longRows();
    return state.wordTable.ReserveWords(wanted, longWords) ? wanted : 0;
  }

 private:
  static constexpr std::uint64_t SampleBytes = std::uint64_t{1} << 20;
  // What a word's slot takes, three quarters full.
  static constexpr std::uint64_t WordBytes = 32;

  // The different words of the whole file; 0 when the sample tells nothing.
  std::uint64_t Estimate(std::uint64_t words, std::uint64_t rows, std::uint64_t done) const {
    const SampleVocabulary sample{halfWords_, halfRows_, words, rows, 0};
    if (NewWordShare(sample) < DenseVocabularyShare) return 0;
    return WordsToExpect(sample, fileSize_, done);
  }

  std::uint64_t fileSize_;
  bool active_;
  std::uint64_t halfWords_ = 0;
  std::uint64_t halfRows_ = 0;
};

// The plan's sample, scanned into the run's state: the file's first
// PlanSampleBytes as they were read for it. A run read in step goes on
// from its scan rather than scanning those bytes again, once the reads
// show them unchanged.
class PlanSample {
 public:
  // The share of new words among the words of the sample's second half; 0
  // when the file is shorter, its read fails or the memory runs short,
  // and then the state is as it was.
  double Scan(AnalysisState& state, InputFile& file) {
    try {
      bytes_.resize(PlanSampleBytes);
      if (file.ReadAt(0, bytes_.data(), bytes_.size()) != bytes_.size()) return Drop(state);
      scanned_ = true;
      vocabulary_ = ScanHalves(state);
      return NewWordShare(*vocabulary_);
    } catch (const std::bad_alloc&) {
      return Drop(state);
    } catch (const IoFailure&) {
      // The run reads it again, and reports it then.
      return Drop(state);
    }
  }

  // The state as before the sample, for a run that reads from the start.
  double Drop(AnalysisState& state) {
    if (scanned_) {
      MemoryBudget* budget = state.wordTable.budget();
      const std::uint64_t perRow = state.wordTable.bytesPerRow();
      state.wordTable = WordTable();
      if (budget != nullptr) state.wordTable.SetBudget(*budget, perRow);
      StartScan(state);
    }
    std::vector<std::uint8_t>().swap(bytes_);
    scanned_ = false;
    kept_ = false;
    return 0;
  }

  // Of a chunk read in step from `at`, the part still to be scanned: none
  // while it is what the sample scanned, then the rest. A file changed
  // since is scanned again from its start, as it is read.
  std::span<const std::uint8_t> Unscanned(AnalysisState& state, std::span<const std::uint8_t> chunk,
                                          std::uint64_t at) {
    if (!scanned_ || kept_) return chunk;
    const std::size_t n = std::min<std::uint64_t>(chunk.size(), bytes_.size() - at);
    if (std::memcmp(chunk.data(), bytes_.data() + at, n) != 0) {
      ScanAgain(state, at);
      return chunk;
    }
    if (at + n == bytes_.size()) {
      kept_ = true;
      std::vector<std::uint8_t>().swap(bytes_);
    }
    return chunk.subspan(n);
  }

  // After the last chunk, `read` bytes in all: a file cut within the
  // sample is scanned again as far as it was read.
  void End(AnalysisState& state, std::uint64_t read) {
    if (scanned_ && !kept_) ScanAgain(state, read);
  }

  // Whether the run went on from the sample's scan.
  bool kept() const { return kept_; }
  // What its scan showed, once it was scanned whole; dropped or not.
  const std::optional<SampleVocabulary>& vocabulary() const { return vocabulary_; }

  // Where the sample foretells a large vocabulary for a file of `size`
  // bytes: whether as many bytes from its middle, scanned apart, show one
  // too (a text that begins with a list of words shows none there, and its
  // shared table sized for one took 6 times the memory). The state is as
  // it was before.
  void LookAtMiddle(AnalysisState& state, InputFile& file, std::uint64_t size) {
    middleAgrees_ = false;
    if (!vocabulary_ || WordsToExpect(*vocabulary_, size) == 0) return;
    try {
      bytes_.resize(PlanSampleBytes);
      if (file.ReadAt(size / 2, bytes_.data(), bytes_.size()) == bytes_.size()) {
        scanned_ = true;
        middleAgrees_ = NewWordShare(ScanHalves(state)) >= LargeVocabularyShare;
      }
    } catch (const std::bad_alloc&) {
      // Nothing foretold, then.
    } catch (const IoFailure&) {
      // The run reads it again, and reports it then.
    }
    Drop(state);
  }

  // The different words of a text of `size` bytes that starts as the
  // sample, and the long ones among them, foretold where the sample shows
  // a large vocabulary, whose words the threads count in shared tables
  // that would otherwise grow again and again; none where it does not, or
  // where the sample was not scanned.
  WordsExpected Foretell(std::uint64_t size) const {
    if (!vocabulary_ || !middleAgrees_) return {};
    const std::uint64_t words = WordsToExpect(*vocabulary_, size);
    if (words == 0) return {};
    return {words, words * vocabulary_->longRows / vocabulary_->rows};
  }

 private:
  // The sample's bytes scanned into the state, half by half.
  SampleVocabulary ScanHalves(AnalysisState& state) const {
    const std::span<const std::uint8_t> all(bytes_);
    SampleVocabulary v;
    ScanBlocks(state, all.first(PlanSampleBytes / 2));
    v.halfWords = state.totalWords;
    v.halfRows = state.wordTable.rows();
    ScanBlocks(state, all.subspan(PlanSampleBytes / 2));
    v.words = state.totalWords;
    v.rows = state.wordTable.rows();
    v.longRows = state.wordTable.longRows();
    return v;
  }
  // The bytes before `end` were read as the sample holds them.
  void ScanAgain(AnalysisState& state, std::uint64_t end) {
    std::vector<std::uint8_t> bytes;
    bytes.swap(bytes_);
    Drop(state);
    if (end != 0) ScanBlocks(state, std::span(bytes).first(end));
  }

  std::vector<std::uint8_t> bytes_;
  bool scanned_ = false;
  bool kept_ = false;
  std::optional<SampleVocabulary> vocabulary_;
  // Whether the file's middle shows a large vocabulary as its start does.
  bool middleAgrees_ = false;
};

// The words each thread's own table is made for: as many as its share of
// the memory holds, or fewer where the plan's sample shows a smaller
// vocabulary in a thread's share of the file.
std::uint64_t OwnRowsFrom(const PlanSample& sample, const IntakePlan& plan, std::uint64_t size) {
  const std::uint64_t most = OwnRowsFor(plan.threads);
  if (!sample.vocabulary()) return most;
  return std::min(most, std::max(LeastOwnRows, ExpectedWords(*sample.vocabulary(), size / plan.threads)));
}

// What each read in step asks for: a file known to be shorter than a chunk
// is asked for in whole blocks, one byte past its size at least, so that
// the first read finds its end (as a chunk's would) into a buffer no
// larger than it needs.
std::size_t StepRequest(std::uint64_t total) {
  if (total == UnknownTotal || total >= ChunkSize) return ChunkSize;
  return static_cast<std::size_t>(total / BlockSize + 1) * BlockSize;
}

// `total` is what progress is shown against: UnknownTotal for a file
// whose size is not known before it is read.
void ReadInStep(AnalysisState& state, InputFile& file, IntakeDialogue& dialogue, bool readAhead,
                std::uint64_t total, PlanSample& sample, const IntakeOptions& options, IntakeReport& report) {
  // A file of exactly one block is read as that one block.
  const bool oneBlock = state.fileSize == BlockSize;
  ChunkReader reader(file, oneBlock ? BlockSize : StepRequest(total), readAhead, oneBlock,
                     options.readAheadAfter.value_or(ReadsAheadAfter));
  std::uint64_t done = 0;
  TableSizer sizer(total == UnknownTotal ? 0 : total);
  for (auto bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    const std::span<const std::uint8_t> rest = sample.Unscanned(state, bytes, done);
    if (!rest.empty()) ScanBlocks(state, rest);
    dialogue.Progress(done += bytes.size(), total);
    if (const std::uint64_t sized = sizer.After(state, done)) report.tableSizedFor = sized;
  }
  sample.End(state, done);
  report.sampleKept = sample.kept();
  AddCounts(state.byteFreq, reader.counts());
  CoverBytesRead(state, reader.bytesRead());
}

// Reads the file as `plan` says; the threads give way to reading in step
// from the start when they cannot finish.
void ReadAsPlanned(AnalysisState& state, InputFile& file, IntakeDialogue& dialogue, const IntakePlan& plan,
                   std::uint64_t total, PlanSample& sample, const IntakeOptions& options,
                   IntakeReport& report) {
  report.plan = plan;
  report.ran = plan.path;
  if (plan.path == IntakePath::Threads) {
    report.ownRows = options.ownRows.value_or(OwnRowsFrom(sample, plan, state.fileSize));
    const WordsExpected expected = sample.Foretell(total);
    report.partsSizedFor = expected.words;
    const ParallelOutcome outcome = AnalyseInParallel(
        state, file, plan.starts, plan.threads,
        [&dialogue, total](std::uint64_t done) { dialogue.Progress(done, total); }, report.ownRows, 0,
        expected);
    // The heap the threads' small allocations grew stays mapped, its top
    // held up by free chunks the allocator keeps cached for this thread
    // (the run's memory beside its tables allows for it); its free pages
    // go back, so that a memory limit that counts pages in use, as a
    // control group's does, sees only the tables.
    ::malloc_trim(0);
    if (outcome.kind == ParallelOutcome::Kind::Done) {
      report.threads = outcome.threads;
      CoverBytesRead(state, outcome.bytes);
      return;
    }
    report.fellBack = outcome.why;
    report.ran = IntakePath::InStep;
  }
  ReadInStep(state, file, dialogue, report.ran == IntakePath::ReadAhead, total, sample, options, report);
}

// The plan, and for a file that threads would read, the plan that what its
// first words show makes of it; the sample also tells the threads how many
// words to expect. The sample's scan stays in the state for a run in step.
IntakePlan PlanFor(AnalysisState& state, InputFile& file, std::uint64_t size, unsigned cores,
                   PlanSample& sample) {
  IntakePlan plan = PlanIntake(size, file.ReadsAtOffsets(), cores);
  if (plan.path != IntakePath::Threads) return plan;
  plan = PlanIntake(size, true, cores, sample.Scan(state, file));
  if (plan.path != IntakePath::InStep) sample.Drop(state);
  if (plan.path == IntakePath::Threads) sample.LookAtMiddle(state, file, size);
  return plan;
}

// Lines of `text`, each ended by a line feed, printed one by one.
void PrintLines(Console& console, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    ConsolePrintLine(console, text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// The intake on the console: its share read after the announcement, and
// its question below it.
class ConsoleIntake final : public IntakeDialogue {
 public:
  ConsoleIntake(AnalysisState& state, Console& console) : state_(state), console_(console) {}
  void Progress(std::uint64_t done, std::uint64_t total) override { ConsoleProgress(console_, done, total); }
  bool GoOnWithNonText() override {
    ConsoleWriteLine(console_);
    PrintLines(console_, NonTextWarning);
    ConsoleWriteLine(console_);
    ConsoleWrite(console_, "Do you wish to continue (Y/N) ? ");
    state_.lastKey = ConsoleReadKey(console_);
    ConsoleWriteLine(console_);
    return IsYesKey(state_.lastKey);
  }

 private:
  AnalysisState& state_;
  Console& console_;
};

// What the console shows of the decision, on the announcement's line or
// below it.
void ShowDecision(Console& console, const IntakeDecision& decision) {
  if (!decision.end) {
    ConsolePrintLine(console, "Done.");
    return;
  }
  switch (*decision.end) {
    case IntakeEnd::FileNotFound:
      break;
    case IntakeEnd::TooSmall:
      ConsoleWriteLine(console);
      break;
    case IntakeEnd::Declined:
      // The warning came with the question.
      return;
  }
  PrintLines(console, decision.message);
}

}  // namespace

void CountBytes(AnalysisState& state, std::span<const std::uint8_t> bytes) {
  CountBytes(state.byteFreq, bytes);
}

void CoverBytesRead(AnalysisState& state, std::uint64_t bytesRead) { state.fileSize = bytesRead; }

void TallyLettersAndDigits(AnalysisState& state) {
  std::uint64_t digits = 0;
  std::uint64_t letters = 0;
  // The letters are the word characters in force less the digits.
  for (std::size_t b = 0; b < 256; ++b) {
    const bool digit = b >= '0' && b <= '9';
    if (digit) digits += state.byteFreq[b];
    if (state.wordChars[b] && !digit) letters += state.byteFreq[b];
  }
  state.digitCount = digits;
  state.letterCount = letters;
}

IntakeDecision ReadInputFile(AnalysisState& state, IntakeDialogue& dialogue, FileOpener& files,
                             const IntakeOptions& options) {
  std::unique_ptr<InputFile> file = files.Open(state.fileName);
  if (!file) {
    const int error = errno;
    IntakeDecision notFound = Ended(IntakeEnd::FileNotFound, NotFoundMessage);
    notFound.openError = error;
    return notFound;
  }
  // A pipe or a terminal is read to its end before its size is judged.
  const bool sized = file->SizeKnown();
  state.fileSize = sized ? file->Size() : 0;
  if (sized && state.fileSize < MinFileSize) return Ended(IntakeEnd::TooSmall, TooSmallMessage);

  StartScan(state);
  // A long read shows how far it has come; whatever follows erases it.
  const std::uint64_t total = sized ? state.fileSize : UnknownTotal;
  dialogue.Progress(0, total);
  const std::uint64_t planned = sized ? state.fileSize : UnknownSize;
  unsigned cores = 1;
  if (planned >= ReadAheadFrom && options.cores) cores = options.cores();
  IntakeReport unused;
  PlanSample sample;
  const IntakePlan plan = PlanFor(state, *file, planned, cores, sample);
  ReadAsPlanned(state, *file, dialogue, plan, total, sample, options,
                options.report != nullptr ? *options.report : unused);
  // The size at the open may promise more than comes: a /sys file says 4096
  // and holds a few bytes, a file may be cut while it is read.
  if (state.fileSize < MinFileSize) return Ended(IntakeEnd::TooSmall, TooSmallMessage);
  TallyLettersAndDigits(state);
  FinishScan(state);

  const auto& f = state.byteFreq;
  state.textLikeSum = f[10] + f[32] + f[44] + f[46] + state.letterCount;
  const bool textLike = !LooksLikeNonText(state);
  if (!textLike && !dialogue.GoOnWithNonText()) return Ended(IntakeEnd::Declined, NonTextWarning);
  file->Close();
  return {std::nullopt, {}, textLike, 0};
}

IntakeDecision ReadInputFile(AnalysisState& state, Console& console, FileOpener& files,
                             const IntakeOptions& options) {
  ConsoleWrite(console, "Reading file: ");
  ConsoleWrite(console, state.fileName);
  ConsoleWrite(console, " ... ");
  ConsoleIntake dialogue(state, console);
  const IntakeDecision decision = ReadInputFile(state, dialogue, files, options);
  ShowDecision(console, decision);
  return decision;
}

}  // namespace quorvane
