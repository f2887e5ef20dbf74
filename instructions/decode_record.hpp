#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ijvm {

class Instruction;

/// How an operand is stored, as the codec that read it knows it.
enum class OperandKind : std::uint8_t {
  U8,           ///< unsigned byte
  S8,           ///< signed byte
  U16,          ///< unsigned two bytes
  S16,          ///< signed two bytes
  BranchOffset, ///< signed two bytes, from the branch's own opcode byte
};

/// One operand as stored, and how.
struct DecodedOperand {
  OperandKind kind;
  std::int32_t value;
};

/// One instruction as its codecs read it: what a listing line shows, as values.
struct DecodeRecord {
  static constexpr int kMaxOperands = 2;

  std::uint64_t offset = 0;           ///< its first byte (its first WIDE's, when prefixed)
  std::uint64_t length = 0;           ///< how many bytes it took, WIDE prefixes included
  std::string bytes;                  ///< every byte it took, WIDE prefixes included
  unsigned char opcodeByte = 0;       ///< the byte its entry decoded, after the WIDE prefixes
  const Instruction* entry = nullptr; ///< the table entry that decoded it
  unsigned wideFields = 0;            ///< WIDE prefixes before it
  DecodedOperand operands[kMaxOperands] = {};
  int operandCount = 0;
  std::optional<std::int64_t> target; ///< a branch's target: its opcode's offset plus operand
  bool cutShort = false;              ///< the input ended inside its operands

  /// Starts over as the record of the line at `lineOffset`, its bytes aside: no entry, WIDE field,
  /// operand or target yet, and not cut short.
  void startLine(std::uint64_t lineOffset) {
    offset = lineOffset;
    entry = nullptr;
    wideFields = 0;
    operandCount = 0;
    target.reset();
    cutShort = false;
  }

  bool hasOperand(OperandKind kind) const {
    for (int i = 0; i < operandCount; ++i) {
      if (operands[i].kind == kind) {
        return true;
      }
    }
    return false;
  }
};

/// Names branch targets in a listing: told of every branch read whole, it writes the target's
/// label as the branch's operand field when the listing labels it.
class BranchLabels {
public:
  virtual ~BranchLabels() = default;
  /// Writes the label of `target` on standard output, as a branch operand's field, when the
  /// listing labels it; false, having written nothing, when it does not.
  virtual bool printLabel(std::int64_t target) = 0;
};

/// What the unsigned operand of an instruction indexes, where a program's listing may show a name.
enum class IndexedNames : std::uint8_t {
  None,      ///< nothing: the operand is a number
  Variables, ///< the method's local variables (ILOAD, ISTORE, IINC)
  Constants, ///< the pool's constants (LDC_W)
  Methods,   ///< the pool's methods (INVOKEVIRTUAL)
};

/// Names that a program's listing shows in place of numbers, in a table for each kind of index:
/// its variables by local index, its constants and methods by pool index. An empty name, or none
/// (past the end of the table), leaves the number shown.
struct OperandNames {
  std::array<std::span<const std::string_view>, 4> tables{}; ///< by IndexedNames; None's empty

  /// The name of `value` in the table of `indexed`, or empty.
  std::string_view nameOf(IndexedNames indexed, std::uint32_t value) const {
    const std::span<const std::string_view> table = tables[static_cast<std::size_t>(indexed)];
    return value < table.size() ? table[value] : std::string_view();
  }
};

/// What a run of decoding asks of the codecs beyond the listing, handed to them with the input
/// stream they read. Without one, they only list.
struct DecodeContext {
  std::uint64_t opcodeOffset = 0; ///< the offset of the opcode byte being decoded
  /// The opcode byte being decoded, where operands are named: what its operand indexes.
  unsigned char opcode = 0;
  BranchLabels* labels = nullptr;      ///< null: every branch operand is listed as a number
  DecodeRecord* record = nullptr;      ///< null: nothing is recorded
  bool recordsBytes = true;            ///< false: the record's bytes are left as they are
  const OperandNames* names = nullptr; ///< null: operands and labels are shown as numbers
};

/// The slot of every stream's word array that holds its decode context.
extern const int kDecodeContextSlot;

// A stream handed a context is marked with `unitbuf`, also with `showpos` when the context
// keeps a record, and with `showpoint` when it names operands: flags that mean nothing to input,
// so that the codecs of a plain listing learn by one test of the stream's flags that there is
// nothing to look up.

/// The context handed to the codecs with `in`, or null.
inline DecodeContext* decodeContext(std::istream& in) {
  if ((in.flags() & std::ios_base::unitbuf) == 0) [[likely]] {
    return nullptr;
  }
  return static_cast<DecodeContext*>(in.pword(kDecodeContextSlot));
}

/// True when the context handed to the codecs with `in` keeps a decode record.
inline bool keepsDecodeRecord(const std::istream& in) {
  return (in.flags() & std::ios_base::showpos) != 0;
}

/// True when the context handed to the codecs with `in` keeps a decode record or names operands.
inline bool recordsOrNamesOperands(const std::istream& in) {
  return (in.flags() & (std::ios_base::showpos | std::ios_base::showpoint)) != 0;
}

/// Hands `context`, whose `record` and `names` are set already when it has them, to the codecs
/// that read `in`, for its lifetime.
class ScopedDecodeContext {
public:
  ScopedDecodeContext(std::istream& in, DecodeContext& context);
  ScopedDecodeContext(const ScopedDecodeContext&) = delete;
  ScopedDecodeContext& operator=(const ScopedDecodeContext&) = delete;
  ~ScopedDecodeContext();

private:
  std::istream& in_;
  DecodeContext* saved_;
  std::ios_base::fmtflags savedFlags_;
};

} // namespace ijvm
