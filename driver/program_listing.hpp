#pragma once

#include "driver/driver_only.hpp"

#include "decode/outcome.hpp"
#include "driver/disassembler.hpp"
#include "instructions/decode_record.hpp"
#include "io/input_buffer.hpp"
#include "io/offset_set.hpp"
#include "listing/fields.hpp"
#include "program/program_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ijvm {

/// The names of a program worked out once for all its methods' listings: every pool entry's, a
/// constant's or a method's, with tables by pool index for the operands that index the pool, and
/// the default names of local variables.
struct ProgramNames {
  explicit ProgramNames(const Program& program);

  std::vector<std::string> names;
  /// By pool index: the constant's name, empty where the entry holds a method.
  std::vector<std::string_view> constants;
  /// By pool index: the method's name, empty where the entry holds a constant.
  std::vector<std::string_view> methods;
  /// Where the code of the method each entry holds starts; 0 for a constant.
  std::vector<std::uint32_t> methodCode;
  /// By local index, as far as any method has variables: the default name of a parameter and of
  /// a declared local there.
  std::vector<std::string> defaultParameters;
  std::vector<std::string> defaultLocals;
};

/// What one method's listing shows in place of numbers: its parameters and locals, the
/// program's constants and methods, and its labels, stored or made up.
///
/// The method's code is listed as an input of its own, its offsets counted from its first code
/// byte, so that what the listing keeps by offset takes room for that code alone; `codeBegin()`
/// is added wherever an offset is shown. Offsets handed to and from this class count from there.
class MethodNames final {
public:
  /// For `program.methods[method]`; `program` and `names`, which must be its, must outlive this.
  MethodNames(const Program& program, const ProgramNames& names, std::size_t method);
  MethodNames(const MethodNames&) = delete;
  MethodNames& operator=(const MethodNames&) = delete;

  /// The names its operands show, for the codecs.
  const OperandNames& operandNames() const { return operandNames_; }
  /// The name of the label at `target`: the first stored there, or the made-up one.
  std::string_view labelName(std::uint64_t target) const;

  /// The method's name.
  std::string_view name() const { return programNames_.methods[method_.poolIndex]; }
  /// The method-area offset of the method's first code byte.
  std::uint64_t codeBegin() const { return codeBegin_; }
  /// The names of its parameters 1..n, and of its locals after them.
  std::span<const std::string_view> parameterNames() const {
    return std::span(variables_).subspan(1, method_.parameterCount - 1U);
  }
  std::span<const std::string_view> localNames() const {
    return std::span(variables_).subspan(method_.parameterCount);
  }
  /// The offsets of its stored labels, each once, in order: they get label lines wherever a
  /// line starts, whether or not a branch goes there.
  std::span<const std::uint64_t> labelOffsets() const { return labelOffsets_; }

  /// Where the code of the method that pool entry `poolIndex` holds starts in the method area,
  /// or nothing when it holds a constant or lies past the pool.
  std::optional<std::uint64_t> calleeCode(std::uint32_t poolIndex) const {
    if (poolIndex >= programNames_.methods.size() || programNames_.methods[poolIndex].empty()) {
      return std::nullopt;
    }
    return programNames_.methodCode[poolIndex];
  }

  /// Calls `use(name, last)` for each label name at `offset`, `last` true for the last of them:
  /// each name stored there, or the made-up one when none is.
  template <typename Use> void forEachLabelName(std::uint64_t offset, Use use) const {
    const auto [first, last] = storedLabels(offset);
    if (first == last) {
      use(labelName(offset), true);
      return;
    }
    for (auto label = first; label != last; ++label) {
      use(std::string_view(label->name), label + 1 == last);
    }
  }

  /// Writes the label lines of `offset`, each after what `prefix(out, last)` writes, `last` true
  /// for the last of them: one for each name stored there, or the made-up one when none is.
  template <typename Prefix>
  void writeLabelLines(std::ostream& out, std::uint64_t offset, Prefix prefix) const {
    forEachLabelName(offset, [&](std::string_view name, bool last) {
      prefix(out, last);
      printText(out, name);
      printText(out, ":");
      endLine(out);
    });
  }

private:
  using Labels = std::vector<NamedLabel>::const_iterator;
  /// The labels stored at `offset`.
  std::pair<Labels, Labels> storedLabels(std::uint64_t offset) const;

  const ProgramNames& programNames_;
  const Method& method_;
  std::uint64_t codeBegin_;
  std::vector<std::uint64_t> labelOffsets_;
  /// By local index: each parameter's and local's name; empty for 0, the object reference.
  std::vector<std::string_view> variables_;
  OperandNames operandNames_;
  mutable std::array<char, 24> madeLabel_{}; ///< the last made-up label handed out
};

/// A method's labelled branch targets, shown by their names.
class MethodBranchLabels final : public BranchLabels {
public:
  /// `labelled` and `names` must outlive this.
  MethodBranchLabels(const OffsetSet& labelled, const MethodNames& names)
      : labelled_(labelled), names_(names) {}

  bool printLabel(std::int64_t target) override;

private:
  const OffsetSet& labelled_;
  const MethodNames& names_;
};

/// Whether `input`, from its first buffered bytes, may start with the program magic number: it
/// does, or what it has buffered so far is a start of it.
bool mayStartProgram(InputBuffer& input);

/// Reads the rest of `input` whole: hands `rawUse` an input over the bytes when they do not start
/// with the magic number, and `programUse` the program they hold when they do; a malformed
/// program is a ProgramMalformed outcome, and memory running out a failure to read.
DisassemblyOutcome
withProgramInput(InputBuffer& input, const std::function<DisassemblyOutcome(InputBuffer&)>& rawUse,
                 const std::function<DisassemblyOutcome(const Program&)>& programUse);

/// Reads the rest of `input` whole and lists it: as a program when it starts with the magic
/// number (nothing, when it is malformed), otherwise as raw bytes.
DisassemblyOutcome listProgramInput(InputBuffer& input, const ListingOptions& options);

/// Lists `program`: in pool order, each run of constants as `.const NAME VALUE` lines and each
/// method as a block, `.method NAME(P1, P2)`, `.local V1, V2` when it has locals, its code listed
/// as `options` asks with its names and labels, then `.end`; a blank line between blocks. Code
/// lines show method-area offsets. JSON lists the code lines alone, each naming its method.
DisassemblyOutcome listProgram(const Program& program, const ListingOptions& options);

} // namespace ijvm
