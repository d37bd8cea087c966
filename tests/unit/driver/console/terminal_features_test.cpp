#include "driver/console/terminal_features.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quorvane {
namespace {

// The entries of the system's terminfo (ncurses-base), and the names that
// find none: those get what an xterm can do.
TEST(TerminalFeatures, TheTerminfoEntryDecidesOrAnXtermsWithoutOne) {
  struct Case {
    const char* term;
    bool alternate;
    bool deferred;
    int colours;
  };
  const Case cases[] = {
      {"xterm-256color", true, true, 256},
      {"xterm", true, true, 8},
      {"tmux-256color", true, true, 256},
      {"screen", true, true, 8},
      {"linux", false, true, 8},  // the Linux console: no smcup or rmcup
      {"vt100", false, true, 0},  // no colours either
      {"vt220", false, true, 0},
      {"ansi", false, false, 8},  // automatic margins without xenl
      {"vt52", false, true, 0},   // no automatic margins: the cursor stays in the last column
      {"no-such-terminal-type", true, true, 8},
      {"", true, true, 8},
      {nullptr, true, true, 8},
      // A name is never a path.
      {"../l/linux", true, true, 8},
      {"/lib/terminfo/l/linux", true, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "unset");
    const TerminalFeatures features = TerminalFeaturesOf(c.term);
    EXPECT_EQ(features.alternateScreen, c.alternate);
    EXPECT_EQ(features.deferredWrap, c.deferred);
    EXPECT_EQ(features.colours, c.colours);
  }
}

// A compiled entry as tic writes it: header, names, booleans, numbers,
// string offsets, string table.
std::vector<unsigned char> Entry(int magic, std::vector<unsigned char> booleans, std::vector<int> strings,
                                 std::string table,
                                 std::vector<int> numbers = {80, -1, 24, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                             -1, 8}) {
  std::vector<unsigned char> bytes;
  const auto put = [&](int v) {
    bytes.push_back(static_cast<unsigned char>(v & 0xff));
    bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
  };
  const std::string names = "test|a test terminal";
  for (int v :
       {magic, static_cast<int>(names.size() + 1), static_cast<int>(booleans.size()),
        static_cast<int>(numbers.size()), static_cast<int>(strings.size()), static_cast<int>(table.size())}) {
    put(v);
  }
  bytes.insert(bytes.end(), names.begin(), names.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), booleans.begin(), booleans.end());
  if (bytes.size() % 2 != 0) bytes.push_back(0);
  for (int n : numbers) {
    put(n);
    if (magic == 01036) put(n < 0 ? -1 : n >> 16);
  }
  for (int offset : strings) put(offset);
  bytes.insert(bytes.end(), table.begin(), table.end());
  return bytes;
}

// Numbers up to colors, which is `colours`.
std::vector<int> Colours(int colours) {
  std::vector<int> numbers(14, -1);
  numbers[0] = 80;
  numbers[13] = colours;
  return numbers;
}

