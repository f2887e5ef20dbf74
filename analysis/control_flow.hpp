#pragma once

#include "decode/records.hpp"
#include "io/input_buffer.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ijvm {

/// What the control-flow check can find.
enum class FindingKind {
  BranchIntoInstruction, ///< a branch target inside an instruction
  BranchIntoWide,        ///< a branch target between a WIDE and the instruction it prefixes
  BranchOutsideInput,    ///< a branch target before the first byte or past the end
  RunsPastEnd,           ///< execution can go on past the last instruction
  Unreachable,           ///< bytes that no path from offset 0 reaches
  UnknownOpcodeReached,  ///< execution can reach a byte that is no opcode
  WideWidensLater,       ///< a WIDE whose flag passes other instructions before it widens one
  WideWidensNothing,     ///< a WIDE whose flag no ILOAD or ISTORE takes
  StackUnderflow,        ///< an instruction takes more values than the stack holds
  StackDepthsDiffer,     ///< an instruction reached with two different stack depths
  CallOfNoMethod,       ///< in a program: INVOKEVIRTUAL reached with a pool entry that is no method
  PoolIndexOutsidePool, ///< in a program: LDC_W or INVOKEVIRTUAL reached with an index past the
                        ///< pool
};

/// A set of finding kinds: what a caller of the check wants to hear of.
class FindingKinds {
public:
  static constexpr FindingKinds all() { return FindingKinds(~std::uint32_t{0}); }
  /// This set without `kind`.
  constexpr FindingKinds without(FindingKind kind) const {
    return FindingKinds(bits_ & ~bit(kind));
  }
  constexpr bool contains(FindingKind kind) const { return (bits_ & bit(kind)) != 0; }

private:
  // One bit for each kind: the last one above must stay below 32.
  static_assert(static_cast<unsigned>(FindingKind::PoolIndexOutsidePool) < 32);

  constexpr explicit FindingKinds(std::uint32_t bits) : bits_(bits) {}
  static constexpr std::uint32_t bit(FindingKind kind) {
    return std::uint32_t{1} << static_cast<unsigned>(kind);
  }

  std::uint32_t bits_;
};

/// One finding: where, what, and the line of text that says it.
struct Finding {
  std::uint64_t offset = 0; ///< its listing line's offset; a WIDE's own for the WIDE findings
  FindingKind kind = FindingKind::Unreachable;
  std::string text;
};

/// Follows every path from offset 0 of the program in `input`, which must be able to rewind and
/// seek, and hands `report` what it finds of the kinds in `wanted`, by offset, in the order of the
/// listing; findings of other kinds are never put into words. Branches go to their targets,
/// INVOKEVIRTUAL returns to the next instruction, and IRETURN, GOTO, an unknown opcode and a
/// branch to no instruction end a path. Stack depths count from 0 at
/// offset 0; after INVOKEVIRTUAL or a value taken from an empty stack a depth is unknown until
/// a path with a known depth joins, and nothing is said of an unknown depth. Reads the input
/// three times: once in order, once along the paths, once more in order to report, past the
/// unreached lines that have nothing to report. The outcome is that of the first reading (a
/// cut-short input is checked up to its last whole instruction), or a failure to read.
DisassemblyOutcome checkControlFlow(InputBuffer& input,
                                    const std::function<void(const Finding&)>& report,
                                    FindingKinds wanted = FindingKinds::all());

/// As above, for a program held whole in `program`: the same findings, read from the bytes
/// without a stream.
DisassemblyOutcome checkControlFlow(std::string_view program,
                                    const std::function<void(const Finding&)>& report,
                                    FindingKinds wanted = FindingKinds::all());

} // namespace ijvm
