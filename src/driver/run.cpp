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

void SetUpState(AnalysisState& state, MemoryBudget& budget, const CommandLine& cl) {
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

// Whether `text` is UTF-8 that holds no control character (C0, DEL, C1),
// so that it shows as itself wherever UTF-8 is read.
bool IsPlainUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    auto c = static_cast<char32_t>(length == 1 ? lead : lead & (0x7F >> length));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    if (overlong || control || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string CannotOpenLine(std::string_view name, int error, const GlyphSet& glyphs, bool utf8) {
  std::string line = "quorvane: ";
  if (utf8 && IsPlainUtf8(name)) {
    line += name;
  } else {
    for (const char b : name) line += glyphs[static_cast<std::uint8_t>(b)];
  }
  return line + ": " + std::strerror(error) + "\n";
}

int RunQuorvane(const std::vector<std::string>& args, Console& console, FileOpener& files,
                std::uint64_t memoryLimit, const CannotOpenNote& cannotOpen) {
  const CommandLine cl = ParseCommandLine(args);
  if (cl.json) throw std::logic_error("a JSON run was given a console");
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

JsonRun RunJsonReport(const CommandLine& cl, FileOpener& files, JsonCharacters characters,
                      std::uint64_t memoryLimit) {
  JsonRun run;
  if (cl.action == CommandLine::Action::WrongOption) {
    run.status = StatusWrongOption;
    run.message = std::string(WrongOptionMessage) + "\n";
    return run;
  }
  if (!cl.json || cl.action != CommandLine::Action::Analyse) {
    throw std::logic_error("a JSON run was given a command line without a file to analyse");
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
  run.json = JsonReport(state, !keys.asked(), characters);
  return run;
}

}  // namespace quorvane
