#include "analysis/file_intake.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "analysis/chunk_reader.h"
#include "analysis/parallel_intake.h"
#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

bool LooksLikeNonText(const AnalysisState& s) {
  const auto size = static_cast<std::int64_t>(s.fileSize);
  const auto textLike = static_cast<std::int64_t>(s.textLikeSum);
  return size - textLike > textLike;
}

std::optional<IntakeEnd> TooSmall(Console& console) {
  ConsoleWriteLine(console);
  ConsolePrintLine(console, "ERROR: This file is too small !");
  ConsolePrintLine(console, "     - Are you sure this is a text file ?");
  return IntakeEnd::TooSmall;
}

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
  static constexpr double MostPower = 0.75;
  // What a word's slot takes, three quarters full.
  static constexpr std::uint64_t WordBytes = 32;

  // The different words of the whole file; 0 when the sample tells nothing.
  std::uint64_t Estimate(std::uint64_t words, std::uint64_t rows, std::uint64_t done) const {
    if (halfRows_ == 0 || rows <= halfRows_ || words <= halfWords_) return 0;
    if ((rows - halfRows_) * 5 < (words - halfWords_) * 4) return 0;
    const double power =
        std::min(MostPower, std::log(static_cast<double>(rows) / static_cast<double>(halfRows_)) /
                                std::log(static_cast<double>(words) / static_cast<double>(halfWords_)));
    const double all = static_cast<double>(fileSize_) / static_cast<double>(done);
    const double estimate = static_cast<double>(rows) * std::pow(all, power);
    // A word takes two bytes at least, with the byte after it.
    return static_cast<std::uint64_t>(std::min(estimate, static_cast<double>(fileSize_) / 2));
  }

  std::uint64_t fileSize_;
  bool active_;
  std::uint64_t halfWords_ = 0;
  std::uint64_t halfRows_ = 0;
};

// `total` is what progress is shown against: UnknownTotal for a file
// whose size is not known before it is read.
void ReadInStep(AnalysisState& state, InputFile& file, Console& console, bool readAhead, std::uint64_t total,
                IntakeReport& report) {
  // A file of exactly one block is read as that one block.
  const bool oneBlock = state.fileSize == BlockSize;
  ChunkReader reader(file, oneBlock ? BlockSize : ChunkSize, readAhead, oneBlock);
  std::uint64_t done = 0;
  TableSizer sizer(total == UnknownTotal ? 0 : total);
  for (auto bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    ScanBlocks(state, bytes);
    ConsoleProgress(console, done += bytes.size(), total);
    if (const std::uint64_t sized = sizer.After(state, done)) report.tableSizedFor = sized;
  }
  AddCounts(state.byteFreq, reader.counts());
  CoverBytesRead(state, reader.bytesRead());
}

// Reads the file as `plan` says; the threads give way to reading in step
// from the start when they cannot finish.
void ReadAsPlanned(AnalysisState& state, InputFile& file, Console& console, const IntakePlan& plan,
                   std::uint64_t total, std::optional<std::uint64_t> ownRows, IntakeReport& report) {
  report.plan = plan;
  report.ran = plan.path;
  if (plan.path == IntakePath::Threads) {
    const ParallelOutcome outcome = AnalyseInParallel(
        state, file, PlanSegments(state.fileSize, plan.threads), plan.threads,
        [&console, total](std::uint64_t done) { ConsoleProgress(console, done, total); }, ownRows);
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
    report.ran = IntakePath::ReadAhead;
  }
  ReadInStep(state, file, console, report.ran == IntakePath::ReadAhead, total, report);
}

// Asks whether to go on with a file that does not look like text; whether to.
bool GoOnWithNonText(AnalysisState& state, Console& console) {
  ConsoleWriteLine(console);
  ConsolePrintLine(console, "WARNING: This file doesn't seem to be a text file !");
  ConsolePrintLine(console, "       - If this is a document file then please convert");
  ConsolePrintLine(console, "         it to a simple *.txt file before proceeding !");
  ConsoleWriteLine(console);
  ConsoleWrite(console, "Do you wish to continue (Y/N) ? ");
  state.lastKey = ConsoleReadKey(console);
  ConsoleWriteLine(console);
  return IsYesKey(state.lastKey);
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

std::optional<IntakeEnd> ReadInputFile(AnalysisState& state, Console& console, FileOpener& files,
                                       const IntakeOptions& options) {
  ConsoleWrite(console, "Reading file: ");
  ConsoleWrite(console, state.fileName);
  ConsoleWrite(console, " ... ");

  std::unique_ptr<InputFile> file = files.Open(state.fileName);
  if (!file) {
    state.openError = errno;
    ConsolePrintLine(console, "Error: File not found !");
    return IntakeEnd::FileNotFound;
  }
  // A pipe or a terminal is read to its end before its size is judged.
  const bool sized = file->SizeKnown();
  state.fileSize = sized ? file->Size() : 0;
  if (sized && state.fileSize < MinFileSize) return TooSmall(console);

  StartScan(state);
  // A long read shows how far it has come; "Done." or whatever follows erases it.
  const std::uint64_t total = sized ? state.fileSize : UnknownTotal;
  ConsoleProgress(console, 0, total);
  const std::uint64_t planned = sized ? state.fileSize : UnknownSize;
  unsigned cores = 1;
  if (planned >= ReadAheadFrom && options.cores) cores = options.cores();
  IntakeReport unused;
  ReadAsPlanned(state, *file, console, PlanIntake(planned, file->ReadsAtOffsets(), cores), total,
                options.ownRows, options.report != nullptr ? *options.report : unused);
  // The size at the open may promise more than comes: a /sys file says 4096
  // and holds a few bytes, a file may be cut while it is read.
  if (state.fileSize < MinFileSize) return TooSmall(console);
  TallyLettersAndDigits(state);
  FinishScan(state);

  const auto& f = state.byteFreq;
  state.textLikeSum = f[10] + f[32] + f[44] + f[46] + state.letterCount;
  if (LooksLikeNonText(state) && !GoOnWithNonText(state, console)) return IntakeEnd::Declined;
  file->Close();
  ConsolePrintLine(console, "Done.");
  return std::nullopt;
}

}  // namespace quorvane
