// The in-memory hot path of a run: counting the bytes, scanning them and
// entering the words, chunk by chunk as the intake reads; and the whole
// intake, on one thread or several, labelled with the path it took. Before
// anything is timed, each corpus is checked: a prefix against the per-byte
// rules, and the whole slice between the two classifiers.
//
//   hot_path_bench [--english_bytes=N] [--vocabulary_bytes=N] [--check_bytes=N]
//                  [--seed=N] [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/file_intake.h"
#include "analysis/text_scanner.h"
#include "corpus.h"
#include "support/literal_scanner.h"
#include "support/one_scan.h"
#include "support/scan_setup.h"
#include "support/test_console.h"

namespace quorvane::bench {
namespace {

using testing::PrepareForScan;

struct Options {
  std::uint64_t englishBytes = 64000000;
  std::uint64_t vocabularyBytes = 100000000;
  // The literal word table is searched row by row: keep its share small.
  // The vocabulary corpus, whose rows keep coming, is checked on an eighth.
  std::uint64_t checkBytes = 2000000;
  std::uint64_t seed = 1;
};

// The result borrows `text`, which must outlive it.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the intake does with the bytes it reads, in requests of
// `chunkBlocks` blocks.
void Analyse(AnalysisState& state, std::span<const std::uint8_t> text, std::size_t chunkBlocks,
             ScanPath path) {
  // Whole blocks only, so each chunk starts on a block boundary: 64 blocks are 98368 bytes. Only
  // the last chunk may be shorter.
  const std::size_t chunk = chunkBlocks * BlockSize;
  for (std::size_t offset = 0; offset < text.size(); offset += chunk) {
    const auto bytes = text.subspan(offset, std::min(chunk, text.size() - offset));
    CountBytes(state, bytes);
    TallyLettersAndDigits(state);
    ScanBlocks(state, bytes, path);
  }
  // Runs once, after the last chunk; an empty text comes straight here.
  FinishScan(state);
}

// Fails loudly rather than time a wrong result.
bool Check(const char* name, const std::string& text, std::uint64_t checkBytes) {
  const auto bytes = AsBytes(text);
  // first() must not be asked for more bytes than there are, and checkBytes may exceed the corpus.
  const auto prefix = bytes.first(std::min<std::size_t>(bytes.size(), checkBytes));
  auto fast = std::make_unique<AnalysisState>();
  PrepareForScan(*fast, false);
  Analyse(*fast, prefix, 64, BestScanPath());
  literal::LiteralState slow;
  literal::Reset(slow, false);
  literal::ReadBlocks(slow, prefix);
  literal::FinishScan(slow);
  // This and StateDifferences below describe what differs; an empty result means agreement.
  const std::string literalDiff = literal::Differences(slow, *fast);
  if (!literalDiff.empty()) {
    std::fprintf(stderr, "%s: the hot path differs from the per-byte rules on %zu bytes:\n%s", name,
                 prefix.size(), literalDiff.c_str());
    return false;
  }
  auto best = std::make_unique<AnalysisState>();
  auto portable = std::make_unique<AnalysisState>();
  PrepareForScan(*best, false);
  PrepareForScan(*portable, false);
  // The chunk sizes differ as well as the classifiers, 393472 bytes against 4611, so a result that
  // depends on where a chunk ends also shows up as a difference.
  Analyse(*best, bytes, 256, BestScanPath());
  Analyse(*portable, bytes, 3, ScanPath::Portable);
  const std::string pathDiff = testing::StateDifferences(*best, *portable);
  if (!pathDiff.empty()) {
    std::fprintf(stderr, "%s: the two classifiers differ:\n%s", name, pathDiff.c_str());
    return false;
  }
  std::printf(
      "%s: %zu bytes, %llu words, %llu different, %llu sentences; first %zu bytes equal the "
      "per-byte rules, the classifiers agree\n",
      name, bytes.size(), static_cast<unsigned long long>(best->totalWords),
      static_cast<unsigned long long>(best->differentWords), static_cast<unsigned long long>(best->sentences),
      prefix.size());
  return true;
}

void HotPath(benchmark::State& st, const std::string* text, ScanPath path) {
  const auto bytes = AsBytes(*text);
  const auto chunkBlocks = static_cast<std::size_t>(st.range(0));
  std::uint64_t rows = 0;
  for (auto _ : st) {
    // A run starts from a fresh state, table and all.
    auto state = std::make_unique<AnalysisState>();
    PrepareForScan(*state, false);
    Analyse(*state, bytes, chunkBlocks, path);
    rows = state->words().rows();
    benchmark::DoNotOptimize(state->differentWords);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(bytes.size()));
  st.counters["rows"] = static_cast<double>(rows);
}

// Times CountBytes alone, over chunks cut as in HotPath; nothing is scanned, so the state gets no
// PrepareForScan.
void CountOnly(benchmark::State& st, const std::string* text) {
  const auto bytes = AsBytes(*text);
  const std::size_t chunk = static_cast<std::size_t>(st.range(0)) * BlockSize;
  for (auto _ : st) {
    auto state = std::make_unique<AnalysisState>();
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
      CountBytes(*state, bytes.subspan(offset, std::min(chunk, bytes.size() - offset)));
    }
    benchmark::DoNotOptimize(state->byteFreq[32]);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The corpus as a regular file would serve it, at any offset on any thread.
class CorpusFile final : public InputFile {
 public:
  explicit CorpusFile(const std::string& text) : text_(text) {}
  std::uint64_t Size() override { return text_.size(); }
  // A sequential read is ReadAt at the file's own position; 0 means the end.
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    const std::size_t n = ReadAt(offset_, buffer, capacity);
    offset_ += n;
    return n;
  }
  bool ReadsAtOffsets() const override { return true; }
  // Reads the text and changes no member, so several threads can call it at once.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity) override {
    // Also keeps the subtraction below from wrapping round when the offset is past the end.
    if (offset >= text_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(capacity, text_.size() - offset);
    std::memcpy(buffer, text_.data() + offset, n);
    return n;
  }
  void Close() override {}

 private:
  // Borrowed: the corpus must outlive the files opened on it.
  const std::string& text_;
  std::uint64_t offset_ = 0;
};

class CorpusOpener final : public FileOpener {
 public:
  explicit CorpusOpener(const std::string& text) : text_(text) {}
  // The name is ignored: each call gives a new file at offset 0.
  std::unique_ptr<InputFile> Open(const std::string&) override { return std::make_unique<CorpusFile>(text_); }

