#include "assembler/suggestion.hpp"

#include <algorithm>
#include <vector>

namespace ijvm {

namespace {

// Longest word compared: the work grows with the square of the length.
constexpr std::size_t kLongestWord = 64;

char folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the optimal string alignment table: two back, the last, the one being filled.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    last[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = folded(a[i - 1]) == folded(b[j - 1]);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
          folded(a[i - 2]) == folded(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

Suggestion::Suggestion(std::string_view word)
    : word_(word), limit_(word.size() <= 2   ? 0
                          : word.size() <= 4 ? 1
                                             : 2),
      bestDistance_(limit_ + 1) {}

void Suggestion::offer(std::string_view name) {
  if (name == word_ || word_.size() > kLongestWord ||
      std::max(name.size(), word_.size()) - std::min(name.size(), word_.size()) > limit_) {
    return;
  }
  const std::size_t distance = editDistance(word_, name);
  if (distance < bestDistance_) {
    bestDistance_ = distance;
    best_ = name;
  }
}

} // namespace ijvm
