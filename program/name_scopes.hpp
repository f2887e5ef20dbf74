#pragma once

#include "program/program_file.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// What a name of the names section names.
enum class NameKind : std::uint8_t { Constant, Method, Parameter, Local, Label };

/// A name's place in the names section and what it names.
struct NameSpot {
  std::uint64_t offset = 0; ///< of its length byte in the file
  NameKind kind{};
  std::uint32_t method = 0; ///< the method it belongs to, or names (unused for a constant)
  /// A constant's pool index, a parameter's or local's variable index, or a label's place among
  /// its method's labels.
  std::uint32_t index = 0;

  /// Constants and methods share the one scope that every method's scope also holds.
  bool isGlobal() const { return kind == NameKind::Constant || kind == NameKind::Method; }
};

/// A name the section stores (not empty): its bytes in the file and its spot.
struct StoredName {
  std::string_view name;
  NameSpot spot;
};

/// What a spot names, for messages: `the constant at pool index 3`, `parameter 1 of method 0`.
std::string describe(const NameSpot& spot);

/// The fault `what` of the name at `spot`, in the form every fault of the names section has.
ProgramFileError nameFault(const NameSpot& spot, const std::string& what);

/// `name` in quotes, escaped to be shown.
std::string quotedName(std::string_view name);

/// The first stored name, in file order, that repeats a name of its scope once default names
/// are applied: one stored before it, or the default name of another. Nothing when none does.
/// `program`'s names are read whole; `names` is every name stored, in any order.
std::optional<ProgramFileError> findRepeatedName(const Program& program,
                                                 std::vector<StoredName> names);

} // namespace ijvm
