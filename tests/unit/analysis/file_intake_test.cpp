#include "analysis/file_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/parallel_intake.h"
#include "driver/console/io_failure.h"
#include "support/memory_file.h"
#include "support/one_scan.h"
#include "support/random_text.h"
#include "support/recording_backend.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

using testing::FileScript;
using testing::MemoryFiles;
using Change = FileScript::Change;

// The path the intake chooses does not depend on the machine: four cores;
// a file read ahead is from its start, so that the small files here take
// the reading thread too.
IntakeOptions FourCores(IntakeReport* report = nullptr) {
  IntakeOptions options;
  options.cores = [] { return 4u; };
  options.readAheadAfter = 0;
  options.report = report;
  return options;
}

struct IntakeFixture : ::testing::Test {
  std::optional<IntakeEnd> Run(const std::string& bytes, std::string keys = {}, bool extended = false) {
    FileScript setup;
    setup.bytes = bytes;
    return RunSetup(setup, std::move(keys), extended);
  }
  std::optional<IntakeEnd> RunSetup(const FileScript& setup, std::string keys = {}, bool extended = false) {
    files.scripts["in.txt"] = setup;
    console = std::make_unique<testing::TestConsole>(std::move(keys));
    state.fileName = "in.txt";
    state.extendedCharset = extended;
    FillCharacterClasses(state, extended);
    decision = ReadInputFile(state, console->console, files, FourCores(&report));
    return decision.end;
  }
  std::string Transcript() { return console->Finish(); }

  AnalysisState state;
  MemoryFiles files;
  IntakeReport report;
  IntakeDecision decision;
  std::unique_ptr<testing::TestConsole> console;
};

const std::string kWarning =
    "\nWARNING: This file doesn't seem to be a text file !\n"
    "       - If this is a document file then please convert\n"
    "         it to a simple *.txt file before proceeding !\n"
    "\n"
    "Do you wish to continue (Y/N) ? \n";

TEST_F(IntakeFixture, AcceptedTextIsOneLine) {
  EXPECT_EQ(Run("The cat sat on the mat. The dog ran!\r\n"), std::nullopt);
  EXPECT_EQ(Transcript(), "Reading file: in.txt ... Done.\n");
  EXPECT_EQ(state.fileSize, 38u);
  EXPECT_EQ(state.letterCount, 26u);
  EXPECT_EQ(state.digitCount, 0u);
  EXPECT_TRUE(files.log->closed);
}

TEST_F(IntakeFixture, MissingFileIsReportedOnTheAnnouncementLine) {
  console = std::make_unique<testing::TestConsole>();
  state.fileName = "absent.txt";
  EXPECT_EQ(ReadInputFile(state, console->console, files).end, IntakeEnd::FileNotFound);
  EXPECT_EQ(Transcript(), "Reading file: absent.txt ... Error: File not found !\n");
}

TEST_F(IntakeFixture, SmallestAcceptedSizeIs30Bytes) {
  EXPECT_EQ(Run(std::string(29, 'a')), IntakeEnd::TooSmall);
  EXPECT_EQ(Transcript(),
            "Reading file: in.txt ... \n"
            "ERROR: This file is too small !\n"
            "     - Are you sure this is a text file ?\n");
  EXPECT_TRUE(files.log->requests.empty()) << "nothing is read from a file that is too small";
  EXPECT_EQ(Run(std::string(30, 'a')), std::nullopt);
}

// The size at the open is only a promise: a /sys file says 4096 bytes and
// holds 5, a file may be cut while it is read. What was read decides.
TEST_F(IntakeFixture, TooSmallAlsoByTheBytesRead) {
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t size;
    std::vector<Change> changes;
    std::optional<IntakeEnd> status;
  } cases[] = {
      {"5 bytes of a file said to hold 4096", "0-14\n", 4096, {}, IntakeEnd::TooSmall},
      {"29 bytes of a file said to hold 4096", std::string(29, 'a'), 4096, {}, IntakeEnd::TooSmall},
      {"30 bytes of a file said to hold 4096", std::string(30, 'a'), 4096, {}, std::nullopt},
      {"a file of 100 bytes cut to 10 before the read",
       std::string(100, 'a'),
       UINT64_MAX,
       {{0, 10, ""}},
       IntakeEnd::TooSmall},
      {"nothing at all", "", 4096, {}, IntakeEnd::TooSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileScript setup;
    setup.bytes = c.bytes;
    setup.size = c.size;
    setup.changes = c.changes;
    EXPECT_EQ(RunSetup(setup), c.status);
    if (c.status == IntakeEnd::TooSmall) {
      EXPECT_EQ(Transcript(),
                "Reading file: in.txt ... \n"
                "ERROR: This file is too small !\n"
                "     - Are you sure this is a text file ?\n");
    } else {
      EXPECT_EQ(Transcript(), "Reading file: in.txt ... Done.\n");
    }
  }
}

