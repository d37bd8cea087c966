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

void SetUpState(AnalysisState& state, MemoryBudget& budget, const CommandLine& cl) {
  budget.LearnLater([] { return TableBudget(ControlGroupMemoryLimit("/")); }, LearnGroupLimitFrom);
  state.memoryBudget = &budget;
  state.wordTable.SetBudget(budget, RankingBytesPerRow);
  state.extendedCharset = cl.extendedCharset;
  state.fileName = cl.fileName;
  FillCharacterClasses(state, cl.extendedCharset);
}

// The intake of a JSON run writes to this console, which shows nothing. It
// keeps, from the open on, what the intake says after its announcement:
// the message for standard error when the run ends there.
class MessageKeeper final : public ConsoleBackend {
 public:
  void Glyph(Position /*at*/, std::uint8_t byte, std::uint8_t /*fg*/, std::uint8_t /*bg*/) override {
    if (keeping_) message_ += Cp437Glyph(byte);
  }
  void Control(Position /*at*/, std::uint8_t byte) override {
    if (keeping_) message_ += static_cast<char>(byte);
  }
  void LineBreak() override {
    // The line break that ends the announcement is no part of the message.
    if (keeping_ && !message_.empty()) message_ += '\n';
  }
  // A message is no screen: nothing breaks it at the screen's width.
  void Wrap() override {}
  void Clear(const Screen& /*screen*/) override {}
  void Flush(const Screen& /*screen*/) override {}
  void AwaitKey(const Screen& /*screen*/) override {}
  void Redraw(const Screen& /*screen*/) override {}
  void Finish(const Screen& /*screen*/) override {}

  void StartKeeping() { keeping_ = true; }
  const std::string& message() const { return message_; }

 private:
  bool keeping_ = false;
  std::string message_;
};

// The intake asks its one question, whether to go on with a file that does
// not look like text, exactly when the file does not: a JSON run goes on.
class GoOnKeyboard final : public Keyboard {
 public:
  Event Wait() override {
    asked_ = true;
    return {false, 'y'};
  }
  bool asked() const { return asked_; }

 private:
  bool asked_ = false;
};

// Opens through `files`, once the intake has written its announcement.
class OpenerAfterAnnouncement final : public FileOpener {
 public:
  OpenerAfterAnnouncement(FileOpener& files, MessageKeeper& keeper) : files_(files), keeper_(keeper) {}
  std::unique_ptr<InputFile> Open(const std::string& name) override {
    keeper_.StartKeeping();
    return files_.Open(name);
  }

 private:
  FileOpener& files_;
  MessageKeeper& keeper_;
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

int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files,
                std::uint64_t memoryLimit, const CannotOpenNote& cannotOpen) {
  const CommandLine cl = ParseCommandLine(args);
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

  MemoryBudget budget(TableBudget(memoryLimit));
  AnalysisState state;
  SetUpState(state, budget, cl);
  IntakeOptions intake;
  intake.cores = UsableCores;
  if (auto end = ReadInputFile(state, console, files, intake)) {
    if (*end == IntakeEnd::FileNotFound && cannotOpen) {
      // After the screen's line: on a terminal, the reason comes below it.
      ConsoleFlush(console);
      cannotOpen(state.fileName, state.openError);
    }
    return StatusOf(*end);
  }
  ShowSummary(state, console);
  ShowWordRanking(state, console);
  ShowLetterChart(state, console);
  return StatusDone;
}

namespace {

// The analysis of a run without screens, then `report` on its state and
// the intake's judgement whether the file looks like text; the object
// `report` gives is the run's.
JsonRun AnalyseWithoutScreens(const CommandLine& cl, FileOpener& files, std::uint64_t memoryLimit,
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

  MessageKeeper keeper;
  GoOnKeyboard keys;
  Console console(keeper, keys);
  OpenerAfterAnnouncement opener(files, keeper);
  MemoryBudget budget(TableBudget(memoryLimit));
  AnalysisState state;
  SetUpState(state, budget, cl);
  IntakeOptions intake;
  intake.cores = UsableCores;
  if (auto end = ReadInputFile(state, console, opener, intake)) {
    run.status = StatusOf(*end);
    run.message = keeper.message();
    if (*end == IntakeEnd::FileNotFound) run.openError = state.openError;
    return run;
  }
  run.json = report(state, !keys.asked());
  return run;
}

}  // namespace

JsonRun RunJsonReport(const CommandLine& cl, FileOpener& files, JsonCharacters characters,
                      std::uint64_t memoryLimit) {
  if (!cl.json) throw std::logic_error("a JSON run was given a command line without --json");
  return AnalyseWithoutScreens(cl, files, memoryLimit, [&](AnalysisState& state, bool textLike) {
    return JsonReport(state, textLike, characters);
  });
}

namespace {

// A file's failure in a run without screens: its message, with its name
// in front when `named`, and why it could not be opened.
void WriteFailure(const ErrorOutput& errors, const std::string& name, const JsonRun& run, bool named) {
  errors.write(named ? "quorvane: " + ShownName(name, errors.glyphs, errors.utf8) + ": " + run.message
                     : run.message);
  if (run.openError != 0) errors.write(CannotOpenLine(name, run.openError, errors.glyphs, errors.utf8));
}

}  // namespace

int RunJsonLines(const CommandLine& cl, FileOpener& files, OutputSink& out, const ErrorOutput& errors,
                 JsonCharacters characters, std::uint64_t memoryLimit) {
  int status = StatusDone;
  for (const std::string& name : cl.fileNames) {
    CommandLine one = cl;
    one.fileName = name;
    const JsonRun run = RunJsonReport(one, files, characters, memoryLimit);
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
  const JsonRun run =
      AnalyseWithoutScreens(cl, files, memoryLimit, [&](AnalysisState& state, bool /*textLike*/) {
        WriteWordList(state, out, glyphs);
        return std::string();
      });
  if (run.status != StatusDone) WriteFailure(errors, cl.fileName, run, false);
  return run.status;
}

}  // namespace quorvane