 private:
  const std::string& text_;
};

std::string_view PathName(IntakePath path) {
  switch (path) {
    case IntakePath::InStep:
      return "in step";
    case IntakePath::ReadAhead:
      return "read ahead";
    case IntakePath::Threads:
      // Leaves the switch for the return below, so the function also returns a value for a number
      // outside the enum.
      break;
  }
  return "threads";
}

// The whole intake as `cores` cores would run it; the label says which
// path ran, on how many threads, and why the threads gave way, if they did.
void Intake(benchmark::State& st, const std::string* text) {
  const auto cores = static_cast<unsigned>(st.range(0));
  CorpusOpener files(*text);
  IntakeReport report;
  IntakeOptions options;
  options.cores = [cores] { return cores; };
  options.report = &report;
  for (auto _ : st) {
    auto state = std::make_unique<AnalysisState>();
    FillCharacterClasses(*state, false);
    state->fileName = "corpus";
    testing::TestConsole console;
    benchmark::DoNotOptimize(ReadInputFile(*state, console.console, files, options).end);
    benchmark::DoNotOptimize(state->differentWords);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text->size()));
  std::string label =
      std::string(PathName(report.ran)) + ", " + std::to_string(report.threads) + " thread(s)";
  if (!report.fellBack.empty()) label += ", " + std::string(report.fellBack);
  st.SetLabel(label);
}

// True when `arg` is this option, with `value` set; false leaves it for the next candidate. A bad
// value ends the program with status 2. The options all go through ParseByteCount, so --seed=2K is
// seed 2000.
bool TakeOption(std::string_view arg, std::string_view name, std::uint64_t& value) {
  const std::string prefix = "--" + std::string(name) + "=";
  // An argument shorter than the prefix gives a shorter piece, which can't match.
  if (arg.substr(0, prefix.size()) != prefix) return false;
  if (!ParseByteCount(arg.substr(prefix.size()), value)) {
    std::fprintf(stderr, "hot_path_bench: bad value in %.*s\n", static_cast<int>(arg.size()), arg.data());
    std::exit(2);
  }
  return true;
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
  using namespace quorvane::bench;
  using quorvane::ScanPath;
  Options options;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!TakeOption(arg, "english_bytes", options.englishBytes) &&
        !TakeOption(arg, "vocabulary_bytes", options.vocabularyBytes) &&
        !TakeOption(arg, "check_bytes", options.checkBytes) && !TakeOption(arg, "seed", options.seed)) {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  static const std::string english =
      GenerateCorpusText({CorpusKind::English, options.englishBytes, options.seed});
  static const std::string vocabulary =
      GenerateCorpusText({CorpusKind::Vocabulary, options.vocabularyBytes, options.seed});
  if (!Check("english", english, options.checkBytes) ||
      !Check("vocabulary", vocabulary, options.checkBytes / 8)) {
    return 1;
  }

  for (const auto& [name, text] : {std::pair{"english", &english}, std::pair{"vocabulary", &vocabulary}}) {
    benchmark::RegisterBenchmark((std::string("HotPath/") + name).c_str(), HotPath, text,
                                 quorvane::BestScanPath())
        ->ArgName("chunk_blocks")
        ->Arg(16)
        ->Arg(64)
        ->Arg(256)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("HotPathPortable/") + name).c_str(), HotPath, text,
                                 ScanPath::Portable)
        ->ArgName("chunk_blocks")
        ->Arg(64)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("CountBytes/english", CountOnly, &english)
      ->ArgName("chunk_blocks")
      ->Arg(64)
      ->Unit(benchmark::kMillisecond);
  // The English corpus with almost no sentence marks, for the cost of
  // finding each segment's first and last: one capital, at the start.
  static const std::string unmarked = [] {
    std::string text = english;
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '.' || c == '!' || c == '?') c = ',';
    }
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
  }();
  const auto machine = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (const auto& [name, text] : {std::pair{"english", &english}, std::pair{"vocabulary", &vocabulary},
                                   std::pair{"unmarked", &unmarked}}) {
    auto* intake = benchmark::RegisterBenchmark((std::string("Intake/") + name).c_str(), Intake, text)
                       ->ArgName("cores")
                       ->MeasureProcessCPUTime()
                       ->UseRealTime()
                       ->Unit(benchmark::kMillisecond);
    for (int cores : {1, 2, 4, 8}) {
      if (cores < machine) intake->Arg(cores);
    }
    intake->Arg(machine);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
