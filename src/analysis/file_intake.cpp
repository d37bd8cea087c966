#include "analysis/file_intake.h"

#include <malloc.h>

#include <cerrno>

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

// `total` is what progress is shown against: UnknownTotal for a file
// whose size is not known before it is read.
void ReadInStep(AnalysisState& state, InputFile& file, Console& console, bool readAhead,
                std::uint64_t total) {
  // A file of exactly one block is read as that one block.
  const bool oneBlock = state.fileSize == BlockSize;
  ChunkReader reader(file, oneBlock ? BlockSize : ChunkSize, readAhead, oneBlock);
  std::uint64_t done = 0;
  for (auto bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    ScanBlocks(state, bytes);
    ConsoleProgress(console, done += bytes.size(), total);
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
    // The heap the threads' small allocations grew is scattered with what
    // is still in use, and stays mapped (the run's memory beside its tables
    // allows for it); its free pages go back, so that a memory limit that
    // counts pages in use, as a control group's does, sees only the tables.
    ::malloc_trim(0);
    if (outcome.kind == ParallelOutcome::Kind::Done) {
      report.threads = outcome.threads;
      CoverBytesRead(state, outcome.bytes);
      return;
    }
    report.fellBack = outcome.why;
    report.ran = IntakePath::ReadAhead;
  }
  ReadInStep(state, file, console, report.ran == IntakePath::ReadAhead, total);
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
