#pragma once

#include <span>
#include <string>
#include <vector>

namespace ijvm::test {

// An independent description of the instruction set, written from the byte layouts alone, for
// checking the tools against: which opcodes exist, how many operand bytes follow, and how a
// listing line looks, formatted with printf rather than the tools' own printers.

enum class Layout {
  None,     ///< no operands
  S8,       ///< one signed byte
  S16,      ///< a signed 16-bit offset
  U16,      ///< an unsigned 16-bit index
  VarIndex, ///< one unsigned byte, or two after WIDE
  U8S8,     ///< an unsigned byte, then a signed byte
  Prefix,   ///< WIDE: no operands and no newline
};

struct OpcodeInfo {
  unsigned opcode;
  const char* mnemonic;
  Layout layout;
};

/// The twenty instructions.
std::span<const OpcodeInfo> instructionSet();

/// The instruction with this opcode, or null for an unknown byte.
const OpcodeInfo* findOpcode(unsigned opcode);

/// The number of operand bytes after the opcode.
int operandLength(const OpcodeInfo& info, bool wide);

/// The listing text of one instruction: `operands` holds its operand bytes, and any that are
/// missing read as 0. Ends with a newline except for WIDE.
std::string listingLine(const OpcodeInfo& info, bool wide, const std::string& operands);

/// The operand values that the listing shows for these operand bytes (missing ones read as 0).
std::vector<int> operandValues(const OpcodeInfo& info, bool wide, const std::string& operands);

/// The listing text of a byte that is no opcode.
std::string unknownLine(unsigned byte);

/// What listing a whole program gives: its size in bytes and lines, and whether the last
/// instruction was cut short.
struct ListingShape {
  std::size_t bytes = 0;
  std::size_t lines = 0;
  bool cutShort = false;
  bool hasUnknown = false;
  bool endsInWide = false;
};
ListingShape listingShape(const std::string& program);

} // namespace ijvm::test
