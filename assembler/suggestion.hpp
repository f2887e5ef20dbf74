#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// The number of single-character insertions, deletions, substitutions and swaps of two
/// neighbours that turn `a` into `b`, letters compared without regard to case.
std::size_t editDistance(std::string_view a, std::string_view b);

/// Edit distances, as `editDistance` counts them, from names to one word, each found only as
/// far as a limit asks; the table's rows are made once, so a comparison allocates nothing.
class EditDistances {
public:
  explicit EditDistances(std::string_view word);

  /// The distance from `name` to the word when it is at most `limit`, else `limit + 1` (or the
  /// longer length + 1, when that is less): the table is filled only within `limit` of its
  /// diagonal, and no further than the row where every way on already costs more.
  std::size_t to(std::string_view name, std::size_t limit);

private:
  std::string_view word_;
  std::vector<std::size_t> before_; ///< two rows back, for a swap of neighbours
  std::vector<std::size_t> last_;
  std::vector<std::size_t> row_;
};

/// Picks, among the names offered, the one nearest to a misspelt `word`: one that differs in
/// case only, or else one within an edit distance that grows with the word's length (none for
/// one or two characters, 1 up to four, else 2); the first offered wins a tie.
class Suggestion {
public:
  explicit Suggestion(std::string_view word);

  /// Considers `name`; a name equal to the word, character for character, is passed over. A
  /// name that cannot come nearer than the best so far costs a comparison of lengths.
  void offer(std::string_view name);
  /// The nearest name offered, or empty when none is near enough.
  const std::string& best() const { return best_; }

private:
  std::string_view word_;
  std::size_t bestDistance_;
  EditDistances distances_;
  std::string best_;
};

} // namespace ijvm
