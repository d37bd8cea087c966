#include "driver/run.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "analysis/analysis_state.h"
#include "analysis/file_intake.h"
#include "driver/console/cp437.h"
#include "driver/process_limits.h"
#include "reports/json_report.h"
#include "reports/letter_chart.h"
#include "reports/summary_report.h"
#include "reports/word_list.h"
#include "reports/word_ranking_report.h"

namespace quorvane {
namespace {

// The bytes the analysis's tables may take of the run's memory limit. The
// word table keeps back room for the ranking, so that the run ends during
// the scan rather than with the reports half shown.
std::uint64_t TableBudget(std::uint64_t memoryLimit) {
  return memoryLimit == MemoryBudget::Unlimited ? memoryLimit
                                                : memoryLimit - std::min(memoryLimit, RunMemoryBesideTables);
}

// A control group's limit is learnt once the tables have grown past this:
// its files cost a small file's run a tenth of its time, and a run whose
// tables stay below it fits any group that the program itself fits in.
constexpr std::uint64_t LearnGroupLimitFrom = std::uint64_t{8} << 20;

// One file's analysis, set up from the command line, with the memory its
// tables may take.
struct RunAnalysis {
  RunAnalysis(const CommandLine& cl, const std::string& fileName, std::uint64_t memoryLimit)
      : budget(TableBudget(memoryLimit)) {
    budget.LearnLater([] { return TableBudget(ControlGroupMemoryLimit("/")); }, LearnGroupLimitFrom);
    state.memoryBudget = &budget;
    state.wordTable.SetBudget(budget, RankingBytesPerRow);
    state.extendedCharset = cl.extendedCharset;
    state.fileName = fileName;
    FillCharacterClasses(state, cl.extendedCharset);
  }
  // What the ranking needs beyond what the table kept back, taken once the
  // scan has ended and before any report shows: short of it, the run ends
  // as any run short of memory does.
  void KeepRoomForRanking() {
    ranking.DrawOn(&budget);
    ranking.Take(WideRankingBytes(state));
  }
  // First, so that the state's table gives its memory back before it goes.
  MemoryBudget budget;
  AnalysisState state;
  MemoryShare ranking;
};

// A run's intake may use every core the process may.
IntakeOptions RunIntake() {
  IntakeOptions intake;
  intake.cores = UsableCores;
  return intake;
}

// A run without screens shows nothing while it reads, and goes on with a
// file that does not look like text: its report says so instead.
class ScreenlessIntake final : public IntakeDialogue {
 public:
  bool GoOnWithNonText() override { return true; }
};

}  // namespace

std::string ShownName(std::string_view name, const GlyphSet& glyphs, bool utf8) {
  if (utf8 && IsUtf8Text(name)) return std::string(name);
  std::string shown;
  for (const char b : name) shown += glyphs[static_cast<std::uint8_t>(b)];
  return shown;
}

std::string CannotOpenLine(std::string_view name, int error, const GlyphSet& glyphs, bool utf8) {
  return "quorvane: " + ShownName(name, glyphs, utf8) + ": " + std::strerror(error) + "\n";
}

int RunQuorvane(const CommandLine& cl, Console& console, FileOpener& files, std::uint64_t memoryLimit,
                const CannotOpenNote& cannotOpen) {
  if (cl.json || cl.words) throw std::logic_error("a run without screens was given a console");
  ConsoleWriteLine(console);
  switch (cl.action) {
    case CommandLine::Action::Usage:
      ShowUsage(console);
      return StatusUsage;
    case CommandLine::Action::Help:
      ShowHelp(console);
      return StatusUsage;
    case CommandLine::Action::Version:
      ConsolePrintLine(console, VersionLine());
      return StatusVersion;
    case CommandLine::Action::WrongOption:
      ConsolePrintLine(console, WrongOptionMessage);
      ConsoleWriteLine(console);
      return StatusWrongOption;
    case CommandLine::Action::Analyse:
      break;
  }

  RunAnalysis analysis(cl, cl.fileName, memoryLimit);
  AnalysisState& state = analysis.state;
  const IntakeDecision decision = ReadInputFile(state, console, files, RunIntake());
  if (decision.end) {
    if (*decision.end == IntakeEnd::FileNotFound && cannotOpen) {
      // After the screen's line: on a terminal, the reason comes below it.
      ConsoleFlush(console);
      cannotOpen(state.fileName, decision.openError);
    }
    return StatusOf(*decision.end);
  }
  analysis.KeepRoomForRanking();
  ShowSummary(state, console);
  ShowWordRanking(state, console);
  ShowLetterChart(state, console);
  return StatusDone;
}

namespace {

// The analysis of `fileName` in a run without screens, then `report` on
// its state and the intake's judgement whether the file looks like text;
// the object `report` gives is the run's.
JsonRun AnalyseWithoutScreens(const CommandLine& cl, const std::string& fileName, FileOpener& files,
                              std::uint64_t memoryLimit,
                              const std::function<std::string(AnalysisState&, bool)>& report) {
  JsonRun run;
  if (cl.action == CommandLine::Action::WrongOption) {
    run.status = StatusWrongOption;
    run.message = std::string(WrongOptionMessage) + "\n";
    return run;
  }
  if (cl.action != CommandLine::Action::Analyse) {
    throw std::logic_error("a run without screens was given a command line without a file to analyse");
  }

  RunAnalysis analysis(cl, fileName, memoryLimit);
  ScreenlessIntake dialogue;
  const IntakeDecision decision = ReadInputFile(analysis.state, dialogue, files, RunIntake());
  if (decision.end) {
    run.status = StatusOf(*decision.end);
    run.message = decision.message;
    run.openError = decision.openError;
    return run;
  }
  analysis.KeepRoomForRanking();
  run.json = report(analysis.state, decision.textLike);
  return run;
}

}  // namespace

namespace {

JsonRun JsonRunOf(const CommandLine& cl, const std::string& fileName, FileOpener& files,
                  JsonCharacters characters, std::uint64_t memoryLimit) {
  if (!cl.json) throw std::logic_error("a JSON run was given a command line without --json");
  return AnalyseWithoutScreens(cl, fileName, files, memoryLimit, [&](AnalysisState& state, bool textLike) {
    return JsonReport(state, textLike, characters);
  });
}

// A file's failure in a run without screens: its message, with its name
// in front when `named`, and why it could not be opened.
void WriteFailure(const ErrorOutput& errors, const std::string& name, const JsonRun& run, bool named) {
  errors.write(named ? "quorvane: " + ShownName(name, errors.glyphs, errors.utf8) + ": " + run.message
                     : run.message);
  if (run.openError != 0) errors.write(CannotOpenLine(name, run.openError, errors.glyphs, errors.utf8));
}

}  // namespace

JsonRun RunJsonReport(const CommandLine& cl, FileOpener& files, JsonCharacters characters,
                      std::uint64_t memoryLimit) {
  return JsonRunOf(cl, cl.fileName, files, characters, memoryLimit);
}

int RunJsonLines(const CommandLine& cl, FileOpener& files, OutputSink& out, const ErrorOutput& errors,
                 JsonCharacters characters, std::uint64_t memoryLimit) {
  int status = StatusDone;
  // Each file by its name alone: a copy of the command line for each would
  // copy every name, and cost a run of many files the square of their number.
  for (const std::string& name : cl.fileNames) {
    const JsonRun run = JsonRunOf(cl, name, files, characters, memoryLimit);
    if (run.status != StatusDone) {
      WriteFailure(errors, name, run, cl.fileNames.size() > 1);
      if (status == StatusDone) status = run.status;
      continue;
    }
    out.Append(run.json);
    out.Flush();
  }
  return status;
}

int RunWordList(const CommandLine& cl, FileOpener& files, OutputSink& out, const ErrorOutput& errors,
                const GlyphSet* glyphs, std::uint64_t memoryLimit) {
  if (!cl.words) throw std::logic_error("a word list run was given a command line without --words");
  const JsonRun run = AnalyseWithoutScreens(cl, cl.fileName, files, memoryLimit,
                                            [&](AnalysisState& state, bool /*textLike*/) {
                                              WriteWordList(state, out, glyphs);
                                              return std::string();
                                            });
  if (run.status != StatusDone) WriteFailure(errors, cl.fileName, run, false);
  return run.status;
}

}  // namespace quorvane
