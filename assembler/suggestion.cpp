#include "assembler/suggestion.hpp"

#include <algorithm>

namespace ijvm {

namespace {

// Longest word compared: the work grows with its length.
constexpr std::size_t kLongestWord = 64;

char folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  return EditDistances(b).to(a, std::max(a.size(), b.size()));
}

EditDistances::EditDistances(std::string_view word)
    : word_(word), before_(word.size() + 1), last_(word.size() + 1), row_(word.size() + 1) {}

std::size_t EditDistances::to(std::string_view name, std::size_t limit) {
  const std::size_t width = word_.size();
  // Every cell is kept at most `cap`: min and +1 on capped values give the capped result, so
  // the distance comes out exact whenever it is within the limit.
  const std::size_t cap = std::min(limit, std::max(name.size(), width)) + 1;
  if (std::max(name.size(), width) - std::min(name.size(), width) >= cap) {
    return cap;
  }
  // A cell further than `limit` from the diagonal costs more than `limit`: only the band is
  // filled, with `cap` just outside it for the next row to read.
  for (std::size_t j = 0; j <= std::min(width, limit + 1); ++j) {
    last_[j] = std::min(j, cap);
  }
  bool lastOverLimit = false;
  for (std::size_t i = 1; i <= name.size(); ++i) {
    const std::size_t low = i > limit ? i - limit : 0;
    const std::size_t high = std::min(width, i + limit);
    if (low == 0) {
      row_[0] = std::min(i, cap);
    } else {
      row_[low - 1] = cap;
    }
    if (high < width) {
      row_[high + 1] = cap;
    }
    std::size_t rowLeast = low == 0 ? row_[0] : cap;
    for (std::size_t j = std::max<std::size_t>(low, 1); j <= high; ++j) {
      const bool same = folded(name[i - 1]) == folded(word_[j - 1]);
      std::size_t cell = std::min({last_[j] + 1, row_[j - 1] + 1, last_[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && folded(name[i - 1]) == folded(word_[j - 2]) &&
          folded(name[i - 2]) == folded(word_[j - 1])) {
        cell = std::min(cell, before_[j - 2] + 1);
      }
      row_[j] = std::min(cell, cap);
      rowLeast = std::min(rowLeast, row_[j]);
    }
    // A later row takes from this one at no cost, and from the one before it at a cost of one:
    // once both are past the limit, so is the distance.
    const bool rowOverLimit = rowLeast == cap;
    if (rowOverLimit && lastOverLimit) {
      return cap;
    }
    lastOverLimit = rowOverLimit;
    std::swap(before_, last_);
    std::swap(last_, row_);
  }
  return last_[width];
}

Suggestion::Suggestion(std::string_view word)
    : word_(word), bestDistance_(word.size() <= 2   ? 1
                                 : word.size() <= 4 ? 2
                                                    : 3),
      distances_(word.size() <= kLongestWord ? word : std::string_view()) {}

void Suggestion::offer(std::string_view name) {
  // Only a name nearer than the best so far could take its place: a tie goes to the first.
  if (bestDistance_ == 0 || name == word_ || word_.size() > kLongestWord ||
      std::max(name.size(), word_.size()) - std::min(name.size(), word_.size()) >= bestDistance_) {
    return;
  }
  const std::size_t distance = distances_.to(name, bestDistance_ - 1);
  if (distance < bestDistance_) {
    bestDistance_ = distance;
    best_ = name;
  }
}

} // namespace ijvm