// A pipe or a terminal has no size before it is read: it is read to its
// end, read ahead where there are cores for it, and judged by the bytes read.
TEST_F(IntakeFixture, AFileOfUnknownSizeIsReadToItsEndAndJudgedByIt) {
  const struct {
    std::size_t size;
    std::optional<IntakeEnd> status;
  } cases[] = {
      {0, IntakeEnd::TooSmall},
      {29, IntakeEnd::TooSmall},
      {30, std::nullopt},
      // A pipe of one block is not read as one block: more may come.
      {BlockSize, std::nullopt},
      {5 * ChunkSize + 7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    FileScript setup;
    setup.bytes = std::string(c.size, 'a');
    setup.sizeKnown = false;
    state = AnalysisState{};
    EXPECT_EQ(RunSetup(setup), c.status);
    EXPECT_FALSE(files.log->requests.empty()) << "it was read";
    EXPECT_EQ(files.log->delivered.size(), c.size);
    EXPECT_EQ(state.fileSize, c.size);
    EXPECT_EQ(report.ran, IntakePath::ReadAhead) << report.plan.why;
    if (c.status) continue;
    EXPECT_EQ(Transcript(), "Reading file: in.txt ... Done.\n");
    EXPECT_EQ(state.letterCount, c.size);
    EXPECT_EQ(state.totalWords, 1u);
  }
}

TEST_F(IntakeFixture, CountsEveryByteValueExactly) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.append(static_cast<std::size_t>(b) + 1, static_cast<char>(b));
  // Past 65536 of one value, where a 16-bit counter would wrap.
  bytes.append(70000, ' ');
  EXPECT_EQ(Run(bytes), std::nullopt);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(state.byteFreq[static_cast<std::size_t>(b)],
              static_cast<std::uint64_t>(b + 1 + (b == ' ' ? 70000 : 0)));
  }
  EXPECT_EQ(state.fileSize, bytes.size());
}

TEST_F(IntakeFixture, LettersAndDigitsFollowTheCharacterSet) {
  std::string bytes = "abcXYZ0123456789";
  bytes += "\x80\xe9\xfe\xff";  // 128..254 are letters only with the extended set; 255 never
  bytes += std::string(20, ' ');
  struct Case {
    bool extended;
    std::uint64_t letters;
  };
  for (const Case c : {Case{false, 6}, Case{true, 9}}) {
    SCOPED_TRACE(c.extended);
    state = AnalysisState{};
    EXPECT_EQ(Run(bytes, "", c.extended), std::nullopt);
    EXPECT_EQ(state.letterCount, c.letters);
    EXPECT_EQ(state.digitCount, 10u);
  }
}

