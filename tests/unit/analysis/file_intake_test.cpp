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

#include "driver/console/exit_status.h"
#include "support/test_console.h"

namespace quorvane {
namespace {

// The file changes once the read numbered `afterRead` is done (0: before
// the first): it is cut to `truncateTo` bytes, then `append` is added.
struct FileChange {
  std::size_t afterRead;
  std::size_t truncateTo;
  std::string append;
};

struct FakeFileSetup {
  std::string bytes;
  std::uint64_t size = UINT64_MAX;  // what the size query says; default: the real length
  int sizeError = 0;
  std::size_t readErrorAt = SIZE_MAX;  // fail the read that would pass this offset
  int closeError = 0;
  std::vector<FileChange> changes;
};

class FakeFile final : public InputFile {
 public:
  FakeFile(FakeFileSetup setup, std::vector<std::size_t>& requests, bool& closed, std::string& delivered)
      : setup_(std::move(setup)), requests_(requests), closed_(closed), delivered_(delivered) {}
  std::uint64_t Size() override {
    if (setup_.sizeError != 0) throw IoFailure{setup_.sizeError, "size"};
    return setup_.size == UINT64_MAX ? setup_.bytes.size() : setup_.size;
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    requests_.push_back(capacity);
    if (reads_ == 0) Change();
    // Past the end, as after a truncation, a read finds nothing.
    const std::size_t n =
        offset_ < setup_.bytes.size() ? std::min(capacity, setup_.bytes.size() - offset_) : 0;
    if (offset_ + n > setup_.readErrorAt) throw IoFailure{EIO, "read"};
    if (n > 0) {
      std::memcpy(buffer, setup_.bytes.data() + offset_, n);
      delivered_.append(setup_.bytes, offset_, n);
    }
    offset_ += n;
    ++reads_;
    Change();
    return n;
  }
  void Close() override {
    if (setup_.closeError != 0) throw IoFailure{setup_.closeError, "close"};
    closed_ = true;
  }

 private:
  // The changes due after the reads so far.
  void Change() {
    for (const FileChange& change : setup_.changes) {
      if (change.afterRead != reads_) continue;
      setup_.bytes.resize(std::min(setup_.bytes.size(), change.truncateTo));
      setup_.bytes += change.append;
    }
  }

  FakeFileSetup setup_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
  std::vector<std::size_t>& requests_;
  bool& closed_;
  std::string& delivered_;
};

class FakeOpener final : public FileOpener {
 public:
  std::unique_ptr<InputFile> Open(const std::string& name) override {
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    delivered.clear();
    return std::make_unique<FakeFile>(it->second, requests, closed, delivered);
  }
  // Every byte the reads of the file opened last delivered, in order.
  std::string delivered;
  std::map<std::string, FakeFileSetup> files;
  std::vector<std::size_t> requests;
  bool closed = false;
};

struct IntakeFixture : ::testing::Test {
  std::optional<int> Run(const std::string& bytes, std::string keys = {}, bool extended = false) {
    FakeFileSetup setup;
    setup.bytes = bytes;
    return RunSetup(setup, std::move(keys), extended);
  }
  std::optional<int> RunSetup(const FakeFileSetup& setup, std::string keys = {}, bool extended = false) {
    files.files["in.txt"] = setup;
    console = std::make_unique<testing::TestConsole>(std::move(keys));
    state.fileName = "in.txt";
    state.extendedCharset = extended;
    FillCharacterClasses(state, extended);
    return ReadInputFile(state, console->console, files);
  }
  std::string Transcript() { return console->Finish(); }

