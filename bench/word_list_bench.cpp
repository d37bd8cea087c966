// The word list (--words) of a large table against the ranking it rests
// on, in alternating rounds: the ranking by count alone, the whole list
// into /dev/null (the ranking and the writing), and the same list as a
// terminal gets it (each byte's glyph). Wall time beside user and sys CPU
// time, each round and the medians.
//
//   word_list_bench [--rows=N] [--rounds=N]      (default 1000000 rows, 7 rounds)

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/console/glyph_set.h"
#include "driver/console/output_sink.h"
#include "ranking_table.h"
#include "reports/word_list.h"
#include "reports/word_ranking_report.h"

namespace quorvane::bench {
namespace {

// All three are in seconds; PrintRow turns them into milliseconds.
struct Times {
  double wall = 0;
  double user = 0;
  double sys = 0;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The CPU readings are taken outside the two clock readings, so their cost stays out of the wall
// time. RUSAGE_SELF sums over all threads of the process, so user time can exceed wall time if the
// work runs in parallel.
Times Measure(const std::function<void()>& work) {
  rusage before{};
  rusage after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto end = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  return {std::chrono::duration<double>(end - start).count(),
          Seconds(after.ru_utime) - Seconds(before.ru_utime),
          Seconds(after.ru_stime) - Seconds(before.ru_stime)};
}

// The list once into memory, checked against the table before anything is
// timed: a line a row, the counts adding up, the chart's rows first.
bool ListIsRight(AnalysisState& state) {
  std::string list;
  OutputSink out(list);
  WriteWordList(state, out, nullptr);
  const WordRows table = state.words();
  std::uint64_t total = 0;
  for (std::uint64_t r = 1; r <= table.rows(); ++r) total += table.wordCount(r);
  std::uint64_t lines = 0;
  std::uint64_t sum = 0;
  std::vector<std::string_view> first;
  // Each line is read as a count, a tab and the word. A tail without a newline would not be
  // counted, and the line total would then miss the row total.
  for (std::size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::size_t tab = list.find('\t', at);
    sum += std::strtoull(list.c_str() + at, nullptr, 10);
    // The views point into list, which must not change while they are in use.
    if (first.size() < ChartRowLimit) first.push_back(std::string_view(list).substr(tab + 1, end - tab - 1));
  }
  LongestWordRow(state);
  const std::vector<std::uint32_t> chart = ChartRows(state);
  bool same = chart.size() == first.size();
  // Compares words and not row numbers, as the list carries no row numbers. It stops at the first
  // difference.
  for (std::size_t j = 0; same && j < chart.size(); ++j) same = table.wordText(chart[j]) == first[j];
  std::printf("check: %llu lines for %llu rows, counts %llu of %llu, chart's rows first: %s; %.1f MB\n",
              static_cast<unsigned long long>(lines), static_cast<unsigned long long>(table.rows()),
              static_cast<unsigned long long>(sum), static_cast<unsigned long long>(total),
              same ? "yes" : "NO", static_cast<double>(list.size()) / 1e6);
  return lines == table.rows() && sum == total && same;
}

double Median(std::vector<double> v) {
  // The vector is a copy, so sorting leaves the caller's order alone. It must not be empty. For an
  // even count this takes the upper of the two middle values: the third of four.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PrintRow(const char* label, const std::array<Times, 3>& t) {
  std::printf("%-7s", label);
  for (const Times& x : t) std::printf("  %7.1f %7.1f %7.1f  ", x.wall * 1e3, x.user * 1e3, x.sys * 1e3);
  std::printf("\n");
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
  using namespace quorvane;
  using namespace quorvane::bench;
  std::uint64_t rows = 1000000;
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rows=")) {
      rows = std::strtoull(argv[i] + 7, nullptr, 10);
    } else if (arg.starts_with("--rounds=")) {
      rounds = std::atoi(argv[i] + 9);
    } else {
      std::fprintf(stderr, "usage: word_list_bench [--rows=N] [--rounds=N]\n");
      return 2;
    }
  }
  // Also catches values that are not numbers, which both parsers turn into 0. At least one round
  // is needed for Median to have a value to pick.
  if (rows == 0 || rounds <= 0) {
    std::fprintf(stderr, "word_list_bench: --rows and --rounds want positive numbers\n");
    return 2;
  }
  const auto state = MakeRankingTable(rows);
  // A list that fails the check ends the program before any timing, so no figures are printed for
  // wrong output.
  if (!ListIsRight(*state)) return 1;
  // Opened once and shared by both list tasks, so opening it is not part of any measurement.
  const int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull < 0) return 1;
  const GlyphSet glyphs;
  // The order matters: the column headings follow it, and the writing time below is entry 1 minus
  // entry 0.
  const std::function<void()> work[3] = {
      [&] { static_cast<void>(RankByCount(*state, SIZE_MAX)); },
      [&] {
        // The sink is made and destroyed inside the task, so both count towards its time.
        OutputSink out(devNull);
        WriteWordList(*state, out, nullptr);
      },
      [&] {
        OutputSink out(devNull);
        WriteWordList(*state, out, &glyphs);
      },
  };
  std::printf("%llu rows, %d alternating rounds, ms (wall user sys):\n",
              static_cast<unsigned long long>(rows), rounds);
  std::printf("%-7s  %-25s  %-25s  %-25s\n", "round", "ranking by count", "list into /dev/null",
              "list as a terminal gets it");
  std::vector<std::array<Times, 3>> all;
  // Each round runs all three tasks in turn, so a slow drift of the machine, such as a change of
  // clock speed, touches them about equally instead of falling on one.
  for (int r = 0; r < rounds; ++r) {
    std::array<Times, 3> t;
    for (int k = 0; k < 3; ++k) t[static_cast<std::size_t>(k)] = Measure(work[k]);
    PrintRow(std::to_string(r + 1).c_str(), t);
    all.push_back(t);
  }
  std::array<Times, 3> median;
  for (std::size_t k = 0; k < 3; ++k) {
    // Each figure gets its own median, so the wall, user and sys values of one column may come
    // from different rounds.
    std::vector<double> wall, user, sys;
    for (const auto& t : all) {
      wall.push_back(t[k].wall);
      user.push_back(t[k].user);
      sys.push_back(t[k].sys);
    }
    median[k] = {Median(wall), Median(user), Median(sys)};
  }
  PrintRow("median", median);
  std::vector<double> writing;
  // Subtracts within each round, where both runs met similar conditions, and only then takes the
  // median. For ranking and list times of 10/15, 20/21 and 12/18 the differences are 5, 1 and 6,
  // so the result is 5; subtracting the medians would give 18 - 12 = 6. Noise can make a single
  // difference negative.
  for (const auto& t : all) writing.push_back(t[1].wall - t[0].wall);
  std::printf("writing alone (list - ranking, median of rounds): %.1f ms wall\n", Median(writing) * 1e3);
  ::close(devNull);
  return 0;
}