TEST_F(IntakeFixture, TextLikenessDecidesTheWarning) {
  struct Case {
    const char* name;
    std::string bytes;
    bool extended;
    bool warned;
  };
  std::string numbers;
  for (int n = 1000; n < 1010; ++n) numbers += std::to_string(n) + "\r\n";
  const Case cases[] = {
      {"20 letters, 20 digits: equal sides", "abcdefghij0123456789klmnopqrst0123456789", false, false},
      {"19 letters, 21 digits", "abcdefghij0123456789klmnopqrs01234567890", false, true},
      {"numbers one per line", numbers, false, true},
      {"spaces, commas, stops and line feeds count", std::string(15, ',') + std::string(15, '\x01'), false,
       false},
      {"carriage returns and tabs do not", std::string(15, '\r') + std::string(15, '\t') + "ab", false, true},
      {"high bytes without the extended set", std::string(40, '\xe9'), false, true},
      {"high bytes with it", std::string(40, '\xe9'), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = AnalysisState{};
    EXPECT_EQ(Run(c.bytes, "y", c.extended), std::nullopt);
    const std::string out = Transcript();
    EXPECT_EQ(out.find("WARNING") != std::string::npos, c.warned) << out;
  }
}

TEST_F(IntakeFixture, TheAnswerToTheWarningDecides) {
  const std::string binary(40, '\x01');
  struct Case {
    std::string keys;
    bool goesOn;
  };
  const Case cases[] = {{"Y", true},  {"y", true},     {"\r", true}, {"n", false},
                        {"N", false}, {"\x1b", false}, {" ", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    state = AnalysisState{};
    const auto status = Run(binary, c.keys);
    EXPECT_EQ(status, c.goesOn ? std::nullopt : std::optional<IntakeEnd>(IntakeEnd::Declined));
    EXPECT_EQ(Transcript(), "Reading file: in.txt ... " + kWarning + (c.goesOn ? "Done.\n" : ""));
    EXPECT_EQ(state.lastKey, c.keys.empty() ? 0 : static_cast<std::uint8_t>(c.keys[0]));
    EXPECT_EQ(files.log->closed, c.goesOn);
  }
}

// What the intake told a run without screens, and how it answers.
class RecordingDialogue final : public IntakeDialogue {
 public:
  explicit RecordingDialogue(bool goOn) : goOn_(goOn) {}
  void Progress(std::uint64_t done, std::uint64_t total) override { progress.emplace_back(done, total); }
  bool GoOnWithNonText() override {
    ++asked;
    return goOn_;
  }

  int asked = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

 private:
  bool goOn_;
};

FileScript Holding(std::string bytes) {
  FileScript file;
  file.bytes = std::move(bytes);
  return file;
}

const std::string kExample = "The cat sat on the mat. The dog ran!\r\n";

// Refuses every name with `error`, as a file that may not be read does.
class RefusingFiles final : public FileOpener {
 public:
  explicit RefusingFiles(int error) : error_(error) {}
  std::unique_ptr<InputFile> Open(const std::string& /*name*/) override {
    errno = error_;
    return nullptr;
  }

 private:
  int error_;
};

// The decision for each way the intake ends, the same whether the console
// or a run without screens hears it; only a file that does not look like
// text is asked about, and only an accepted file is closed.
TEST(IntakeDecision, EachWayTheIntakeEnds) {
  const std::string tooSmall = "ERROR: This file is too small !\n     - Are you sure this is a text file ?\n";
  const std::string warning =
      "WARNING: This file doesn't seem to be a text file !\n"
      "       - If this is a document file then please convert\n"
      "         it to a simple *.txt file before proceeding !\n";
  const std::string binary(40, '\x01');
  struct Case {
    const char* what;
    std::optional<FileScript> file;  // none: the opener refuses with `openError`
    bool goOn;
    std::optional<IntakeEnd> end;
    std::string message;
    bool textLike;
    int openError;
    int asked;
  };
  FileScript cutShort;
  cutShort.bytes = "0-14\n";
  cutShort.size = 4096;
  FileScript pipe;
  pipe.bytes = kExample;
  pipe.sizeKnown = false;
  const Case cases[] = {
      {"no such file", std::nullopt, true, IntakeEnd::FileNotFound, "Error: File not found !\n", false,
       ENOENT, 0},
      {"a file that may not be read", std::nullopt, true, IntakeEnd::FileNotFound,
       "Error: File not found !\n", false, EACCES, 0},
      {"29 bytes", Holding(std::string(29, 'a')), true, IntakeEnd::TooSmall, tooSmall, false, 0, 0},
      {"5 bytes of a file said to hold 4096", cutShort, true, IntakeEnd::TooSmall, tooSmall, false, 0, 0},
      {"non-text, declined", Holding(binary), false, IntakeEnd::Declined, warning, false, 0, 1},
      {"non-text, gone on with", Holding(binary), true, std::nullopt, "", false, 0, 1},
      {"text", Holding(kExample), false, std::nullopt, "", true, 0, 0},
      {"text from a pipe", pipe, false, std::nullopt, "", true, 0, 0},
      {"20 letters, 20 digits: equal sides", Holding(std::string(20, 'a') + std::string(20, '7')), false,
       std::nullopt, "", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles memory;
    RefusingFiles refusing(c.openError);
    FileOpener& files = c.file ? static_cast<FileOpener&>(memory) : refusing;
    if (c.file) memory.scripts["in.txt"] = *c.file;
    AnalysisState quiet;
    quiet.fileName = "in.txt";
    FillCharacterClasses(quiet, false);
    AnalysisState shown = quiet;
    RecordingDialogue dialogue(c.goOn);
    const IntakeDecision got = ReadInputFile(quiet, dialogue, files);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.textLike, c.textLike);
    EXPECT_EQ(got.openError, c.file ? 0 : c.openError);
    EXPECT_EQ(dialogue.asked, c.asked);
    if (c.file) {
      EXPECT_EQ(memory.log->closed, !c.end.has_value());
    }

    testing::TestConsole console(c.goOn ? "y" : "n");
    EXPECT_TRUE(ReadInputFile(shown, console.console, files) == got);
    shown.lastKey = quiet.lastKey;  // the console's answer is the one difference
    EXPECT_EQ(testing::StateDifferences(shown, quiet), "");
  }
}

// The share read rises from nothing to every byte read, against the size
// where it is known before the read.
TEST(IntakeDecision, ProgressRisesToTheBytesRead) {
  std::string text;
  while (text.size() < 5 * 1000 * 1000) text += "Words and more words. ";
  for (const bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "a file" : "a pipe");
    MemoryFiles files;
    files.scripts["in.txt"].bytes = text;
    files.scripts["in.txt"].sizeKnown = sized;
    AnalysisState state;
    state.fileName = "in.txt";
    FillCharacterClasses(state, false);
    RecordingDialogue dialogue(true);
    EXPECT_EQ(ReadInputFile(state, dialogue, files, FourCores()).end, std::nullopt);
    const std::uint64_t total = sized ? text.size() : UnknownTotal;
    ASSERT_GE(dialogue.progress.size(), 2u);
    EXPECT_EQ(dialogue.progress.front(), std::make_pair(std::uint64_t{0}, total));
    EXPECT_EQ(dialogue.progress.back(), std::make_pair(std::uint64_t{text.size()}, total));
    for (std::size_t i = 1; i < dialogue.progress.size(); ++i) {
      EXPECT_LE(dialogue.progress[i - 1].first, dialogue.progress[i].first);
      EXPECT_EQ(dialogue.progress[i].second, total);
    }
  }
}

TEST_F(IntakeFixture, ReadsInWholeBlocks) {
  const std::string text = "word ";
  for (std::size_t size :
       {std::size_t{1536}, std::size_t{1537}, std::size_t{1538}, std::size_t{3074}, std::size_t{1000000}}) {
    SCOPED_TRACE(size);
    state = AnalysisState{};
    std::string bytes;
    while (bytes.size() < size) bytes += text;
    bytes.resize(size);
    EXPECT_EQ(Run(bytes), std::nullopt);
    std::uint64_t counted = 0;
    for (auto f : state.byteFreq) counted += f;
    EXPECT_EQ(counted, size);
    for (std::size_t r : files.log->requests) EXPECT_EQ(r % BlockSize, 0u) << r;
  }
}

// A file known to be shorter than a chunk is asked for in whole blocks,
// past its end, so that its first read finds the end; one that has grown
// since its size was taken is read on to its end all the same.
TEST_F(IntakeFixture, AFileShorterThanAChunkIsAskedForPastItsEnd) {
  struct Case {
    std::size_t size;    // what the size says
    std::size_t length;  // what the file holds when it is read
    std::size_t firstRequest;
  };
  const Case cases[] = {
      {30, 30, BlockSize},
      {1536, 1536, BlockSize},
      {1538, 1538, 2 * BlockSize},
      {3000, 3000, 2 * BlockSize},
      {3074, 3074, 3 * BlockSize},
      {ChunkSize - 1, ChunkSize - 1, ChunkSize},
      {ChunkSize, ChunkSize, ChunkSize},
      {3000, 10000, 2 * BlockSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " then " << c.length);
    state = AnalysisState{};
    FileScript setup;
    for (std::size_t i = 0; setup.bytes.size() < c.length; ++i) setup.bytes += i % 9 == 8 ? ". " : "word ";
    setup.bytes.resize(c.length);
    setup.size = c.size;
    EXPECT_EQ(RunSetup(setup), std::nullopt);
    ASSERT_FALSE(files.log->requests.empty());
    EXPECT_EQ(files.log->requests.front(), c.firstRequest);
    EXPECT_EQ(files.log->delivered, setup.bytes);
    AnalysisState plain;
    testing::ScanOnce(plain, testing::Bytes(setup.bytes.begin(), setup.bytes.end()));
    FinishScan(plain);
    plain.fileSize = state.fileSize;
    TallyLettersAndDigits(plain);
    plain.textLikeSum = state.textLikeSum;
    EXPECT_EQ(testing::StateDifferences(plain, state), "");
  }
}

TEST_F(IntakeFixture, AFileOfExactlyOneBlockIsReadAsThatBlock) {
  // The size says one block; what lies past it is never counted.
  FileScript setup;
  setup.bytes = std::string(1537, 'a') + std::string(500, 'b');
  setup.size = 1537;
  EXPECT_EQ(RunSetup(setup), std::nullopt);
  EXPECT_EQ(state.byteFreq['a'], 1537u);
  EXPECT_EQ(state.byteFreq['b'], 0u);
}

TEST_F(IntakeFixture, AFileThatGrewIsCountedWholeAndShownAtItsSizeRead) {
  FileScript setup;
  setup.bytes = std::string(5000, 'a');
  setup.size = 40;
  EXPECT_EQ(RunSetup(setup), std::nullopt);
  EXPECT_EQ(state.byteFreq['a'], 5000u);
  EXPECT_EQ(state.fileSize, 5000u);
  EXPECT_EQ(Transcript(), "Reading file: in.txt ... Done.\n");
}

// Text of many words and sentences, different for each `seed`.
// Prose of many words, a different text for each seed.
std::string Prose(std::size_t bytes, std::uint64_t seed) {
  testing::Rng rng(seed);
  const testing::Bytes text = testing::Prose(rng, 5000, bytes);
  return {text.begin(), text.end()};
}

struct Outcome {
  // First, so that the state's table gives its memory back before it goes.
  std::unique_ptr<MemoryBudget> budget;
  std::optional<IntakeEnd> status;
  std::string transcript;
  AnalysisState state;
  IntakeReport report;
};

// The intake on a file of `setup`; `delivered` gets every byte that reads
// in step delivered.
Outcome Analyse(const FileScript& setup, std::string* delivered = nullptr,
                std::uint64_t memory = UINT64_MAX) {
  MemoryFiles files;
  files.scripts["in.txt"] = setup;
  testing::TestConsole console;
  Outcome o;
  o.budget = std::make_unique<MemoryBudget>(memory);
  o.state.fileName = "in.txt";
  o.state.memoryBudget = o.budget.get();
  o.state.wordTable.SetBudget(*o.budget, 96);
  FillCharacterClasses(o.state, false);
  o.status = ReadInputFile(o.state, console.console, files, FourCores(&o.report)).end;
  o.state.memoryBudget = nullptr;
  o.transcript = console.Finish();
  if (delivered != nullptr) *delivered = files.log->delivered;
  return o;
}

// A regular file of `bytes` that `changes` change while it is read.
FileScript RegularFile(const std::string& bytes, std::vector<Change> changes) {
  FileScript file;
  file.bytes = bytes;
  file.atOffsets = true;
  file.changes = std::move(changes);
  return file;
}

void ExpectSameAnalysis(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.transcript, want.transcript);
  EXPECT_EQ(testing::StateDifferences(want.state, got.state), "");
}

