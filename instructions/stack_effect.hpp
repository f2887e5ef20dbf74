#pragma once

#include <string_view>

namespace ijvm {

/// How many values an instruction takes from the operand stack and leaves on it.
struct StackCounts {
  int pops = 0;
  int pushes = 0;
  bool known = true; ///< false when the method called decides them, or nothing says
};

/// The counts that `effect`, an instruction's `stackEffect` text, states: "no change", or the
/// stack before and after, joined by " -> ", each side "..." and then its values, separated by
/// ", ". An after side that does not start with "..." (a return) leaves nothing; "(per the
/// method)" or an empty text leaves the counts unknown.
StackCounts stackCounts(std::string_view effect);

} // namespace ijvm
