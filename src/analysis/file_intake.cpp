#include "analysis/file_intake.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

// Reads ask for many blocks at a time: few system calls on a large file,
// and whole blocks, so that block boundaries fall where they always do.
constexpr std::size_t ChunkBlocks = 256;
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
  for (std::uint8_t b : bytes) ++state.byteFreq[b];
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

  state.separatorSeen = true;
  state.terminatorSeen = true;
  state.wordPos = 0;
  state.totalWords = 0;
  state.sentences = 0;
  state.differentWords = 0;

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