// A file cut short while it was read was judged not to be text
// (its bytes against its size at the open), and one that grew showed more
// letters than bytes. The analysis covers what was read, exactly as if the
// file had held those bytes from the start; nothing is counted twice.
TEST(ChangingFileTest, TheAnalysisCoversTheBytesRead) {
  // Reads take chunks of 64 blocks; from four chunks on they run ahead of
  // the scan on a thread of their own.
  constexpr std::size_t C = 64 * BlockSize;
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<Change> changes;
    std::size_t bytesRead;
  };
  const std::string more = Prose(4 * C, 2);
  const Case cases[] = {
      {"unchanged", 5 * C / 2, {}, 5 * C / 2},
      {"cut short after the first read", 5 * C / 2, {{1, 6 * C / 5, ""}}, 6 * C / 5},
      {"cut at a chunk's end", 5 * C / 2, {{1, C, ""}}, C},
      {"grown after the first read", 5 * C / 2, {{1, SIZE_MAX, more.substr(0, C)}}, 7 * C / 2},
      {"cut below what was read, then grown", 5 * C / 2, {{1, C / 2, more.substr(0, 2 * C)}}, 5 * C / 2},
      {"read ahead, unchanged", 6 * C, {}, 6 * C},
      {"read ahead, cut short", 6 * C, {{2, 5 * C / 2, ""}}, 5 * C / 2},
      {"read ahead, grown", 6 * C, {{2, SIZE_MAX, more}}, 10 * C},
      {"read ahead, cut below what was read, then grown", 6 * C, {{3, C, more}}, 5 * C},
      {"read ahead, cut and grown twice", 6 * C, {{1, C / 3, more}, {4, 4 * C + 7, ""}}, 4 * C + 7},
      {"cut to nothing", 6 * C, {{1, 0, ""}}, C},
      // One block is read as one request, whatever follows.
      {"one block, grown", BlockSize, {{1, SIZE_MAX, more.substr(0, 500)}}, BlockSize},
      {"one block, cut while read", BlockSize, {{0, 100, ""}}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileScript changing;
    changing.bytes = Prose(c.size, 1);
    changing.changes = c.changes;
    std::string delivered;
    const Outcome got = Analyse(changing, &delivered);
    ASSERT_EQ(delivered.size(), c.bytesRead);
    FileScript settled;
    settled.bytes = delivered;
    ExpectSameAnalysis(got, Analyse(settled));
    EXPECT_EQ(got.state.fileSize, c.bytesRead);
    EXPECT_EQ(got.status, std::nullopt) << "text cut short or grown is still text";
    EXPECT_EQ(got.report.ran, c.size < ReadAheadFrom ? IntakePath::InStep : IntakePath::ReadAhead);
  }
}