  AnalysisState state;
  FakeOpener files;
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
  EXPECT_TRUE(files.closed);
}

TEST_F(IntakeFixture, MissingFileIsReportedOnTheAnnouncementLine) {
  console = std::make_unique<testing::TestConsole>();
  state.fileName = "absent.txt";
  EXPECT_EQ(ReadInputFile(state, console->console, files), StatusCannotOpen);
  EXPECT_EQ(Transcript(), "Reading file: absent.txt ... Error: File not found !\n");
}

TEST_F(IntakeFixture, SmallestAcceptedSizeIs30Bytes) {
  EXPECT_EQ(Run(std::string(29, 'a')), StatusTooSmall);
  EXPECT_EQ(Transcript(),
            "Reading file: in.txt ... \n"
            "ERROR: This file is too small !\n"
            "     - Are you sure this is a text file ?\n");
  EXPECT_TRUE(files.requests.empty()) << "nothing is read from a file that is too small";
  EXPECT_EQ(Run(std::string(30, 'a')), std::nullopt);
}

// The size at the open is only a promise: a /sys file says 4096 bytes and
// holds 5, a file may be cut while it is read. What was read decides.
TEST_F(IntakeFixture, TooSmallAlsoByTheBytesRead) {
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t size;
    std::vector<FileChange> changes;
    std::optional<int> status;
  } cases[] = {
      {"5 bytes of a file said to hold 4096", "0-14\n", 4096, {}, StatusTooSmall},
      {"29 bytes of a file said to hold 4096", std::string(29, 'a'), 4096, {}, StatusTooSmall},
      {"30 bytes of a file said to hold 4096", std::string(30, 'a'), 4096, {}, std::nullopt},
      {"a file of 100 bytes cut to 10 before the read",
       std::string(100, 'a'),
       UINT64_MAX,
       {{0, 10, ""}},
       StatusTooSmall},
      {"nothing at all", "", 4096, {}, StatusTooSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSetup setup;
    setup.bytes = c.bytes;
    setup.size = c.size;
    setup.changes = c.changes;
    EXPECT_EQ(RunSetup(setup), c.status);
    if (c.status == StatusTooSmall) {
      EXPECT_EQ(Transcript(),
                "Reading file: in.txt ... \n"
                "ERROR: This file is too small !\n"
                "     - Are you sure this is a text file ?\n");
    } else {
      EXPECT_EQ(Transcript(), "Reading file: in.txt ... Done.\n");
    }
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
    files.closed = false;
    const auto status = Run(binary, c.keys);
    EXPECT_EQ(status, c.goesOn ? std::nullopt : std::optional<int>(StatusDeclined));
    EXPECT_EQ(Transcript(), "Reading file: in.txt ... " + kWarning + (c.goesOn ? "Done.\n" : ""));
    EXPECT_EQ(state.lastKey, c.keys.empty() ? 0 : static_cast<std::uint8_t>(c.keys[0]));
    EXPECT_EQ(files.closed, c.goesOn);
  }
}

TEST_F(IntakeFixture, ReadsInWholeBlocks) {
  const std::string text = "word ";
  for (std::size_t size :
       {std::size_t{1536}, std::size_t{1537}, std::size_t{1538}, std::size_t{3074}, std::size_t{1000000}}) {
    SCOPED_TRACE(size);
    state = AnalysisState{};
    files.requests.clear();
    std::string bytes;
    while (bytes.size() < size) bytes += text;
    bytes.resize(size);
    EXPECT_EQ(Run(bytes), std::nullopt);
    std::uint64_t counted = 0;
    for (auto f : state.byteFreq) counted += f;
    EXPECT_EQ(counted, size);
    for (std::size_t r : files.requests) EXPECT_EQ(r % BlockSize, 0u) << r;
  }
}

TEST_F(IntakeFixture, AFileOfExactlyOneBlockIsReadAsThatBlock) {
  // The size says one block; what lies past it is never counted.
  FakeFileSetup setup;
  setup.bytes = std::string(1537, 'a') + std::string(500, 'b');
  setup.size = 1537;
  EXPECT_EQ(RunSetup(setup), std::nullopt);
  EXPECT_EQ(state.byteFreq['a'], 1537u);
  EXPECT_EQ(state.byteFreq['b'], 0u);
}

TEST_F(IntakeFixture, AFileThatGrewIsCountedWholeAndShownAtItsSizeRead) {
  FakeFileSetup setup;
  setup.bytes = std::string(5000, 'a');
  setup.size = 40;
  EXPECT_EQ(RunSetup(setup), std::nullopt);
  EXPECT_EQ(state.byteFreq['a'], 5000u);
  EXPECT_EQ(state.fileSize, 5000u);
  EXPECT_EQ(Transcript(), "Reading file: in.txt ... Done.\n");
}

// Text of many words and sentences, different for each `seed`.
std::string Prose(std::size_t bytes, char seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += i % 9 == 0 ? "The " : "w";
    text += static_cast<char>(seed + static_cast<char>(i % 7));
    for (std::size_t n = i % 5003; n > 0; n /= 26) text += static_cast<char>('a' + n % 26);
    text += i % 11 == 10 ? ". " : i % 13 == 0 ? ",\n" : " ";
  }
  text.resize(bytes);
  return text;
}

struct Outcome {
  std::optional<int> status;
  std::string transcript;
  AnalysisState state;
};

// The intake on a file of `setup`; `delivered` gets every byte it read.
Outcome Analyse(const FakeFileSetup& setup, std::string* delivered = nullptr) {
  FakeOpener files;
  files.files["in.txt"] = setup;
  testing::TestConsole console;
  Outcome o;
  o.state.fileName = "in.txt";
  FillCharacterClasses(o.state, false);
  o.status = ReadInputFile(o.state, console.console, files);
  o.transcript = console.Finish();
  if (delivered != nullptr) *delivered = files.delivered;
  return o;
}

void ExpectSameAnalysis(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.transcript, want.transcript);
  const AnalysisState& a = got.state;
  const AnalysisState& b = want.state;
  EXPECT_EQ(a.fileSize, b.fileSize);
  EXPECT_EQ(a.byteFreq, b.byteFreq);
  EXPECT_EQ(a.letterCount, b.letterCount);
  EXPECT_EQ(a.digitCount, b.digitCount);
  EXPECT_EQ(a.textLikeSum, b.textLikeSum);
  EXPECT_EQ(a.totalWords, b.totalWords);
  EXPECT_EQ(a.sentences, b.sentences);
  EXPECT_EQ(a.differentWords, b.differentWords);
  ASSERT_EQ(a.wordTable.rows(), b.wordTable.rows());
  for (std::uint64_t r = 1; r <= a.wordTable.rows(); ++r) {
    ASSERT_EQ(a.wordTable.wordText(r), b.wordTable.wordText(r)) << "row " << r;
    ASSERT_EQ(a.wordTable.wordCount(r), b.wordTable.wordCount(r)) << "row " << r;
  }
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
    std::vector<FileChange> changes;
    std::size_t bytesRead;
  };
  const std::string more = Prose(4 * C, 'k');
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
    FakeFileSetup changing;
    changing.bytes = Prose(c.size, 'a');
    changing.changes = c.changes;
    std::string delivered;
    const Outcome got = Analyse(changing, &delivered);
    ASSERT_EQ(delivered.size(), c.bytesRead);
    FakeFileSetup settled;
    settled.bytes = delivered;
    ExpectSameAnalysis(got, Analyse(settled));
    EXPECT_EQ(got.state.fileSize, c.bytesRead);
    EXPECT_EQ(got.status, std::nullopt) << "text cut short or grown is still text";
  }
}

