// One thread's words: counted in a table of its own or handed to the
// shared words, they come out as the rows of one table, in the order of
// their first occurrence.

#include "analysis/shared_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

KeyWords KeyOf(const std::string& word) { return KeyWords::Of(WordKey::FromText(word)); }

// The rows of `got` against those of one table fed `words` in order.
std::string DifferencesFromOneTable(const std::vector<std::string>& words, const WordTable& got) {
  WordTable want(7);
  for (const std::string& w : words) want.Enter(KeyOf(w));
  if (want.rows() != got.rows())
    return "rows " + std::to_string(got.rows()) + ", want " + std::to_string(want.rows());
  for (std::uint64_t r = 1; r <= want.rows(); ++r) {
    if (want.wordText(r) != got.wordText(r) || want.wordCount(r) != got.wordCount(r)) {
      return "row " + std::to_string(r) + ": " + std::string(got.wordText(r)) + " x" +
             std::to_string(got.wordCount(r)) + ", want " + std::string(want.wordText(r)) + " x" +
             std::to_string(want.wordCount(r));
    }
  }
  return "";
}

// A text whose words the table of its own mostly misses makes the thread
// pass that table by, and a text of the words it holds brings it back;
// the rows are the same all the while.
TEST(WorkerWordsTest, ATableThatFindsFewWordsIsPassedByForAWhile) {
  const WordTable like(7);
  SharedWords shared(like);
  WorkerWords words(like, shared, 1000);
  std::vector<std::string> text;
  std::uint64_t start = 0;
  const auto add = [&](const std::string& w) {
    const KeyWords key = KeyOf(w);
    words.Add(key, words.hasher()(key), start);
    start += w.size() + 1;
    text.push_back(w);
  };
  const auto common = [](std::size_t i) { return "w" + std::to_string(i % 500); };
  for (std::size_t i = 0; i < 100000; ++i) add(common(i));
  EXPECT_FALSE(words.passingBy()) << "a table that holds every word";
  // Four words of five new ones: the table finds too few.
  for (std::size_t i = 0; i < 100000; ++i) add(i % 5 == 0 ? common(i) : "v" + std::to_string(i));
  EXPECT_TRUE(words.passingBy()) << "a table that misses four words of five";
  for (std::size_t i = 0; i < 1200000; ++i) add(common(i * 7));
  EXPECT_FALSE(words.passingBy()) << "tried again, it holds the words";
  words.Flush();
  const WordTable got = shared.TakeInOrder([](std::size_t n, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < n; ++i) task(i);
  });
  EXPECT_EQ(DifferencesFromOneTable(text, got), "");
}

}  // namespace
}  // namespace quorvane