// The same on the threads: a file that grows is read on to its end; one
// cut short before the threads are done is read again in step, from the
// start, as it is then.
TEST(ChangingFileTest, TheThreadsCoverTheBytesReadToo) {
  const std::string original = Prose(ThreadsFrom + 12345, 1);
  const std::string more = Prose(ChunkSize, 2);
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string read;
    IntakePath ran;
  };
  const Case cases[] = {
      {"unchanged", {}, original, IntakePath::Threads},
      {"grown", {{3, SIZE_MAX, more}}, original + more, IntakePath::Threads},
      {"cut short", {{3, ThreadsFrom / 3, ""}}, original.substr(0, ThreadsFrom / 3), IntakePath::InStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileScript changing = RegularFile(original, c.changes);
    const Outcome got = Analyse(changing);
    EXPECT_EQ(got.report.plan.path, IntakePath::Threads);
    EXPECT_EQ(got.report.ran, c.ran) << got.report.fellBack;
    EXPECT_EQ(got.report.fellBack.empty(), c.ran == IntakePath::Threads) << got.report.fellBack;
    FileScript settled;
    settled.bytes = c.read;
    ExpectSameAnalysis(got, Analyse(settled));
  }
}

// The least memory with which one thread reads `setup` through.
std::uint64_t OneThreadNeed(FileScript setup) {
  setup.atOffsets = false;
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 34;
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    bool fits = true;
    try {
      Analyse(setup, nullptr, mid);
    } catch (const std::bad_alloc&) {
      fits = false;
    }
    (fits ? high : low) = mid;
  }
  return high;
}