TEST_F(IntakeFixture, FailuresAfterTheOpenEndTheRunWithTheirError) {
  struct Case {
    const char* name;
    FakeFileSetup setup;
    int error;
  };
  FakeFileSetup sizeFails{std::string(100, 'a'), UINT64_MAX, ENXIO, SIZE_MAX, 0, {}};
  FakeFileSetup readFails{std::string(400000, 'a'), UINT64_MAX, 0, 300000, 0, {}};
  FakeFileSetup closeFails{std::string(100, 'a'), UINT64_MAX, 0, SIZE_MAX, EBADF, {}};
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

// Writes the screen's text as it comes, with each progress text in brackets
// ("[]" for its erasure), so that a test sees what came in which order.
class ProgressLog final : public ConsoleBackend {
 public:
  void Glyph(Position, std::uint8_t byte, std::uint8_t, std::uint8_t) override {
    log.push_back(static_cast<char>(byte));
  }
  void Control(Position, std::uint8_t) override {}
  void LineBreak() override { log += "\n"; }
  void Wrap() override {}
  void Clear(const Screen&) override {}
  void Flush(const Screen&) override {}
  void AwaitKey(const Screen&) override {}
  void Redraw(const Screen&) override {}
  void Finish(const Screen&) override {}
  void Progress(const Screen&, std::string_view text) override { log += "[" + std::string(text) + "]"; }
  std::string log;
};

// A slow read without waiting: the clock moves 300 ms each time it is asked.
// A long read shows its share done in rising figures, and "Done." comes after
// the figure is erased; a read done within the first second shows none.
TEST_F(IntakeFixture, ALongReadShowsItsShareDoneUntilDone) {
  for (const std::size_t size : {std::size_t{100000}, std::size_t{3000000}}) {
    SCOPED_TRACE(size);
    FakeFileSetup setup;
    while (setup.bytes.size() < size) setup.bytes += "Words and more words. ";
    files.files["in.txt"] = setup;
    ProgressLog backend;
    testing::ScriptedKeyboard keys;
    SteadyTime now{};
    Console slow(backend, keys, [&] { return now += std::chrono::milliseconds(300); });
    state = AnalysisState{};
    state.fileName = "in.txt";
    FillCharacterClasses(state, false);
    EXPECT_EQ(ReadInputFile(state, slow, files), std::nullopt);

    const std::string head = "Reading file: in.txt ... ";
    ASSERT_EQ(backend.log.substr(0, head.size()), head);
    std::string rest = backend.log.substr(head.size());
    std::vector<int> figures;
    while (rest.size() > 2 && rest[0] == '[' && rest[1] != ']') {
      const std::size_t end = rest.find("%]");
      ASSERT_NE(end, std::string::npos) << rest;
      figures.push_back(std::stoi(rest.substr(1, end - 1)));
      rest = rest.substr(end + 2);
    }
    if (size < 1000000) {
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
  FakeFileSetup setup;
  while (setup.bytes.size() < 3000000) setup.bytes += "Words and more words. ";
  files.files["in.txt"] = setup;
  std::string transcript;
  OutputSink sink(transcript);
  TranscriptBackend backend(sink);
  testing::ScriptedKeyboard keys;
  SteadyTime now{};
  Console slow(backend, keys, [&] { return now += std::chrono::milliseconds(300); });
  state.fileName = "in.txt";
  FillCharacterClasses(state, false);
  EXPECT_EQ(ReadInputFile(state, slow, files), std::nullopt);
  ConsoleFinish(slow);
  EXPECT_EQ(transcript, "Reading file: in.txt ... Done.\n");
}

}  // namespace
}  // namespace quorvane
