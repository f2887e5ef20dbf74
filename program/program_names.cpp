/*
 * Builds the names a listing shows for a program's constants, methods, local variables and labels.
 * Each lookup returns the stored name when it is non-empty and otherwise a default made from an
 * index or offset, so a program without a names section still gets a name for everything. Lookups
 * by pool index, method offset and label offset use binary search, so each vector must already be
 * sorted by that key. isName and isMadeUpLabelName check the ASCII forms that stored names may
 * take.
 */
#include "program/program_file.hpp"

#include <algorithm>

namespace ijvm {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The first method whose pool index is `poolIndex` or more.
std::vector<Method>::const_iterator firstMethodFrom(const Program& program, std::size_t poolIndex) {
  // lower_bound needs `methods` sorted by poolIndex. It returns end() when every method's pool
  // index is below `poolIndex`.
  return std::lower_bound(
      program.methods.begin(), program.methods.end(), poolIndex,
      [](const Method& method, std::size_t index) { return method.poolIndex < index; });
}

// The stored name at `index`, or `fallback` where none is stored.
std::string storedOr(const std::vector<std::string>& names, std::size_t index,
                     std::string fallback) {
  // An index past the vector covers programs without a names section, whose name vectors are
  // empty.
  return index < names.size() && !names[index].empty() ? names[index] : fallback;
}

} // namespace

std::string defaultConstantName(std::size_t poolIndex) {
  return "c" + std::to_string(poolIndex);
}

std::string defaultMethodName(const Program& program, std::size_t method) {
  // The entry method is main whatever pool entry holds it. Any other method takes the pool index
  // that holds its offset: a method held by pool entry 3 is m3.
  if (method == program.entry) {
    return std::string(kEntryMethodName);
  }
  return "m" + std::to_string(program.methods[method].poolIndex);
}

std::string defaultParameterName(std::size_t parameter) {
  return "p" + std::to_string(parameter);
}

std::string defaultLocalName(std::size_t index) {
  return "v" + std::to_string(index);
}

std::string defaultLabelName(std::uint32_t offset) {
  return "L" + std::to_string(offset);
}

bool isName(std::string_view text) {
  return !text.empty() && (isAsciiLetter(text[0]) || text[0] == '_') &&
         std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; });
}

bool isMadeUpLabelName(std::string_view text) {
  // The size check keeps a bare "L" from counting as made up. "L12" is made up; "L1a" is not.
  return text.size() >= 2 && text[0] == 'L' &&
         std::all_of(text.begin() + 1, text.end(), isAsciiDigit);
}

std::optional<std::size_t> methodOfPoolEntry(const Program& program, std::size_t poolIndex) {
  const auto found = firstMethodFrom(program, poolIndex);
  // When the first method at or after `poolIndex` sits at a larger index, `poolIndex` is a
  // constant.
  if (found == program.methods.end() || found->poolIndex != poolIndex) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - program.methods.begin());
}

std::optional<std::size_t> methodStartingAt(const Program& program, std::uint32_t offset) {
  // Only an exact start offset matches, so an offset inside a method's header or code yields
  // nothing.
  const auto found = std::lower_bound(
      program.methods.begin(), program.methods.end(), offset,
      [](const Method& method, std::uint32_t wanted) { return method.offset < wanted; });
  if (found == program.methods.end() || found->offset != offset) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - program.methods.begin());
}

std::string constantName(const Program& program, std::size_t poolIndex) {
  // Constants are numbered in pool order among themselves: the methods before it are skipped.
  const std::size_t methodsBefore =
      static_cast<std::size_t>(firstMethodFrom(program, poolIndex) - program.methods.begin());
  // With methods held by pool entries 1 and 3, pool index 4 has two methods before it, so its
  // stored name is constantNames[2]. Its default name still uses the pool index: c4.
  const std::size_t constant = poolIndex - methodsBefore;
  return storedOr(program.constantNames, constant, defaultConstantName(poolIndex));
}

std::string methodName(const Program& program, std::size_t method) {
  const std::string& stored = program.methods[method].name;
  return stored.empty() ? defaultMethodName(program, method) : stored;
}

std::string variableName(const Method& method, std::size_t index) {
  const std::string_view stored = storedVariableName(method, index);
  if (!stored.empty()) {
    return std::string(stored);
  }
  // Both defaults use the local-variable index itself: with parameterCount 3, index 2 is p2 and
  // index 4 is v4.
  return index < method.parameterCount ? defaultParameterName(index) : defaultLocalName(index);
}

std::string_view storedVariableName(const Method& method, std::size_t index) {
  const bool parameter = index < method.parameterCount;
  const std::vector<std::string>& names = parameter ? method.parameterNames : method.localNames;
  // Local 0 is the object reference and has no stored name, so parameter names start at local 1.
  // For index 0 the unsigned subtraction wraps to the largest size_t, which fails the bound check
  // below and gives an empty view.
  const std::size_t stored = parameter ? index - 1 : index - method.parameterCount;
  // The view points into the method's own vector, so it is only valid while `method` lives and
  // that vector is unchanged.
  return stored < names.size() ? std::string_view(names[stored]) : std::string_view();
}

std::string labelName(const Method& method, std::uint32_t offset) {
  // `labels` must be in offset order. Where several labels share an offset, lower_bound lands on
  // the first, which is the name returned.
  const auto found = std::lower_bound(
      method.labels.begin(), method.labels.end(), offset,
      [](const NamedLabel& label, std::uint32_t wanted) { return label.offset < wanted; });
  if (found == method.labels.end() || found->offset != offset) {
    return defaultLabelName(offset);
  }
  return found->name;
}

} // namespace ijvm
