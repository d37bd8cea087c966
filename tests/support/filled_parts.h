#pragma once

// A word table in parts, as the threads leave it, holding given words.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/table_in_parts.h"
#include "analysis/word_table.h"

namespace quorvane::testing {

struct PartWord {
  std::string text;
  std::uint64_t count;
};

// A table in 16 parts whose rows 1, 2, ... are `words` in that order, the
// first place of row r being r, read on `readers` threads.
inline TableInParts FilledParts(const std::vector<PartWord>& words, unsigned readers) {
  const WordTable like(7);
  TableInParts whole(like, 4);
  std::vector<KeyWords> keys;
  keys.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    keys.push_back(KeyWords::Of(WordKey::FromText(words[i].text)));
    const std::uint64_t h = like.HashOf(keys.back());
    whole.part(whole.PartOf(h)).Add(keys.back(), whole.HashInPart(h), words[i].count, i + 1);
  }
  // Placed once all are in: the parts grew meanwhile.
  std::vector<std::uint64_t> order;
  order.reserve(words.size());
  for (const KeyWords& k : keys) {
    const std::uint64_t h = like.HashOf(k);
    const std::size_t p = whole.PartOf(h);
    order.push_back(PartRow{p, whole.part(p).Locate(k, whole.HashInPart(h))}.Pack());
  }
  whole.SetRowOrder(order);
  whole.SetReaders(readers);
  return whole;
}

}  // namespace quorvane::testing
