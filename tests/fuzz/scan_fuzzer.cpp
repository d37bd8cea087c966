// libFuzzer target: arbitrary bytes through the intake's counting, the
// scanner, the word table and both rankings, each checked against the
// literal implementation of the per-byte rules. Any difference aborts.
//
// Input layout: byte 0 chooses the character set (bit 0), the scan path
// (bit 1) and how the text is split into chunks (bits 2..7, with byte 1);
// the text is everything after byte 1. Chunks are whole multiples of the
// block size, as the intake reads them, and each lies in a buffer of its
// own size, so that a read past its end is caught. With bit 7 of byte 1 the
// text goes through ReadInputFile itself instead, from a file in memory
// whose size query says BlockSize when bit 6 is set as well (a file that
// changed after it was sized). With bit 5 alone the text is cut into
// segments, scanned apart and merged, as threads do: byte 2 gives the
// number of cuts (up to 16), each then at a 16-bit offset in the next two
// bytes, and the text follows them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/file_intake.h"
#include "analysis/input_file.h"
#include "analysis/segment_scan.h"
#include "analysis/text_scanner.h"
#include "reports/index_sort.h"
#include "support/literal_scanner.h"
#include "support/literal_sort.h"
#include "support/memory_file.h"
#include "support/segmented_reading.h"
#include "support/test_console.h"