// With memory just enough for one thread, the threads give way to it and
// the run ends as one thread's does; with less, as one thread's does too.
TEST(ShortOfMemoryTest, ARunOnThreadsEndsWhereOneThreadWould) {
  FileScript setup;
  // Three words in four a common one, so that the threads pay.
  for (int i = 0; setup.bytes.size() < ThreadsFrom + 5000; ++i) {
    setup.bytes +=
        (i % 4 != 0 ? "the" : "word" + std::to_string(i / 4 % 70000)) + (i % 11 == 0 ? ". Then " : " ");
  }
  const std::uint64_t need = OneThreadNeed(setup);
  setup.atOffsets = true;
  FileScript inStep = setup;
  inStep.atOffsets = false;
  const Outcome alone = Analyse(inStep);
  for (std::uint64_t memory : {need, need + need / 50, need + need / 5}) {
    SCOPED_TRACE("memory " + std::to_string(memory) + " of one thread's " + std::to_string(need));
    const Outcome got = Analyse(setup, nullptr, memory);
    EXPECT_EQ(got.report.plan.path, IntakePath::Threads);
    if (got.report.ran != IntakePath::Threads) {
      EXPECT_EQ(got.report.fellBack.substr(0, 22), "the memory ran short w");
    }
    ExpectSameAnalysis(got, alone);
  }
  EXPECT_THROW(Analyse(setup, nullptr, need - 1), std::bad_alloc);
}