// The entry with the header's field at `at` changed to `value`.
std::vector<unsigned char> Claiming(std::vector<unsigned char> entry, std::size_t at, int value) {
  // The entry was taken by value, so the caller's stays as it was. `at` is a byte offset: 4 is the
  // count of booleans and 10 the size of the string table. The bytes behind the header do not
  // change, which is what makes the claim false.
  entry[at] = static_cast<unsigned char>(value & 0xff);
  entry[at + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
  return entry;
}

TEST(ParseTerminfoEntry, ReadsTheFlagsAndStringsItNeeds) {
  // Booleans: bw am xsb xhp xenl. Strings up to rmcup (40); smcup is 28.
  std::vector<int> both(41, -1);
  both[28] = 0;
  both[40] = 9;
  const std::string table = std::string("\x1b[?1049h\0\x1b[?1049l\0", 18);
  std::vector<int> onlyEnter = both;
  onlyEnter[40] = -1;
  std::vector<int> cancelled = both;
  cancelled[40] = -2;
  std::vector<int> outside = both;
  outside[40] = 200;
  std::vector<int> empty = both;
  empty[40] = 8;  // the 0 that ends the first string
  const struct {
    const char* what;
    std::vector<unsigned char> entry;
    std::optional<TerminalFeatures> features;
  } cases[] = {
      {"an xterm", Entry(0432, {0, 1, 0, 0, 1}, both, table), TerminalFeatures{true, true}},
      {"32-bit numbers", Entry(01036, {0, 1, 0, 0, 1}, both, table), TerminalFeatures{true, true}},
      {"am without xenl", Entry(0432, {0, 1, 0, 0, 0}, both, table), TerminalFeatures{true, false}},
      {"am cancelled", Entry(0432, {0, 0xfe, 0, 0, 0}, both, table), TerminalFeatures{true, true}},
      {"no am at all, an odd count of booleans", Entry(0432, {0}, both, table), TerminalFeatures{true, true}},
      {"smcup without rmcup", Entry(0432, {0, 1, 0, 0, 1}, onlyEnter, table), TerminalFeatures{false, true}},
      {"rmcup cancelled", Entry(0432, {0, 1, 0, 0, 1}, cancelled, table), TerminalFeatures{false, true}},
      {"rmcup past the table", Entry(0432, {0, 1, 0, 0, 1}, outside, table), TerminalFeatures{false, true}},
      {"rmcup empty", Entry(0432, {0, 1, 0, 0, 1}, empty, table), TerminalFeatures{false, true}},
      {"fewer strings than smcup's", Entry(0432, {0, 1, 0, 0, 1}, std::vector<int>(10, -1), ""),
       TerminalFeatures{false, true}},
      // colors is the 14th number.
      {"256 colours", Entry(0432, {0, 1, 0, 0, 1}, both, table, Colours(256)),
       TerminalFeatures{true, true, 256}},
      {"direct colour, in 32 bits", Entry(01036, {0, 1, 0, 0, 1}, both, table, Colours(1 << 24)),
       TerminalFeatures{true, true, 1 << 24}},
      {"colours absent", Entry(0432, {0, 1, 0, 0, 1}, both, table, Colours(-1)),
       TerminalFeatures{true, true, 0}},
      {"colours cancelled", Entry(0432, {0, 1, 0, 0, 1}, both, table, Colours(-2)),
       TerminalFeatures{true, true, 0}},
      {"fewer numbers than colors'", Entry(0432, {0, 1, 0, 0, 1}, both, table, {80, -1, 24}),
       TerminalFeatures{true, true, 0}},
      {"another magic number", Entry(0433, {0, 1, 0, 0, 1}, both, table), std::nullopt},
      {"a table longer than the file", Claiming(Entry(0432, {0, 1, 0, 0, 1}, both, table), 10, 4000),
       std::nullopt},
      {"a count below 0", Claiming(Entry(0432, {0, 1, 0, 0, 1}, both, table), 4, -3), std::nullopt},
      {"a header alone, cut short", {0x1a, 0x01, 0, 0}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseTerminfoEntry(c.entry), c.features);
  }
  // Any cut of a good entry is no entry, and reads nothing past its end.
  const std::vector<unsigned char> whole = Entry(0432, {0, 1, 0, 0, 1}, both, table);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ParseTerminfoEntry(cut), std::nullopt) << n << " bytes";
  }
}

// What `command` writes to its standard output, or nothing when it cannot
// be run or fails.
std::optional<std::string> OutputOf(const std::vector<std::string>& command) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// The features as infocmp shows the entry, one capability a line: a flag
// as "am,", a number as "colors#8," or "colors#0x100,", a string as
// "smcup=...," (cancelled ones it leaves out).
TerminalFeatures FeaturesShownBy(const std::string& shown) {
  bool am = false;
  bool xenl = false;
  bool smcup = false;
  bool rmcup = false;
  int colours = 0;
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '\t') continue;
    const std::string capability = line.substr(1);
    am = am || capability == "am,";
    xenl = xenl || capability == "xenl,";
    // An empty string is no string.
    smcup = smcup || (capability.starts_with("smcup=") && capability != "smcup=,");
    rmcup = rmcup || (capability.starts_with("rmcup=") && capability != "rmcup=,");
    if (capability.starts_with("colors#"))
      colours = static_cast<int>(std::strtol(capability.c_str() + 7, nullptr, 0));
  }
  return {smcup && rmcup, !am || xenl, colours};
}

