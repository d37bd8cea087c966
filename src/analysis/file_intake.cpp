#include "analysis/file_intake.h"

#include "analysis/chunk_reader.h"
#include "analysis/parallel_intake.h"
#include "analysis/text_scanner.h"

namespace quorvane {
namespace {

// Reads ask for many blocks at a time: few system calls on a large file,
// and whole blocks, so that block boundaries fall where they always do.
// A few chunks of 64 blocks (98 KB) stay in the cache from the read
// through the count and the scan without pushing the word table out.
constexpr std::size_t ChunkBlocks = 64;
constexpr std::size_t ChunkSize = ChunkBlocks * BlockSize;

bool LooksLikeNonText(const AnalysisState& s) {
  const auto size = static_cast<std::int64_t>(s.fileSize);
  const auto textLike = static_cast<std::int64_t>(s.textLikeSum);
  return size - textLike > textLike;
}

std::optional<int> TooSmall(Console& console) {
  ConsoleWriteLine(console);
  ConsolePrintLine(console, "ERROR: This file is too small !");
  ConsolePrintLine(console, "     - Are you sure this is a text file ?");
  return StatusTooSmall;
}

// A large regular file on all the cores there are; false, with nothing
// read, when it is not worth it or no thread can be started.
bool ReadInParallel(AnalysisState& state, InputFile& file, Console& console, unsigned cores) {
  if (!file.ReadsAtOffsets() || !WorthThreads(state.fileSize, cores)) return false;
  const std::optional<std::uint64_t> bytesRead = AnalyseInParallel(
      state, file, PlanSegments(state.fileSize, cores), cores,
      [&console, &state](std::uint64_t done) { ConsoleProgress(console, done, state.fileSize); });
  if (!bytesRead) return false;
  CoverBytesRead(state, *bytesRead);
  return true;
}

void ReadInStep(AnalysisState& state, InputFile& file, Console& console, unsigned cores) {
  // A file of exactly one block is read as that one block. On one core a
  // thread reading ahead would only take turns with the scan.
  const bool oneBlock = state.fileSize == BlockSize;
  ChunkReader reader(file, oneBlock ? BlockSize : ChunkSize, cores >= 2 ? state.fileSize : 0, oneBlock);
  std::uint64_t done = 0;
  for (auto bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    ScanBlocks(state, bytes);
    ConsoleProgress(console, done += bytes.size(), state.fileSize);
  }
  for (std::size_t b = 0; b < 256; ++b) state.byteFreq[b] += reader.counts()[b];
  CoverBytesRead(state, reader.bytesRead());
}

}  // namespace

void CountBytes(AnalysisState& state, std::span<const std::uint8_t> bytes) {
  CountBytes(state.byteFreq, bytes);
}

void CoverBytesRead(AnalysisState& state, std::uint64_t bytesRead) { state.fileSize = bytesRead; }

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
    ConsolePrintLine(console, "Error: File not found !");
    return StatusCannotOpen;
  }
  state.fileSize = file->Size();
  if (state.fileSize < MinFileSize) return TooSmall(console);

  StartScan(state);
  // A long read shows how far it has come; "Done." or whatever follows erases it.
  ConsoleProgress(console, 0, state.fileSize);
  // Only a file large enough for a second thread asks how many cores there are.
  const unsigned cores = state.fileSize >= 4 * ChunkSize ? UsableCores() : 1;
  if (!ReadInParallel(state, *file, console, cores)) ReadInStep(state, *file, console, cores);
  // The size at the open may promise more than comes: a /sys file says 4096
  // and holds a few bytes, a file may be cut while it is read.
  if (state.fileSize < MinFileSize) return TooSmall(console);
  TallyLettersAndDigits(state);
  FinishScan(state);

  const auto& f = state.byteFreq;
  state.textLikeSum = f[10] + f[32] + f[44] + f[46] + state.letterCount;
  if (LooksLikeNonText(state)) {
    ConsoleWriteLine(console);
    ConsolePrintLine(console, "WARNING: This file doesn't seem to be a text file !");
    ConsolePrintLine(console, "       - If this is a document file then please convert");
    ConsolePrintLine(console, "         it to a simple *.txt file before proceeding !");
    ConsoleWriteLine(console);
    ConsoleWrite(console, "Do you wish to continue (Y/N) ? ");
    state.lastKey = ConsoleReadKey(console);
    ConsoleWriteLine(console);
    if (!IsYesKey(state.lastKey)) return StatusDeclined;
  }
  file->Close();
  ConsolePrintLine(console, "Done.");
  return std::nullopt;
}

}  // namespace quorvane