// Read in step, a file whose first megabyte is nearly all new words has its
// word table sized once from it, near the words it holds, so that the table
// grows less; the analysis is that of one scan. A small budget leaves the
// table to grow as it needs, and so does a vocabulary that runs out.
TEST(TableSizeTest, ALargeVocabularySizesTheTableOnce) {
  struct Case {
    const char* name;
    std::size_t vocabulary;
    std::uint64_t memory;
    bool sized;
  };
  const Case cases[] = {
      {"4 million words drawn alike", 4000000, UINT64_MAX, true},
      {"4 million words, a budget with little to spare", 4000000, std::uint64_t{170} << 20, false},
      {"200000 words, most of them met again", 200000, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Rng rng(5);
    const testing::Bytes bytes = testing::Prose(rng, c.vocabulary, ThreadsFrom + 4321);
    FileScript setup;
    setup.bytes.assign(bytes.begin(), bytes.end());
    AnalysisState plain;
    testing::ScanOnce(plain, bytes);
    FinishScan(plain);
    const Outcome got = Analyse(setup, nullptr, c.memory);
    EXPECT_EQ(got.report.ran, IntakePath::ReadAhead);
    const std::uint64_t rows = plain.wordTable.rows();
    const std::uint64_t sizedFor = got.report.tableSizedFor;
    if (c.sized) {
      EXPECT_GE(sizedFor, rows / 2) << "room for most words";
      EXPECT_LE(sizedFor, 2 * rows) << "and not much more";
      EXPECT_LT(got.state.wordTable.growths(), plain.wordTable.growths()) << "its last growth spared";
    } else {
      EXPECT_EQ(sizedFor, 0u);
    }
    EXPECT_LE(got.state.wordTable.growths(), plain.wordTable.growths());
    plain.fileSize = got.state.fileSize;
    TallyLettersAndDigits(plain);
    plain.textLikeSum = got.state.textLikeSum;
    EXPECT_EQ(testing::StateDifferences(plain, got.state), "");
  }
}

// A regular file that threads would read has its first words looked at
// first: nearly all new, the file is read in step on one thread instead,
// to the same analysis.
TEST(PlanSampleTest, NearlyAllNewWordsAreReadOnOneThread) {
  for (const std::size_t vocabulary : {std::size_t{4000000}, std::size_t{300}}) {
    SCOPED_TRACE(vocabulary);
    testing::Rng rng(9);
    const testing::Bytes bytes = testing::Prose(rng, vocabulary, ThreadsFrom + 99);
    FileScript setup;
    setup.bytes.assign(bytes.begin(), bytes.end());
    setup.atOffsets = true;
    const Outcome got = Analyse(setup);
    const bool dense = vocabulary > 1000;
    EXPECT_EQ(got.report.plan.path, dense ? IntakePath::InStep : IntakePath::Threads) << got.report.plan.why;
    setup.atOffsets = false;
    ExpectSameAnalysis(got, Analyse(setup));
  }
}

// `size` bytes of prose of `words` different words, as a file's text.
std::string ProseText(testing::Rng& rng, std::size_t words, std::size_t size) {
  const testing::Bytes bytes = testing::Prose(rng, words, size);
  return {bytes.begin(), bytes.end()};
}

// On threads, each thread's own table is made for the different words
// that the plan's sample foretells for its share of the file: at least the
// fewest, at most what its share of the memory holds. A sample that
// foretells too few, as that of a text that changes past its start, only
// has more words handed on. The analysis is that of one scan.
TEST(PlanSampleTest, TheOwnTablesAreMadeForWhatTheSampleShows) {
  testing::Rng rng(12);
  const std::string few = ProseText(rng, 300, ThreadsFrom + 99);
  const std::string many = ProseText(rng, 6000, ThreadsFrom + 99);
  const std::string changing =
      ProseText(rng, 300, PlanSampleBytes + 1000) + ProseText(rng, 6000, ThreadsFrom);
  // What one of the four threads meets, about: a quarter of the file.
  AnalysisState quarter;
  testing::ScanOnce(quarter, {reinterpret_cast<const std::uint8_t*>(many.data()), many.size() / 4});
  struct Case {
    const char* name;
    const std::string& text;
    std::uint64_t least;
    std::uint64_t most;
  };
  const Case cases[] = {
      {"300 words", few, LeastOwnRows, LeastOwnRows},
      {"6000 words", many, quarter.wordTable.rows(), OwnRowsFor(4) - 1},
      {"300 words, then 6000", changing, LeastOwnRows, LeastOwnRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileScript setup = RegularFile(c.text, {});
    const Outcome got = Analyse(setup);
    EXPECT_EQ(got.report.ran, IntakePath::Threads) << got.report.plan.why << got.report.fellBack;
    EXPECT_GE(got.report.ownRows, c.least);
    EXPECT_LE(got.report.ownRows, c.most);
    setup.atOffsets = false;
    ExpectSameAnalysis(got, Analyse(setup));
  }
}

// On threads, a text whose sample shows nearly every word new has the
// shared table sized once for the different words its halves foretell,
// near those the text holds (the rows of a table sized so are held to one
// scan's at every thread count in the threads' own tests); a text that
// only begins so, as with a list of words, is not, as its middle shows.
TEST(PlanSampleTest, ALargeVocabularySizesTheSharedTableOnce) {
  testing::Rng rng(21);
  struct Case {
    const char* name;
    std::string text;
    bool sized;
  };
  const Case cases[] = {
      {"4 million words drawn alike", ProseText(rng, 4000000, LargeThreadsFrom + 99), true},
      {"a list of words, then 300 words",
       ProseText(rng, 4000000, 4 * PlanSampleBytes) + ProseText(rng, 300, LargeThreadsFrom), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles files;
    files.scripts["in.txt"] = RegularFile(c.text, {});
    testing::TestConsole console;
    AnalysisState state;
    state.fileName = "in.txt";
    FillCharacterClasses(state, false);
    IntakeReport report;
    IntakeOptions options = FourCores(&report);
    options.cores = [] { return DenseThreadsCores; };
    ASSERT_EQ(ReadInputFile(state, console.console, files, options).end, std::nullopt);
    EXPECT_EQ(report.ran, IntakePath::Threads) << report.plan.why << report.fellBack;
    const std::uint64_t rows = state.differentWords;
    if (c.sized) {
      EXPECT_GE(report.partsSizedFor, rows / 2) << "room for most words";
      EXPECT_LE(report.partsSizedFor, 2 * rows) << "and not much more";
    } else {
      EXPECT_EQ(report.partsSizedFor, 0u);
    }
  }
}

// Read in step after the plan's sample, the run goes on from the sample's
// scan where the reads find the same bytes; a file changed under it, or
// cut within it, is scanned again as it is read. Either way the analysis
// is that of one scan of the bytes read.
TEST(PlanSampleTest, TheSamplesScanIsKeptWhileTheFileIsAsItWas) {
  constexpr std::size_t C = ChunkSize;
  testing::Rng rng(4);
  const testing::Bytes bytes = testing::Prose(rng, 300000, ThreadsFrom + 77);
  const std::string original(bytes.begin(), bytes.end());
  const std::string more = Prose(3 * C, 2);
  struct Case {
    const char* name;
    std::vector<Change> changes;
    bool kept;
  };
  // The sample is the first read, at offset 0; the reads in step follow.
  const Case cases[] = {
      {"unchanged", {}, true},
      {"changed past the sample", {{1, PlanSampleBytes + 5, more}}, true},
      {"changed in the first chunk", {{1, 1000, more}}, false},
      {"changed in the chunk the sample ends in, after two reads", {{3, 2 * C + 7, more}}, false},
      {"cut within the sample", {{2, C + 100, ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileScript changing = RegularFile(original, c.changes);
    std::string delivered;
    const Outcome got = Analyse(changing, &delivered);
    EXPECT_EQ(got.report.plan.path, IntakePath::InStep) << got.report.plan.why;
    EXPECT_EQ(got.report.sampleKept, c.kept);
    FileScript settled;
    settled.bytes = delivered;
    const Outcome want = Analyse(settled);
    EXPECT_FALSE(want.report.sampleKept) << "no sample: not a regular file";
    ExpectSameAnalysis(got, want);
  }
}

TEST_F(IntakeFixture, FailuresAfterTheOpenEndTheRunWithTheirError) {
  struct Case {
    const char* name;
    FileScript setup;
    int error;
  };
  FileScript sizeFails;
  sizeFails.bytes = std::string(100, 'a');
  sizeFails.sizeError = ENXIO;
  FileScript readFails;
  readFails.bytes = std::string(400000, 'a');
  readFails.failFrom = 300000;
  FileScript closeFails;
  closeFails.bytes = std::string(100, 'a');
  closeFails.closeError = EBADF;
  const Case cases[] = {{"size", sizeFails, ENXIO}, {"read", readFails, EIO}, {"close", closeFails, EBADF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = AnalysisState{};
    try {
      RunSetup(c.setup);
      ADD_FAILURE() << "no failure";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.error, c.error);
    }
    EXPECT_EQ(Transcript(), "Reading file: in.txt ... \n") << "nothing after the failure";
  }
}

// The screen's text as it came, with each progress text in brackets ("[]"
// for its erasure), so that a test sees what came in which order.
std::string ProgressLog(const testing::RecordingBackend& backend) {
  std::string log;
  for (const std::string& event : backend.events) {
    if (event.starts_with("glyph:")) log += event.substr(6);
    if (event == "linebreak") log += "\n";
    if (event.starts_with("progress:")) log += "[" + event.substr(9) + "]";
  }
  return log;
}

// A slow read without waiting: the clock moves 300 ms each time it is asked.
// A long read shows its share done in rising figures, and "Done." comes after
// the figure is erased, on every path; a read done within the first second
// shows none.
TEST_F(IntakeFixture, ALongReadShowsItsShareDoneUntilDone) {
  struct Case {
    std::size_t size;
    bool atOffsets;
    IntakePath path;
  };
  const Case cases[] = {
      {100000, false, IntakePath::InStep},
      {3000000, false, IntakePath::ReadAhead},
      {3000000, true, IntakePath::InStep},
      {ThreadsFrom + 1000000, true, IntakePath::Threads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FileScript setup;
    while (setup.bytes.size() < c.size) setup.bytes += "Words and more words. ";
    setup.atOffsets = c.atOffsets;
    // The threads read slowly, so that the share read rises between the
    // merges of their segments, as on a disk, and not all at once.
    if (c.path == IntakePath::Threads) {
      setup.slowBefore = UINT64_MAX;
      setup.slowBy = std::chrono::milliseconds(10);
    }
    files.scripts["in.txt"] = setup;
    testing::RecordingBackend backend;
    testing::ScriptedKeyboard keys;
    SteadyTime now{};
    Console slow(backend, keys, [&] { return now += std::chrono::milliseconds(300); });
    state = AnalysisState{};
    state.fileName = "in.txt";
    FillCharacterClasses(state, false);
    EXPECT_EQ(ReadInputFile(state, slow, files, FourCores(&report)).end, std::nullopt);
    EXPECT_EQ(report.ran, c.path) << report.plan.why;

    const std::string head = "Reading file: in.txt ... ";
    const std::string log = ProgressLog(backend);
    ASSERT_EQ(log.substr(0, head.size()), head);
    std::string rest = log.substr(head.size());
    std::vector<int> figures;
    while (rest.size() > 2 && rest[0] == '[' && rest[1] != ']') {
      const std::size_t end = rest.find("%]");
      ASSERT_NE(end, std::string::npos) << rest;
      figures.push_back(std::stoi(rest.substr(1, end - 1)));
      rest = rest.substr(end + 2);
    }
    if (c.size < 1000000) {
      EXPECT_TRUE(figures.empty());
      EXPECT_EQ(rest, "Done.\n");
      continue;
    }
    EXPECT_EQ(rest, "[]Done.\n");
    ASSERT_GE(figures.size(), 3u);
    EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end(), std::less_equal<>()))
        << ::testing::PrintToString(figures);
    EXPECT_EQ(figures.back(), 100);
    EXPECT_LT(figures.front(), 100);
  }
}

// A transcript never holds the figure.
TEST_F(IntakeFixture, ATranscriptOfALongReadIsTheSame) {
  FileScript setup;
  while (setup.bytes.size() < 3000000) setup.bytes += "Words and more words. ";
  files.scripts["in.txt"] = setup;
  std::string transcript;
  OutputSink sink(transcript);
  TranscriptBackend backend(sink);
  testing::ScriptedKeyboard keys;
  SteadyTime now{};
  Console slow(backend, keys, [&] { return now += std::chrono::milliseconds(300); });
  state.fileName = "in.txt";
  FillCharacterClasses(state, false);
  EXPECT_EQ(ReadInputFile(state, slow, files).end, std::nullopt);
  ConsoleFinish(slow);
  EXPECT_EQ(transcript, "Reading file: in.txt ... Done.\n");
}

}  // namespace
}  // namespace quorvane