// Every entry installed where the library looks, read by the parser and
// by infocmp (ncurses-bin): the same features from each.
TEST(ParseTerminfoEntry, AgreesWithInfocmpOnEveryInstalledEntry) {
  if (!OutputOf({"infocmp", "-V"})) GTEST_SKIP() << "infocmp is not installed (ncurses-bin)";
  std::size_t entries = 0;
  for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::error_code error;
    for (const auto& file : std::filesystem::recursive_directory_iterator(directory, error)) {
      // An entry is a file two levels down: its folder, its name.
      if (file.path().parent_path().parent_path() != directory || !file.is_regular_file()) continue;
      const std::string name = file.path().filename().string();
      SCOPED_TRACE(file.path().string());
      std::ifstream in(file.path(), std::ios::binary);
      const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
      const std::optional<std::string> shown = OutputOf({"infocmp", "-1", "-A", directory, name});
      if (!shown) {
        // What infocmp cannot read, the parser must not take for an entry either.
        EXPECT_EQ(ParseTerminfoEntry(bytes), std::nullopt);
        continue;
      }
      ++entries;
      EXPECT_EQ(ParseTerminfoEntry(bytes), FeaturesShownBy(*shown)) << *shown;
    }
  }
  if (entries == 0) GTEST_SKIP() << "no terminfo entry is installed (ncurses-base)";
}

// The places searched, in the library's order, in a scratch tree.
class TerminfoPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/quorvane-terminfo-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    for (const char* variable : {"TERMINFO", "HOME", "TERMINFO_DIRS"}) {
      const char* value = std::getenv(variable);
      // The value is copied before the variable is unset, as the pointer from getenv may not
      // outlive that. An optional keeps a variable that was unset apart from one set to an empty
      // string, so that TearDown can bring back either state.
      saved_.emplace_back(variable, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(variable);
    }
  }
  void TearDown() override {
    for (const auto& [variable, value] : saved_) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
    std::filesystem::remove_all(root_);
  }
  // An entry for the type "test" under `dir`, in `folder` ("t" or its hexadecimal "74").
  void Put(const std::string& dir, const std::vector<unsigned char>& entry, const std::string& folder = "t") {
    std::filesystem::create_directories(root_ / dir / folder);
    // The stream is a temporary, closed at the end of this statement, so the entry is complete on
    // disk before the next lookup.
    std::ofstream(root_ / dir / folder / "test", std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data()), static_cast<std::streamsize>(entry.size()));
  }
  std::string At(const std::string& dir) const { return (root_ / dir).string(); }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TerminfoPlaces, TheFirstReadableEntryDecidesInTheLibrarysOrder) {
  // The two good entries give different answers, {true, false} and {false, true}, and both differ
  // from the default {true, true}. Places are filled from the lowest priority up, with the answer
  // changing whenever a stronger place takes over. Nothing is removed between steps, so their
  // order matters.
  std::vector<int> strings(41, -1);
  strings[28] = 0;
  // Both capabilities may point at the same string; it only has to be there and not be empty.
  strings[40] = 0;
  const auto withAlternate = Entry(0432, {0, 1, 0, 0, 0}, strings, std::string("\x1b[?47h\0", 7));
  const auto withoutAlternate = Entry(0432, {0, 1, 0, 0, 1}, std::vector<int>(41, -1), "");
  const std::vector<unsigned char> broken = {1, 2, 3};
  // Unknown everywhere: an xterm's.
  EXPECT_EQ(TerminalFeaturesOf("test"), TerminalFeatures{});

  Put("dirs-b", withAlternate, "74");
  ::setenv("TERMINFO_DIRS", (At("dirs-a") + ":" + At("dirs-b")).c_str(), 1);
  EXPECT_EQ(TerminalFeaturesOf("test"), (TerminalFeatures{true, false}))
      << "TERMINFO_DIRS, a hexadecimal folder";
  Put("dirs-a", broken);
  EXPECT_EQ(TerminalFeaturesOf("test"), (TerminalFeatures{true, false})) << "past a broken entry";
  Put("home/.terminfo", withoutAlternate);
  ::setenv("HOME", At("home").c_str(), 1);
  EXPECT_EQ(TerminalFeaturesOf("test"), (TerminalFeatures{false, true}))
      << "~/.terminfo before TERMINFO_DIRS";
  Put("own", withAlternate);
  ::setenv("TERMINFO", At("own").c_str(), 1);
  EXPECT_EQ(TerminalFeaturesOf("test"), (TerminalFeatures{true, false})) << "TERMINFO first";
  // The system's entries stay found after the variables' places.
  EXPECT_FALSE(TerminalFeaturesOf("linux").alternateScreen);
}

}  // namespace
}  // namespace quorvane
