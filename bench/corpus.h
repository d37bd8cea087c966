#pragma once

// Deterministic test corpora: the same kind, size and seed give the same
// bytes on every machine (own random generator and arithmetic, nothing from
// the standard library's distributions, whose results are not fixed).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::bench {

enum class CorpusKind {
  // English-like prose: a Zipf law over about 30000 words of realistic
  // lengths, sentences with capitals, ". ! ?", commas, a few numbers, lines
  // broken with CR LF and LF.
  English,
  // The same prose over about 700000 different words with a long tail, to
  // load the word table.
  Vocabulary,
  // The same prose over 5 million made-up words drawn alike: 200 MB holds
  // nearly all of them, 9.5 MB about a million.
  ManyWords,
};

struct CorpusRequest {
  CorpusKind kind = CorpusKind::English;
  std::uint64_t bytes = 0;
  std::uint64_t seed = 1;
};

// Hands the text to `sink` in consecutive pieces; `bytes` in all. A shorter
// corpus of a kind and seed is a prefix of a longer one.
void GenerateCorpus(const CorpusRequest& request, const std::function<void(std::string_view)>& sink);

std::string GenerateCorpusText(const CorpusRequest& request);

// "english", "vocabulary" or "manywords"; false for anything else.
bool ParseCorpusKind(std::string_view name, CorpusKind& kind);

// A byte count such as 4096, 250M or 1G (powers of 1000: K, M, G; of 1024:
// Ki, Mi, Gi); false when it is not one.
bool ParseByteCount(std::string_view text, std::uint64_t& bytes);

}  // namespace quorvane::bench
