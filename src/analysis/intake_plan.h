#pragma once

// How the intake reads a file: the one place that chooses, from the file's
// size, its kind and the cores the process may use.

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/chunk_reader.h"

namespace quorvane {

enum class IntakePath {
  InStep,     // read and scanned in turn on this thread
  ReadAhead,  // read and counted ahead on a second thread, scanned here
  Threads,    // read and scanned in segments on several threads
};

struct IntakePlan {
  IntakePath path;
  unsigned threads;  // that scan: 1 but on the threaded path
  std::string_view why;
  // Where the threads' segments start (PlanSegments); on the threaded path only.
  std::vector<std::uint64_t> starts;
};

// From this size on a second thread can pay on a file read front to back
// (a pipe, a terminal), whose reads wait for its writer; below it the
// cores do not matter, so a small file never asks how many there are. A
// regular file that threads do not read is read in step: a read ahead
// woken by the scan is put on the scan's own core (measured, every wake of
// a 100 MB run), so that the two take turns and the hand-offs only add.
constexpr std::uint64_t ReadAheadFrom = 4 * ChunkSize;
// A file read ahead is read in step for its first bytes: through a pipe,
// 4 MB read ahead on two cores took 1.10 times one core's time (the
// thread's start and its hand-offs), 100 MB 0.99 times.
constexpr std::uint64_t ReadsAheadAfter = std::uint64_t{8} << 20;
// From this size on threads scanning in segments pay: measured on English
// text, 8 MB took 0.8 times as long on 15 cores as on one, 4 MB as long.
constexpr std::uint64_t ThreadsFrom = std::uint64_t{8} << 20;
// On two cores they pay later: 8.8 MB of English took 1.04 to 1.08 times
// one core's wall time there (three cores 0.95), 12 MB 0.95, 16 MB 0.90.
constexpr std::uint64_t TwoCoreThreadsFrom = std::uint64_t{12} << 20;

// The size of a file that is not known before it is read (a pipe, a
// terminal): planned as a large file that is not regular.
constexpr std::uint64_t UnknownSize = UINT64_MAX;

// A text of a large vocabulary (this share of new words among the words
// of a sample's second half, or more: 100 MB of 712000 different words
// show 0.6, 9.5 MB of 950000 nearly 1) costs the threads more than one
// thread: most words go to the shared words, whose tables grow into fresh
// pages, and are put in order there. Measured, two cores took 1.4 to 2.2
// times the CPU time of one and more wall time; four took 3.0 times on 16
// MB, 2.4 on 64 MB, and 0.89 times the wall time on 100 MB. Threads pay
// there only from this size on and with this many cores; below them the
// file is read in step.
constexpr double LargeVocabularyShare = 0.4;
constexpr std::uint64_t LargeThreadsFrom = std::uint64_t{64} << 20;
constexpr unsigned LargeThreadsCores = 4;
// Nearly every word new (this share or more), four cores took 2.8 times
// the CPU time of one and 1.1 times its wall time on 200 MB of 5 million
// different words, six 0.84 times: from this many cores on.
constexpr double DenseVocabularyShare = 0.8;
constexpr unsigned DenseThreadsCores = 6;
// The sample that tells, from the file's start: whole blocks, two halves.
constexpr std::size_t PlanSampleBytes = 170 * BlockSize;

// What the plan's sample showed of the text's vocabulary: its words and
// different words after its first half and after all of it, and the long
// ones among these (of more than 15 bytes).
struct SampleVocabulary {
  std::uint64_t halfWords = 0;
  std::uint64_t halfRows = 0;
  std::uint64_t words = 0;
  std::uint64_t rows = 0;
  std::uint64_t longRows = 0;
};

// The different words that `bytes` of the text are likely to hold, by the
// growth that the sample's two halves show (rows growing as a power of
// the words). The power a text's start shows falls as the text goes on,
// so that this tends to be too many (21400 a thread for the 16500 that 9
// MB of English on 15 threads met), and a table's slots, a power of two,
// add room: twice the figure made every table of that run 1.5 MiB, not
// 0.77. An own table made for fewer than a text holds hands more words on.
std::uint64_t ExpectedWords(const SampleVocabulary& sample, std::uint64_t bytes);

// The share of new words among the words of the sample's second half; 0
// when it has none.
double NewWordShare(const SampleVocabulary& sample);

// The different words that a text of `size` bytes, whose first `sampled`
// bytes are `sample`, is to be expected to hold, where the sample shows a
// large vocabulary; 0 where it does not. They grow as the halves show, as
// a power of the length 3/4 at most where nearly every word is new, and
// less where fewer are.
std::uint64_t WordsToExpect(const SampleVocabulary& sample, std::uint64_t size,
                            std::uint64_t sampled = PlanSampleBytes);

// `readsAtOffsets`: a regular file, whose parts threads can read at once.
// `newWordShare`: the share of new words among the words of the second
// half of a sample of the text's start; 0 when not known. `cores` are
// those the process may use, busy or not: with a process spinning on each
// of 15 cores, threads on all 15 still took 0.27 times the wall time of
// one thread on 250 MB of English and 0.69 times on 100 MB of 712000
// different words (1.2 and 2.2 times its CPU time). The scheduler shares
// each core among the threads that want it: fewer threads would only get
// less of the machine.
IntakePlan PlanIntake(std::uint64_t size, bool readsAtOffsets, unsigned cores, double newWordShare = 0);

// Where each segment of a file of `size` bytes starts, for `threads`
// threads: at 0 and at whole chunks after it. The last runs on to the end
// of the file, wherever that turns out to be.
std::vector<std::uint64_t> PlanSegments(std::uint64_t size, unsigned threads);

}  // namespace quorvane
