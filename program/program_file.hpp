#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ijvm {

/// The first bytes of a program file. 0x7F is no opcode, so no method body starts with it.
inline constexpr std::string_view kProgramMagic{"\x7FIJP", 4};
inline constexpr std::uint16_t kProgramVersion = 1;
/// Bytes of a method's header: the parameter count, then the count of its other locals.
inline constexpr std::size_t kMethodHeaderSize = 4;
/// The name of the entry method, which it always has.
inline constexpr std::string_view kEntryMethodName = "main";

/// A label that the source gave a place in a method's code.
struct NamedLabel {
  std::uint32_t offset = 0; ///< in the method area
  std::string name;

  bool operator==(const NamedLabel&) const = default;
};

/// One method of the method area, as its header and the method table describe it.
struct Method {
  std::uint16_t poolIndex = 0;      ///< the pool entry that holds `offset`
  std::uint32_t offset = 0;         ///< where its header starts in the method area
  std::uint32_t end = 0;            ///< one past its last code byte
  std::uint16_t parameterCount = 1; ///< the object reference included
  std::uint16_t localCount = 0;     ///< locals after the parameters
  /// Names as stored: empty where the default name holds. When the program stores names,
  /// `parameterNames` has parameterCount - 1 entries (local 1 on) and `localNames` localCount;
  /// when it stores none, both are empty.
  std::string name;
  std::vector<std::string> parameterNames;
  std::vector<std::string> localNames;
  std::vector<NamedLabel> labels; ///< in offset order

  std::uint32_t codeBegin() const { return offset + static_cast<std::uint32_t>(kMethodHeaderSize); }

  bool operator==(const Method&) const = default;
};

/// A program: a constant pool, the methods laid out back to back in the method area, and the
/// entry method. Names are as stored in the file (empty: the default name). Without a names
/// section every name vector is empty, so a header's counts cost no memory: ask the name
/// functions below rather than the vectors.
struct Program {
  std::vector<std::int32_t> pool;
  std::string methodArea;
  std::vector<Method> methods; ///< in method-area order (and pool order)
  std::size_t entry = 0;       ///< index in `methods` of `main`
  /// One per pool entry that no method holds, in pool order; empty when `hasNames` is false.
  std::vector<std::string> constantNames;
  bool hasNames = false; ///< the file has a names section: some name or label is stored

  bool operator==(const Program&) const = default;
};

/// What is wrong with a file that starts with the magic number but does not hold a program.
struct ProgramFileError {
  std::uint64_t offset = 0; ///< the byte where the fault is
  std::string what;         ///< safe to show: bytes from the file in it are escaped

  bool operator==(const ProgramFileError&) const = default;
};

/// True when `bytes` starts with the program magic number.
bool hasProgramMagic(std::string_view bytes);

/// Reads and checks a whole program file, stopping at the first fault; memory stays within a
/// small multiple of the file's size whatever its counts say. Every file it accepts is in
/// canonical form, so `writeProgramFile` gives its bytes back.
std::variant<Program, ProgramFileError> readProgramFile(std::string_view bytes);

/// The file's bytes for `program`, in canonical form: a name equal to its default is written
/// empty, a label named `L<its offset>` is left out, and so is the names section when it would
/// hold nothing. `program` must be valid as `readProgramFile` checks it, apart from that form.
std::string writeProgramFile(const Program& program);

/// Default names, which a listing shows where a file stores none.
std::string defaultConstantName(std::size_t poolIndex);                    ///< c<poolIndex>
std::string defaultMethodName(const Program& program, std::size_t method); ///< main or m<pool>
std::string defaultParameterName(std::size_t parameter);                   ///< p<1..n>
std::string defaultLocalName(std::size_t index);                           ///< v<local index>
std::string defaultLabelName(std::uint32_t offset); ///< L<method-area offset>

/// A letter or `_`, then letters, digits or `_` (ASCII).
bool isName(std::string_view text);
/// `L` and digits: the form of made-up labels, which no stored name may take.
bool isMadeUpLabelName(std::string_view text);

/// The index in `program.methods` of the method whose offset pool entry `poolIndex` holds, or
/// nothing when that entry is a constant or past the pool.
std::optional<std::size_t> methodOfPoolEntry(const Program& program, std::size_t poolIndex);
/// The index in `program.methods` of the method that starts at method-area offset `offset`.
std::optional<std::size_t> methodStartingAt(const Program& program, std::uint32_t offset);

/// The name of the constant at `poolIndex`, which must be a pool entry no method holds.
std::string constantName(const Program& program, std::size_t poolIndex);
/// The name of `program.methods[method]`.
std::string methodName(const Program& program, std::size_t method);
/// The name of local variable `index` of `method`, a parameter (1 .. parameterCount - 1) or a
/// declared local (parameterCount .. parameterCount + localCount - 1).
std::string variableName(const Method& method, std::size_t index);
/// The name stored for local variable `index` of `method`, as variableName takes it, or empty
/// where the default name holds.
std::string_view storedVariableName(const Method& method, std::size_t index);
/// The name of the label at method-area `offset` in `method`: the first stored there, or the
/// made-up `L<offset>`.
std::string labelName(const Method& method, std::uint32_t offset);

} // namespace ijvm
