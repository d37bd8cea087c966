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

constexpr std::string_view NotFoundMessage = "Error: File not found !\n";
constexpr std::string_view TooSmallMessage =
    "ERROR: This file is too small !\n"
    "     - Are you sure this is a text file ?\n";
constexpr std::string_view NonTextWarning =
    "WARNING: This file doesn't seem to be a text file !\n"
    "       - If this is a document file then please convert\n"
    "         it to a simple *.txt file before proceeding !\n";

IntakeDecision Ended(IntakeEnd end, std::string_view message) { return {end, message, false, 0}; }

// `total` is what progress is shown against: UnknownTotal for a file
// whose size is not known before it is read.
void ReadInStep(AnalysisState& state, InputFile& file, IntakeDialogue& dialogue, bool readAhead,
                std::uint64_t total) {
  // A file of exactly one block is read as that one block.
  const bool oneBlock = state.fileSize == BlockSize;
  ChunkReader reader(file, oneBlock ? BlockSize : ChunkSize, readAhead, oneBlock);
  std::uint64_t done = 0;
  for (auto bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    ScanBlocks(state, bytes);
    dialogue.Progress(done += bytes.size(), total);
  }
  AddCounts(state.byteFreq, reader.counts());
  CoverBytesRead(state, reader.bytesRead());
}

// Reads the file as `plan` says; the threads give way to reading in step
// from the start when they cannot finish.
void ReadAsPlanned(AnalysisState& state, InputFile& file, IntakeDialogue& dialogue, const IntakePlan& plan,
                   std::uint64_t total, std::optional<std::uint64_t> ownRows, IntakeReport& report) {
  report.plan = plan;
  report.ran = plan.path;
  if (plan.path == IntakePath::Threads) {
    const ParallelOutcome outcome = AnalyseInParallel(
        state, file, PlanSegments(state.fileSize, plan.threads), plan.threads,
        [&dialogue, total](std::uint64_t done) { dialogue.Progress(done, total); }, ownRows);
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
  ReadInStep(state, file, dialogue, report.ran == IntakePath::ReadAhead, total);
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
  ReadAsPlanned(state, *file, dialogue, PlanIntake(planned, file->ReadsAtOffsets(), cores), total,
                options.ownRows, options.report != nullptr ? *options.report : unused);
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
