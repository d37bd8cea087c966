/*
 * Produces benchmark prose of an exact byte length from a kind and a seed. GenerateCorpus builds a
 * ProseWriter, which may first fill a vocabulary and then runs paragraph by paragraph; sentences
 * turn tokens into words and lines, and these end up in one buffer that goes to the sink in
 * pieces. A single random stream feeds the vocabulary and the prose in turn, so adding, dropping
 * or reordering one draw changes the text after it. The byte budget cuts the output but does not
 * steer the draws before it runs out, which is why a shorter corpus is a prefix of a longer one.
 */
#include "corpus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane::bench {
namespace {

// xoshiro256**, seeded through splitmix64.
class Random {
 public:
  // Spreads one seed over the four state words, so that neighbouring seeds such as 1 and 2 start
  // far apart. The words cannot all come out zero, a state the generator would never leave.
  explicit Random(std::uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t Next() {
    const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
  }
  // Uniform in 0..n-1.
  std::uint64_t Below(std::uint64_t n) {
    __extension__ using U128 = unsigned __int128;
    // Takes the high half of the 128-bit product, which scales the draw to the range without a
    // division: for n = 100, a draw of 2^63 gives 50. It costs exactly one draw whatever n is, so
    // the stream stays in step.
    return static_cast<std::uint64_t>((static_cast<U128>(Next()) * n) >> 64);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t s_[4];
};

// The commonest English words head the list, so the top of the ranking
// looks like prose.
constexpr std::string_view CommonWords[] = {
    "the",   "of",    "and",   "to",   "a",     "in",   "is",     "it",    "you",  "that",   "he",   "was",
    "for",   "on",    "are",   "with", "as",    "his",  "they",   "be",    "at",   "one",    "have", "this",
    "from",  "or",    "had",   "by",   "not",   "but",  "what",   "some",  "we",   "can",    "out",  "other",
    "were",  "all",   "there", "when", "up",    "use",  "your",   "how",   "said", "an",     "each", "she",
    "which", "do",    "their", "time", "if",    "will", "way",    "about", "many", "then",   "them", "would",
    "like",  "so",    "these", "her",  "long",  "make", "thing",  "see",   "him",  "two",    "has",  "look",
    "more",  "day",   "could", "go",   "come",  "did",  "number", "no",    "most", "people", "my",   "over",
    "know",  "water", "than",  "call", "first", "who",  "may",    "down",  "side", "been",   "now",  "find",
    "any",   "new",   "work",  "part", "take",  "get",  "place",  "made",
};

// English letter frequencies in thousandths, a..z.
constexpr int LetterWeights[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                   67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1};

bool IsVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// Draws 0..999 and takes the weights off in turn until the rest falls below zero: 0..81 gives 'a',
// 82..96 gives 'b', 168..294 gives 'e'.
char RandomLetter(Random& random) {
  int pick = static_cast<int>(random.Below(1000));
  for (int i = 0; i < 26; ++i) {
    pick -= LetterWeights[i];
    if (pick < 0) return static_cast<char>('a' + i);
  }
  return 'e';
}

// A pronounceable-looking word: no more than two vowels or two consonants
// in a row.
std::string PseudoWord(Random& random, std::size_t length) {
  std::string word;
  int vowels = 0;
  int consonants = 0;
  while (word.size() < length) {
    const char c = RandomLetter(random);
    // A refused letter is dropped and drawn again, so a word can cost more draws than it has
    // letters. After "st", for example, the loop goes on until a vowel comes up; y counts as a
    // vowel here.
    if ((IsVowel(c) && vowels == 2) || (!IsVowel(c) && consonants == 2)) continue;
    vowels = IsVowel(c) ? vowels + 1 : 0;
    consonants = IsVowel(c) ? 0 : consonants + 1;
    word += c;
  }
  return word;
}

// Rarer words are longer: the mean length grows with log2 of the rank.
std::size_t WordLength(Random& random, std::uint64_t rank, int minimum, int spread) {
  // With minimum 2 and spread 4, rank 100 has bit width 7 and a mean of 2 + 63 / 20 = 5; rank
  // 29999 has bit width 15 and a mean of 8.
  const int mean = minimum + (static_cast<int>(std::bit_width(rank + 1)) * 9) / 20;
  // Four draws of 0..spread/2 on top of mean - spread give a bell shape around the mean: for mean
  // 8 and spread 4, lengths of 4..12. An odd spread would pull the average below the mean.
  int length = mean - spread;
  for (int k = 0; k < 4; ++k)
    length += static_cast<int>(random.Below(static_cast<std::uint64_t>(spread) / 2 + 1));
  // Low ranks can fall below one letter: with minimum 0 and spread 6, rank 100 has a mean of 3 and
  // starts from -3.
  return static_cast<std::size_t>(std::clamp(length, 1, 24));
}

std::vector<std::string> MakeVocabulary(Random& random, std::size_t size, int minimum, int spread) {
  std::vector<std::string> words;
  words.reserve(size);
  std::unordered_set<std::string> seen;
  seen.reserve(size * 2);
  // These go in without a look at whether the insert succeeded, so CommonWords must not hold a
  // word twice.
  for (std::string_view w : CommonWords) {
    if (words.size() == size) break;
    words.emplace_back(w);
    seen.emplace(w);
  }
  while (words.size() < size) {
    // The rank is the word's future index. A duplicate leaves the size as it was, so the next try
    // is made for the same rank.
    std::string w = PseudoWord(random, WordLength(random, words.size(), minimum, spread));
    // Now and then a contraction or a compound, as prose has them.
    if (random.Below(100) == 0) {
      if (random.Below(2) == 0) {
        w += "'s";
      } else {
        // Appended piece by piece: GCC 12 warns wrongly about "-" + string.
        w += '-';
        w += PseudoWord(random, 4);
      }
    }
    // The set takes a copy, so w is still whole when it is moved into the list.
    if (seen.insert(w).second) words.push_back(std::move(w));
  }
  return words;
}

// Ranks drawn with probability proportional to 1 / (rank + 1)^s, for s of 1
// or 3/4: division and square roots only, so every IEEE machine draws alike.
class ZipfDraw {
 public:
  // Stores running totals of the weights, not the weights, so that a draw can use binary search.
  // Two nested square roots give x^(3/4): for x = 16 the weight is 1 / (4 * 2) = 1/8. The size
  // must be at least 1, since a draw reads the last total.
  ZipfDraw(std::size_t size, bool threeQuarters) : cumulative_(size) {
    double total = 0;
    for (std::size_t r = 0; r < size; ++r) {
      const double x = static_cast<double>(r + 1);
      total += threeQuarters ? 1.0 / (std::sqrt(x) * std::sqrt(std::sqrt(x))) : 1.0 / x;
      cumulative_[r] = total;
    }
  }
  std::size_t operator()(Random& random) const {
    // Finds the first total above a point between 0 and the grand total. With three ranks and s =
    // 1 the totals are 1, 1.5 and 1.83, so a point of 1.2 picks rank 1.
    const double u = random.Unit() * cumulative_.back();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    // The product above may round up to the grand total itself; the search then returns the end,
    // and the minimum brings it back to the last rank.
    return std::min(static_cast<std::size_t>(it - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

// The n-th of a list of pronounceable words, each different by
// construction: syllables of a consonant and a vowel, the number's digits
// in base 80.
std::string NumberedWord(std::uint64_t n) {
  static constexpr std::string_view Consonants = "bcdfghjklmnprstv";
  static constexpr std::string_view Vowels = "aeiou";
  std::string w;
  // The lowest digit comes first, and the loop runs at least once so that 0 gives "ba" and not an
  // empty word; 80 gives "babe". Numbers below 5000000 need at most four syllables.
  do {
    const std::uint64_t digit = n % 80;
    w += Consonants[digit / 5];
    w += Vowels[digit % 5];
    n /= 80;
  } while (n != 0);
  return w;
}

// How many words a kind draws alike from; 0 for a Zipf draw.
std::uint64_t UniformWords(CorpusKind kind) {
  switch (kind) {
    case CorpusKind::ManyWords:
      return 5000000;
    default:
      return 0;
  }
}

// Serves one run: left_ only counts down, and nothing resets it. The sink is held by reference and
// must outlive the writer.
class ProseWriter {
 public:
  ProseWriter(const CorpusRequest& request, const std::function<void(std::string_view)>& sink)
      : random_(request.seed), left_(request.bytes), sink_(sink), uniform_(UniformWords(request.kind)) {
    const bool english = request.kind == CorpusKind::English;
    // Put appends a piece before it tests the size, so the buffer can pass BufferSize by part of
    // one piece. The extra room spares a reallocation there.
    buffer_.reserve(BufferSize + 256);
    // Uniform kinds compute each word from its number, so they need no vocabulary and leave zipf_
    // null; Token must therefore test uniform_ first.
    if (uniform_ != 0) return;
    vocabulary_ = english ? MakeVocabulary(random_, 30000, 2, 4) : MakeVocabulary(random_, 703000, 0, 6);
    // English gets the steeper 1/x curve; Vocabulary gets the 3/4 power, which gives its rare
    // words a larger share.
    zipf_ = std::make_unique<ZipfDraw>(vocabulary_.size(), !english);
  }

  void Run() {
    while (left_ > 0) Paragraph();
  }

 private:
  static constexpr std::size_t BufferSize = 1 << 20;
  static constexpr std::size_t LineWidth = 72;

  void Paragraph() {
    // The line ending is chosen once per paragraph, so both kinds turn up in a corpus but do not
    // mix within a paragraph.
    crlf_ = random_.Below(2) == 0;
    const std::uint64_t sentences = 2 + random_.Below(6);
    for (std::uint64_t k = 0; k < sentences && left_ > 0; ++k) Sentence();
    LineBreak();
    LineBreak();
  }

  void Sentence() {
    // Gives 3 to 24 words, 13.5 on average, with middling lengths the likeliest.
    const std::uint64_t words = 3 + random_.Below(8) + random_.Below(8) + random_.Below(8);
    for (std::uint64_t i = 0; i < words; ++i) {
      std::string token = Token();
      // The first word takes no draw for its capital, because the test stops at i == 0. The letter
      // check leaves numbers alone.
      if ((i == 0 || random_.Below(40) == 0) && token[0] >= 'a' && token[0] <= 'z') token[0] -= 32;
      // The closing mark and the comma are alternatives, so a sentence cannot end in ",.". Both
      // join the token before Word measures it, which keeps them on the word's line.
      if (i + 1 == words) {
        const std::uint64_t end = random_.Below(100);
        token += end < 85 ? '.' : end < 93 ? '?' : '!';
      } else if (random_.Below(16) == 0) {
        token += ',';
      }
      Word(token);
    }
  }

  std::string Token() {
    // About one token in 150 is a number of one to four digits, without a leading zero.
    if (random_.Below(150) == 0) {
      std::string number(1, static_cast<char>('1' + random_.Below(9)));
      for (std::uint64_t n = random_.Below(4); n > 0; --n)
        number += static_cast<char>('0' + random_.Below(10));
      return number;
    }
    if (uniform_ != 0) return NumberedWord(random_.Below(uniform_));
    return vocabulary_[(*zipf_)(random_)];
  }

  void Word(const std::string& token) {
    // The 1 is the space before the word. At column 60 an 11-letter token fills the line to
    // exactly 72 and stays; one of 12 goes to the next line, where the break replaces the space. A
    // token wider than a line would stand uncut on its own.
    if (column_ != 0 && column_ + 1 + token.size() > LineWidth) {
      LineBreak();
    } else if (column_ != 0) {
      Put(" ");
      ++column_;
    }
    Put(token);
    column_ += token.size();
  }

  void LineBreak() {
    Put(crlf_ ? "\r\n" : "\n");
    column_ = 0;
  }

  void Put(std::string_view text) {
    // The budget can run out in mid-sentence; the callers then finish their loops, and what they
    // still put is dropped here.
    if (left_ == 0) return;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), left_));
    buffer_.append(text.substr(0, n));
    left_ -= n;
    // Reaching the end of the budget also flushes, so the last partial buffer needs no separate
    // call after Run.
    if (buffer_.size() >= BufferSize || left_ == 0) {
      sink_(buffer_);
      buffer_.clear();
    }
  }

  Random random_;
  std::uint64_t left_;
  const std::function<void(std::string_view)>& sink_;
  std::vector<std::string> vocabulary_;
  std::unique_ptr<ZipfDraw> zipf_;
  const std::uint64_t uniform_;
  std::string buffer_;
  std::size_t column_ = 0;
  bool crlf_ = false;
};

}  // namespace

void GenerateCorpus(const CorpusRequest& request, const std::function<void(std::string_view)>& sink) {
  // Returns before the vocabulary is built, and the sink is not called at all.
  if (request.bytes == 0) return;
  ProseWriter writer(request, sink);
  writer.Run();
}

std::string GenerateCorpusText(const CorpusRequest& request) {
  std::string text;
  text.reserve(static_cast<std::size_t>(request.bytes));
  GenerateCorpus(request, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

// An unknown name leaves kind as it was.
bool ParseCorpusKind(std::string_view name, CorpusKind& kind) {
  if (name == "english") {
    kind = CorpusKind::English;
    return true;
  }
  if (name == "vocabulary") {
    kind = CorpusKind::Vocabulary;
    return true;
  }
  if (name == "manywords") {
    kind = CorpusKind::ManyWords;
    return true;
  }
  return false;
}

bool ParseByteCount(std::string_view text, std::uint64_t& bytes) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  // A run of digits long enough to wrap value is refused here by its count; leading zeros count
  // too.
  if (digits == 0 || digits > 15) return false;
  const std::string_view unit = text.substr(digits);
  struct Unit {
    std::string_view name;
    std::uint64_t factor;
  };
  constexpr Unit units[] = {{"", 1},           {"K", 1000},        {"M", 1000000},
                            {"G", 1000000000}, {"Ki", 1ull << 10}, {"Mi", 1ull << 20},
                            {"Gi", 1ull << 30}};
  // The rest of the text must match a unit exactly, case included: "2Ki" gives 2048, while "2k"
  // and "2KB" fail and leave bytes untouched.
  for (const Unit& u : units) {
    if (unit == u.name) {
      bytes = value * u.factor;
      return true;
    }
  }
  return false;
}

}  // namespace quorvane::bench
