#include "analysis/file_intake.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

// Reads ask for many blocks at a time: few system calls on a large file,
// and whole blocks, so that block boundaries fall where they always do.
// 64 blocks (98 KB) stay in the second-level cache from the read through
// the count and the scan without pushing the word table out; 256 did not.
constexpr std::size_t ChunkBlocks = 64;
constexpr std::size_t ChunkSize = ChunkBlocks * BlockSize;
// Room past the end for vector loads that run over the last byte.
constexpr std::size_t ChunkPadding = 64;

struct AlignedFree {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

std::unique_ptr<std::uint8_t, AlignedFree> AllocateChunk() {
  void* p = std::aligned_alloc(64, ChunkSize + ChunkPadding);
  if (p == nullptr) throw std::bad_alloc();
  return std::unique_ptr<std::uint8_t, AlignedFree>(static_cast<std::uint8_t*>(p));
}

void PrintLine(Console& console, std::string_view text) {
  ConsoleWrite(console, text);
  ConsoleWriteLine(console);
}

bool IsYes(std::uint8_t key) { return key == 'Y' || key == 'y' || key == 13; }

bool LooksLikeNonText(const AnalysisState& s) {
  // Signed, so a file that grew while it was read is not judged by a wrap.
  const auto size = static_cast<std::int64_t>(s.fileSize);
  const auto textLike = static_cast<std::int64_t>(s.textLikeSum);
  return size - textLike > textLike;
}

}  // namespace

void CountBytes(AnalysisState& state, std::span<const std::uint8_t> bytes) {
  // Neighbouring bytes go to different tables, so that a run of one value
  // does not wait on a single counter; written out, as the compiler does
  // not unroll it. 32-bit counters, folded into the 64-bit ones after each
  // part of at most 2^30 bytes.
  constexpr std::size_t Part = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), Part);
    std::array<std::array<std::uint32_t, 256>, 4> c{};
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      ++c[0][v & 0xFF];
      ++c[1][(v >> 8) & 0xFF];
      ++c[2][(v >> 16) & 0xFF];
      ++c[3][(v >> 24) & 0xFF];
      ++c[0][(v >> 32) & 0xFF];
      ++c[1][(v >> 40) & 0xFF];
      ++c[2][(v >> 48) & 0xFF];
      ++c[3][v >> 56];
    }
    for (; i < n; ++i) ++c[0][p[i]];
    for (std::size_t b = 0; b < 256; ++b) {
      state.byteFreq[b] += std::uint64_t{c[0][b]} + c[1][b] + c[2][b] + c[3][b];
    }
    bytes = bytes.subspan(n);
  }
}

void TallyLettersAndDigits(AnalysisState& state) {
  const auto& f = state.byteFreq;
  std::uint64_t digits = 0;
  std::uint64_t letters = 0;
  for (std::size_t b = '0'; b <= '9'; ++b) digits += f[b];
  for (std::size_t b = 'A'; b <= 'Z'; ++b) letters += f[b];
  for (std::size_t b = 'a'; b <= 'z'; ++b) letters += f[b];
  if (state.extendedCharset) {
    for (std::size_t b = 128; b <= 254; ++b) letters += f[b];
  }
  state.digitCount = digits;
  state.letterCount = letters;
}

std::optional<int> ReadInputFile(AnalysisState& state, Console& console, FileOpener& files) {
  ConsoleWrite(console, "Reading file: ");
  ConsoleWrite(console, state.fileName);
  ConsoleWrite(console, " ... ");

  std::unique_ptr<InputFile> file = files.Open(state.fileName);
  if (!file) {
    PrintLine(console, "Error: File not found !");
    return StatusCannotOpen;
  }
  state.fileSize = file->Size();
  if (state.fileSize < MinFileSize) {
    ConsoleWriteLine(console);
    PrintLine(console, "ERROR: This file is too small !");
    PrintLine(console, "     - Are you sure this is a text file ?");
    return StatusTooSmall;
  }

  StartScan(state);

  auto chunk = AllocateChunk();
  // A file of exactly one block is read as that one block.
  const std::size_t request = state.fileSize == BlockSize ? BlockSize : ChunkSize;
  for (;;) {
    const std::size_t got = file->Read(chunk.get(), request);
    if (got == 0) break;
    const std::span<const std::uint8_t> bytes(chunk.get(), got);
    CountBytes(state, bytes);
    TallyLettersAndDigits(state);
    ScanBlocks(state, bytes);
    if (got < request || request == BlockSize) break;
  }
  FinishScan(state);

  const auto& f = state.byteFreq;
  state.textLikeSum = f[10] + f[32] + f[44] + f[46] + state.letterCount;
  if (LooksLikeNonText(state)) {
    ConsoleWriteLine(console);
    PrintLine(console, "WARNING: This file doesn't seem to be a text file !");
    PrintLine(console, "       - If this is a document file then please convert");
    PrintLine(console, "         it to a simple *.txt file before proceeding !");
    ConsoleWriteLine(console);
    ConsoleWrite(console, "Do you wish to continue (Y/N) ? ");
    state.lastKey = ConsoleReadKey(console);
    ConsoleWriteLine(console);
    if (!IsYes(state.lastKey)) return StatusDeclined;
  }
  file->Close();
  PrintLine(console, "Done.");
  return std::nullopt;
}

}  // namespace quorvane
