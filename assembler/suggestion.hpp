#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ijvm {

/// The number of single-character insertions, deletions, substitutions and swaps of two
/// neighbours that turn `a` into `b`, letters compared without regard to case.
std::size_t editDistance(std::string_view a, std::string_view b);

/// Picks, among the names offered, the one nearest to a misspelt `word`: one that differs in
/// case only, or else one within an edit distance that grows with the word's length (none for
/// one or two characters, 1 up to four, else 2); the first offered wins a tie.
class Suggestion {
public:
  explicit Suggestion(std::string_view word);

  /// Considers `name`; a name equal to the word, character for character, is passed over.
  void offer(std::string_view name);
  /// The nearest name offered, or empty when none is near enough.
  const std::string& best() const { return best_; }

private:
  std::string_view word_;
  std::size_t limit_;
  std::size_t bestDistance_;
  std::string best_;
};

} // namespace ijvm
