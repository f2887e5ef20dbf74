#include "instructions/stack_effect.hpp"

namespace ijvm {

namespace {

constexpr std::string_view kRest = "...";
constexpr std::string_view kSeparator = ", ";

// The values a side of the effect names after the rest of the stack: none when the side does
// not start with it.
int valuesAfterRest(std::string_view side) {
  if (!side.starts_with(kRest)) {
    return 0;
  }
  int values = 0;
  for (std::size_t at = side.find(kSeparator); at != std::string_view::npos;
       at = side.find(kSeparator, at + kSeparator.size())) {
    ++values;
  }
  return values;
}

} // namespace

StackCounts stackCounts(std::string_view effect) {
  constexpr std::string_view kArrow = " -> ";
  if (effect == "no change") {
    return {};
  }
  const std::size_t arrow = effect.find(kArrow);
  if (arrow == std::string_view::npos ||
      effect.find("(per the method)") != std::string_view::npos) {
    return {0, 0, false};
  }
  return {valuesAfterRest(effect.substr(0, arrow)),
          valuesAfterRest(effect.substr(arrow + kArrow.size())), true};
}

} // namespace ijvm
