#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "analysis/analysis_state.h"
#include "analysis/input_file.h"
#include "analysis/intake_plan.h"
#include "driver/console/console.h"

namespace quorvane {

// Which way the intake read the file, and why: for tests and benchmarks,
// never shown.
struct IntakeReport {
  IntakePlan plan{IntakePath::InStep, 1, {}, {}};
  // The reading that the analysis comes from, and the threads that scanned.
  IntakePath ran = IntakePath::InStep;
  unsigned threads = 1;
  // Why the threads gave way to reading in step, if they did.
  std::string_view fellBack;
  // The words the table was sized for from the file's first megabyte; 0
  // when it was left to grow as it needs.
  std::uint64_t tableSizedFor = 0;
  // Read in step, the run went on from the scan of the plan's sample.
  bool sampleKept = false;
  // On threads, the words each thread's own table was made for.
  std::uint64_t ownRows = 0;
  // On threads, the different words the shared table was sized for from
  // the plan's sample; 0 when it was left to grow as it needs.
  std::uint64_t partsSizedFor = 0;
};

// What a test or a benchmark may set about the intake; a run takes the
// defaults.
struct IntakeOptions {
  // The cores the process may use, asked only of a file large enough to
  // use more than one; one when not given.
  std::function<unsigned()> cores;
  // The words each thread counts in a table of its own; by default as
  // many as suit the threads.
  std::optional<std::uint64_t> ownRows;
  // The bytes read in step before a file read ahead is; by default
  // ReadsAheadAfter.
  std::optional<std::uint64_t> readAheadAfter;
  // Hears which way the file was read.
  IntakeReport* report = nullptr;
};

// How the intake ends the run, when it does.
enum class IntakeEnd {
  FileNotFound,
  TooSmall,
  Declined,  // a file that does not look like text, and the user did not go on
};

// What the intake decided about the file.
struct IntakeDecision {
  // How it ends the run; nothing when the file was read and accepted.
  std::optional<IntakeEnd> end;
  // What it says of that end, each line ended by a line feed: for a
  // declined file the warning its question came with. Empty when accepted;
  // a text of the program's own, valid for the whole run.
  std::string_view message;
  // Whether the file looked like text; false where the intake ended
  // before it was judged.
  bool textLike = false;
  // Why the file could not be opened (errno), when that ended the run.
  int openError = 0;
  friend bool operator==(const IntakeDecision&, const IntakeDecision&) = default;
};

// What the intake tells of its work and its one question, to whoever runs
// it: the console, or a run without screens.
class IntakeDialogue {
 public:
  virtual ~IntakeDialogue() = default;
  // `done` bytes of `total` have been read (UnknownTotal for a file whose
  // size is not known before it is read); the first call starts the read.
  virtual void Progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
  // The file does not look like text: whether to go on with it.
  virtual bool GoOnWithNonText() = 0;
};

// Open, check and read the named file, counting and scanning it block by
// block, telling `dialogue` how far it has come and asking it the one
// question. Shows nothing.
IntakeDecision ReadInputFile(AnalysisState& state, IntakeDialogue& dialogue, FileOpener& files,
                             const IntakeOptions& options = {});

// The same on the console, as the screens show it: the announcement, the
// share read, the warning and its question, and the decision's message or
// "Done.".
IntakeDecision ReadInputFile(AnalysisState& state, Console& console, FileOpener& files,
                             const IntakeOptions& options = {});

// Count each byte of `bytes` into byteFreq.
void CountBytes(AnalysisState& state, std::span<const std::uint8_t> bytes);

// The analysis covers the bytes that were read: a file that changed while it
// was read is judged and shown by those, not by its size at the open.
void CoverBytesRead(AnalysisState& state, std::uint64_t bytesRead);

// letterCount and digitCount from byteFreq.
void TallyLettersAndDigits(AnalysisState& state);

}  // namespace quorvane
