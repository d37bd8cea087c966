// The rankings on a large word table: the two descending sorts the word
// ranking report makes, and the whole report into a console that shows
// nothing.
//
//   ranking_bench [--rows=N] [benchmark flags]      (default 1000000 rows)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_state.h"
#include "ranking_table.h"
#include "reports/index_sort.h"
#include "reports/word_ranking_report.h"

namespace quorvane::bench {
namespace {

// Discards whatever the console passes on, so that WholeReport measures the report and the console
// layer and not a device.
class NullBackend final : public ConsoleBackend {
 public:
  void Glyph(Position, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void Control(Position, std::uint8_t) override {}
  void LineBreak() override {}
  void Wrap() override {}
  void Clear(const Screen&) override {}
  void Flush(const Screen&) override {}
  void AwaitKey(const Screen&) override {}
  void Redraw(const Screen&) override {}
  void Finish(const Screen&) override {}
};

class NoKeys final : public Keyboard {
 public:
  // Returns a default event at once, so a wait for a key cannot stall the timing.
  Event Wait() override { return {}; }
};

// As the report does it: lengths, then counts, into one ranking array.
void TwoSorts(benchmark::State& st, AnalysisState* state) {
  const WordRows table = state->words();
  const std::size_t rows = static_cast<std::size_t>(table.rows());
  // The sort writes one entry even when there is nothing to rank.
  const std::size_t size = std::max<std::size_t>(rows, 1);
  for (auto _ : st) {
    // The arrays are made afresh in each iteration, so no run starts from an order already sorted.
    // Allocating and filling them is therefore part of the measured time.
    std::vector<std::uint64_t> lengths(size, 0);
    std::vector<std::uint64_t> counts(size, 0);
    std::vector<std::uint32_t> order(size, 0);
    // Table rows count from 1, the arrays from 0.
    for (std::size_t r = 1; r <= rows; ++r) {
      lengths[r - 1] = table.wordText(r).size();
      counts[r - 1] = table.wordCount(r);
    }
    SortIndicesDescending(lengths, order);
    benchmark::DoNotOptimize(order[0]);
    // The same order array goes in again without being cleared between the sorts.
    SortIndicesDescending(counts, order);
    benchmark::DoNotOptimize(order[0]);
  }
  st.counters["rows"] = static_cast<double>(rows);
}

void WholeReport(benchmark::State& st, AnalysisState* state) {
  NullBackend backend;
  NoKeys keys;
  // One console serves all iterations: its construction is not timed, and any state it keeps
  // carries over from one report to the next.
  Console console(backend, keys);
  for (auto _ : st) {
    ShowWordRanking(*state, console);
    // Makes the compiler assume that memory is read here, so it cannot drop the report's writes as
    // unused.
    benchmark::ClobberMemory();
  }
  st.counters["rows"] = static_cast<double>(state->words().rows());
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
  using namespace quorvane::bench;
  std::uint64_t rows = 1000000;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Taken out before the library sees the arguments, because ReportUnrecognizedArguments would
    // refuse it.
    if (arg.substr(0, 7) == "--rows=") {
      rows = std::strtoull(argv[i] + 7, nullptr, 10);
      // strtoull gives 0 for text that does not start with a number, so this catches "--rows=abc"
      // as well as a plain 0.
      if (rows == 0) {
        std::fprintf(stderr, "ranking_bench: --rows wants a positive number\n");
        return 2;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

  // Both benchmarks work on this one table. They get raw pointers to it, so it has to stay alive
  // until RunSpecifiedBenchmarks is done.
  static const auto state = MakeRankingTable(rows);
  benchmark::RegisterBenchmark("RankingSorts", TwoSorts, state.get())->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("WordRankingReport", WholeReport, state.get())->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
