#include "program/name_scopes.hpp"

#include "cli/message_text.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace ijvm {
namespace {

// n when `name` is `prefix` and n in decimal without leading zeros, as default names are made.
std::optional<std::uint32_t> defaultNumber(std::string_view name, char prefix) {
  const std::string_view digits = name.substr(std::min<std::size_t>(1, name.size()));
  if (name.empty() || name[0] != prefix || digits.empty() || digits.size() > 10 ||
      (digits[0] == '0' && digits.size() > 1)) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

// A stored name that repeats another name of its scope, and that other name.
struct Repeat {
  const StoredName* name = nullptr;
  NameSpot other;
  bool otherIsDefault = false;
};

// A global name of the form of a parameter's or a local's default, and that number.
using NumberedName = std::pair<std::uint32_t, const StoredName*>;

// Collects repeats and keeps the one whose stored name comes first in the file.
class RepeatFinder {
public:
  explicit RepeatFinder(const Program& program) : program_(program) {}

  std::optional<ProgramFileError> find(std::vector<StoredName>& names) {
    findRepeatsOfStoredNames(names);
    std::vector<NumberedName> globalParameters;
    std::vector<NumberedName> globalLocals;
    for (const StoredName& stored : names) {
      findDefaultTakenBy(stored);
      if (stored.spot.isGlobal()) {
        if (const auto k = defaultNumber(stored.name, 'p')) {
          globalParameters.emplace_back(*k, &stored);
        } else if (const auto j = defaultNumber(stored.name, 'v')) {
          globalLocals.emplace_back(*j, &stored);
        }
      }
    }
    findVariableDefaultsTakenBy(globalParameters, globalLocals);
    if (first_.name == nullptr) {
      return std::nullopt;
    }
    const std::string what =
        first_.otherIsDefault ? " is the default name of " : " is already the name of ";
    return nameFault(first_.name->spot,
                     quotedName(first_.name->name) + what + describe(first_.other));
  }

private:
  void note(const StoredName& name, const NameSpot& other, bool otherIsDefault) {
    if (first_.name == nullptr || name.spot.offset < first_.name->spot.offset) {
      first_ = {&name, other, otherIsDefault};
    }
  }

  // Two stored names alike: a global one clashes with any name, two others only within one
  // method, whose names lie together in the file and so next to each other in a run of equal
  // names in file order.
  void findRepeatsOfStoredNames(std::vector<StoredName>& names) {
    std::sort(names.begin(), names.end(), [](const StoredName& a, const StoredName& b) {
      return a.name != b.name ? a.name < b.name : a.spot.offset < b.spot.offset;
    });
    for (auto run = names.begin(); run != names.end();) {
      const auto runEnd = std::find_if(
          run, names.end(), [&](const StoredName& stored) { return stored.name != run->name; });
      for (auto later = run + 1; later != runEnd; ++later) {
        const auto earlier = later->spot.isGlobal() || run->spot.isGlobal()   ? run
                             : (later - 1)->spot.method == later->spot.method ? later - 1
                                                                              : runEnd;
        if (earlier != runEnd) {
          note(*later, earlier->spot, false);
          break;
        }
      }
      run = runEnd;
    }
  }

  // A default name in `stored`'s scope that it takes, but for the defaults of parameters and
  // locals in the scope of a global name, which take a pass over the methods.
  void findDefaultTakenBy(const StoredName& stored) {
    const std::string_view name = stored.name;
    if (name == kEntryMethodName) {
      note(stored, {0, NameKind::Method, static_cast<std::uint32_t>(program_.entry), 0}, true);
      return;
    }
    // A name equal to its own default is never stored, so the owner found is another.
    if (const auto i = defaultNumber(name, 'c'); i && *i < program_.pool.size() &&
                                                 !methodOfPoolEntry(program_, *i) &&
                                                 constantName(program_, *i) == name) {
      note(stored, {0, NameKind::Constant, 0, *i}, true);
      return;
    }
    if (const auto i = defaultNumber(name, 'm')) {
      const std::optional<std::size_t> method = methodOfPoolEntry(program_, *i);
      if (method && methodName(program_, *method) == name) {
        note(stored, {0, NameKind::Method, static_cast<std::uint32_t>(*method), 0}, true);
        return;
      }
    }
    if (stored.spot.isGlobal()) {
      return;
    }
    const Method& method = program_.methods[stored.spot.method];
    const std::uint32_t variables = std::uint32_t{method.parameterCount} + method.localCount;
    for (const char prefix : {'p', 'v'}) {
      const auto index = defaultNumber(name, prefix);
      if (index && *index >= 1 && *index < variables && variableName(method, *index) == name) {
        const NameKind kind =
            *index < method.parameterCount ? NameKind::Parameter : NameKind::Local;
        note(stored, {0, kind, stored.spot.method, *index}, true);
        return;
      }
    }
  }

  // The parameters and locals named by default that a constant or a method takes the name of.
  // Only the first global name of each number counts, so that a method's pass looks at no more
  // numbers than it has variables.
  void findVariableDefaultsTakenBy(std::vector<NumberedName>& parameters,
                                   std::vector<NumberedName>& locals) {
    for (auto* numbered : {&parameters, &locals}) {
      std::sort(numbered->begin(), numbered->end(),
                [](const NumberedName& a, const NumberedName& b) {
                  return a.first != b.first ? a.first < b.first
                                            : a.second->spot.offset < b.second->spot.offset;
                });
      numbered->erase(std::unique(numbered->begin(), numbered->end(),
                                  [](const NumberedName& a, const NumberedName& b) {
                                    return a.first == b.first;
                                  }),
                      numbered->end());
    }
    for (std::uint32_t index = 0; index < program_.methods.size(); ++index) {
      const Method& method = program_.methods[index];
      const std::uint32_t variables = std::uint32_t{method.parameterCount} + method.localCount;
      const auto noteDefaults = [&](const std::vector<NumberedName>& numbered, std::uint32_t from,
                                    std::uint32_t to, NameKind kind) {
        const auto first = std::lower_bound(
            numbered.begin(), numbered.end(), NumberedName{from, nullptr},
            [](const NumberedName& a, const NumberedName& b) { return a.first < b.first; });
        for (auto it = first; it != numbered.end() && it->first < to; ++it) {
          if (variableName(method, it->first) == it->second->name) {
            note(*it->second, {0, kind, index, it->first}, true);
          }
        }
      };
      noteDefaults(parameters, 1, method.parameterCount, NameKind::Parameter);
      noteDefaults(locals, method.parameterCount, variables, NameKind::Local);
    }
  }

  const Program& program_;
  Repeat first_;
};

} // namespace

std::string describe(const NameSpot& spot) {
  const std::string ofMethod = " of method " + std::to_string(spot.method);
  switch (spot.kind) {
  case NameKind::Constant:
    return "the constant at pool index " + std::to_string(spot.index);
  case NameKind::Method:
    return "method " + std::to_string(spot.method);
  case NameKind::Parameter:
    return "parameter " + std::to_string(spot.index) + ofMethod;
  case NameKind::Local:
    return "local " + std::to_string(spot.index) + ofMethod;
  case NameKind::Label:
    break;
  }
  return "label " + std::to_string(spot.index) + ofMethod;
}

ProgramFileError nameFault(const NameSpot& spot, const std::string& what) {
  return {spot.offset, "names section: " + describe(spot) + ": " + what};
}

std::string quotedName(std::string_view name) {
  return "'" + messageText(name) + "'";
}

std::optional<ProgramFileError> findRepeatedName(const Program& program,
                                                 std::vector<StoredName> names) {
  return RepeatFinder(program).find(names);
}

} // namespace ijvm