namespace {

using quorvane::AnalysisState;
using quorvane::BlockSize;

[[noreturn]] void Mismatch(const char* what, const std::string& detail) {
  std::fprintf(stderr, "MISMATCH in %s:\n%s\n", what, detail.c_str());
  std::abort();
}

// The split: chunk k holds (1 + the k-th 2-bit field of `pattern`) blocks,
// the fields used in turn over and over; the last chunk takes what is left.
std::vector<std::size_t> ChunkSizes(std::size_t size, unsigned pattern) {
  std::vector<std::size_t> sizes;
  for (unsigned k = 0; size > 0; ++k) {
    const std::size_t blocks = 1 + ((pattern >> (2 * (k % 7))) & 3);
    const std::size_t n = std::min(size, blocks * BlockSize);
    sizes.push_back(n);
    size -= n;
  }
  return sizes;
}

void CheckCounts(const quorvane::literal::LiteralState& lit, const AnalysisState& s) {
  std::uint64_t letters = 0;
  std::uint64_t digits = 0;
  for (std::size_t b = '0'; b <= '9'; ++b) digits += lit.byteFreq[b];
  for (std::size_t b = 'A'; b <= 'Z'; ++b) letters += lit.byteFreq[b];
  for (std::size_t b = 'a'; b <= 'z'; ++b) letters += lit.byteFreq[b];
  if (s.extendedCharset) {
    for (std::size_t b = 128; b <= 254; ++b) letters += lit.byteFreq[b];
  }
  if (letters != s.letterCount || digits != s.digitCount) {
    Mismatch("TallyLettersAndDigits", "letters " + std::to_string(letters) + " vs " +
                                          std::to_string(s.letterCount) + ", digits " +
                                          std::to_string(digits) + " vs " + std::to_string(s.digitCount));
  }
}

// One ranking as the word ranking report makes it, against the literal sort.
// The values array is longer than the rows by `padding` zeros, which are
// not ranked; the result entries past the ranked ones must stay untouched.
void CheckRanking(const char* what, const std::vector<std::uint64_t>& rowValues, std::size_t padding) {
  std::vector<std::uint64_t> values(rowValues);
  values.resize(rowValues.size() + padding, 0);
  constexpr std::uint32_t Untouched = 0xDEADBEEF;
  std::vector<std::uint32_t> fast(values.size() + 1, Untouched);
  std::vector<std::uint32_t> literal(values.size() + 1, Untouched);
  quorvane::SortIndicesDescending(values, fast);
  quorvane::literal::SortIndicesDescending(values, literal);
  if (fast != literal) {
    std::string detail;
    for (std::size_t m = 0; m < fast.size(); ++m) {
      if (fast[m] != literal[m]) {
        detail += "position " + std::to_string(m) + ": literal " + std::to_string(literal[m]) + ", fast " +
                  std::to_string(fast[m]) + "\n";
      }
    }
    Mismatch(what, detail);
  }
}

// The intake on `text`, answering yes to its question. Returns the part of
// the text that the literal intake reads, or nothing when the file is
// rejected as too small.
std::optional<std::span<const std::uint8_t>> ReadThroughIntake(AnalysisState& state,
                                                               std::span<const std::uint8_t> text,
                                                               bool sizedAsOneBlock) {
  const std::uint64_t size = sizedAsOneBlock ? BlockSize : text.size();
  quorvane::testing::MemoryFiles files;
  quorvane::testing::FileScript& file = files.scripts["f"];
  file.bytes.assign(text.begin(), text.end());
  file.size = size;
  quorvane::testing::TestConsole console("y");
  state.fileName = "f";
  const std::optional<quorvane::IntakeEnd> status =
      quorvane::ReadInputFile(state, console.console, files).end;
  const std::string transcript = console.Finish();
  // Loop end: a block of exactly BlockSize bytes is the whole file.
  const auto read = size == BlockSize ? text.first(std::min(text.size(), BlockSize)) : text;
  // Too small by its size at the open, or by the bytes it delivers.
  if (size < quorvane::MinFileSize || read.size() < quorvane::MinFileSize) {
    if (status != quorvane::IntakeEnd::TooSmall) Mismatch("the intake", "a small file was not rejected");
    return std::nullopt;
  }
  if (status.has_value()) Mismatch("the intake", "the run ended at the intake");
  const auto& f = state.byteFreq;
  const std::uint64_t textLike = f[10] + f[32] + f[44] + f[46] + state.letterCount;
  const bool warned = transcript.find("WARNING") != std::string::npos;
  // A file that is not the size it had at the open is judged, and sized, by the bytes read.
  const auto judged = static_cast<std::int64_t>(read.size());
  if (state.textLikeSum != textLike || state.fileSize != read.size() ||
      warned != (judged - static_cast<std::int64_t>(textLike) > static_cast<std::int64_t>(textLike)) ||
      transcript.size() < 6 || transcript.compare(transcript.size() - 6, 6, "Done.\n") != 0) {
    Mismatch("the intake's text test", transcript);
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool extended = (data[0] & 1) != 0;
  const auto path = (data[0] & 2) != 0 ? quorvane::ScanPath::Portable : quorvane::BestScanPath();
  const unsigned pattern = static_cast<unsigned>(data[0] >> 2) | (static_cast<unsigned>(data[1]) << 6);
  std::span<const std::uint8_t> text(data + 2, size - 2);
  const bool segmented = (data[1] & 0xE0) == 0x20;
  std::vector<std::uint64_t> starts;
  if (segmented) {
    const std::size_t cuts = text.empty() ? 0 : text[0] % 17;
    if (text.size() < 1 + 2 * cuts) return 0;
    for (std::size_t i = 0; i < cuts; ++i)
      starts.push_back(text[1 + 2 * i] | (std::uint64_t{text[2 + 2 * i]} << 8));
    text = text.subspan(1 + 2 * cuts);
    for (std::uint64_t& at : starts) at = text.empty() ? 0 : at % text.size();
    starts.push_back(0);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  }

  auto state = std::make_unique<AnalysisState>();
  state->extendedCharset = extended;
  quorvane::FillCharacterClasses(*state, extended);
  std::span<const std::uint8_t> read = text;
  if ((data[1] & 0x80) != 0) {
    const auto accepted = ReadThroughIntake(*state, text, (data[1] & 0x40) != 0);
    if (!accepted) return 0;
    read = *accepted;
  } else if (segmented) {
    quorvane::StartScan(*state);
    // Threads as the pattern says: how many, in turn or in runs, and how
    // many words each keeps in a table of its own.
    const std::vector<std::size_t> sharings[] = {{0}, {0, 1}, {0, 1, 2}, {0, 0, 1}};
    const std::uint64_t ownRows[] = {UINT64_MAX, 0, 1, 7};
    quorvane::ScanInSegments(
        *state, text, {starts, sharings[(pattern >> 2) & 3], 1 + (pattern & 3), ownRows[(pattern >> 4) & 3]});
    quorvane::TallyLettersAndDigits(*state);
    quorvane::FinishScan(*state);
  } else {
    quorvane::StartScan(*state);
    std::size_t offset = 0;
    for (std::size_t n : ChunkSizes(text.size(), pattern)) {
      const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[n]);
      std::copy(text.begin() + static_cast<std::ptrdiff_t>(offset),
                text.begin() + static_cast<std::ptrdiff_t>(offset + n), chunk.get());
      const std::span<const std::uint8_t> bytes(chunk.get(), n);
      quorvane::CountBytes(*state, bytes);
      quorvane::TallyLettersAndDigits(*state);
      quorvane::ScanBlocks(*state, bytes, path);
      offset += n;
    }
    quorvane::FinishScan(*state);
  }

  auto lit = std::make_unique<quorvane::literal::LiteralState>();
  quorvane::literal::Reset(*lit, extended);
  quorvane::literal::ReadBlocks(*lit, read);
  quorvane::literal::FinishScan(*lit);

  const std::string differences = quorvane::literal::Differences(*lit, *state);
  if (!differences.empty()) Mismatch("the scan", differences);
  CheckCounts(*lit, *state);

  const quorvane::WordRows table = state->words();
  std::vector<std::uint64_t> lengths;
  std::vector<std::uint64_t> counts;
  for (std::uint64_t r = 1; r <= table.rows(); ++r) {
    lengths.push_back(table.wordText(r).size());
    counts.push_back(table.wordCount(r));
  }
  const std::size_t padding = data[1] & 3;
  CheckRanking("the ranking by length", lengths, padding);
  CheckRanking("the ranking by count", counts, padding);
  return 0;
}
