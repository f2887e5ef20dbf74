/*
 * Gives a separate description of the instruction set: a table of opcode, mnemonic and operand
 * layout, plus functions that derive operand lengths, operand values and listing text from it.
 * listingShape uses these to predict a listing's line count, byte size and ending flags without
 * building the listing. A WIDE prefix sets a flag that changes only VarIndex operands, and that
 * flag stays set until a VarIndex instruction is read.
 */
#include "support/oracle.hpp"

#include <algorithm>
#include <cstdio>

namespace ijvm::test {

namespace {

constexpr OpcodeInfo kInstructions[] = {
    {0x10, "BIPUSH", Layout::S8},         {0x59, "DUP", Layout::None},
    {0xA7, "GOTO", Layout::S16},          {0x60, "IADD", Layout::None},
    {0x7E, "IAND", Layout::None},         {0x99, "IFEQ", Layout::S16},
    {0x9B, "IFLT", Layout::S16},          {0x9F, "IF_ICMPEQ", Layout::S16},
    {0x84, "IINC", Layout::U8S8},         {0x15, "ILOAD", Layout::VarIndex},
    {0xB6, "INVOKEVIRTUAL", Layout::U16}, {0x80, "IOR", Layout::None},
    {0xAC, "IRETURN", Layout::None},      {0x36, "ISTORE", Layout::VarIndex},
    {0x64, "ISUB", Layout::None},         {0x13, "LDC_W", Layout::U16},
    {0x00, "NOP", Layout::None},          {0x57, "POP", Layout::None},
    {0x5F, "SWAP", Layout::None},         {0xC4, "WIDE", Layout::Prefix},
};

} // namespace

std::span<const OpcodeInfo> instructionSet() {
  return kInstructions;
}

const OpcodeInfo* findOpcode(unsigned opcode) {
  for (const OpcodeInfo& info : kInstructions) {
    if (info.opcode == opcode) {
      return &info;
    }
  }
  return nullptr;
}

int operandLength(const OpcodeInfo& info, bool wide) {
  switch (info.layout) {
  case Layout::None:
  case Layout::Prefix:
    return 0;
  case Layout::S8:
    return 1;
  case Layout::VarIndex:
    // Behind a WIDE, the local-variable index grows from one byte to two.
    return wide ? 2 : 1;
  case Layout::S16:
  case Layout::U16:
  case Layout::U8S8:
    return 2;
  }
  return 0;
}

// Missing operand bytes read as 0, so a cut-short instruction still gets values. Signed layouts
// use two's complement: S8 0xff gives -1, S16 "ff f1" gives -15, and IINC "01 ff" gives {1, -1}.
std::vector<int> operandValues(const OpcodeInfo& info, bool wide, const std::string& operands) {
  const auto byteAt = [&](std::size_t i) {
    return i < operands.size() ? int(static_cast<unsigned char>(operands[i])) : 0;
  };
  const auto s8 = [](int b) { return b < 128 ? b : b - 256; };
  const int u16 = byteAt(0) * 256 + byteAt(1);
  switch (info.layout) {
  case Layout::None:
  case Layout::Prefix:
    return {};
  case Layout::S8:
    return {s8(byteAt(0))};
  case Layout::S16:
    return {u16 < 32768 ? u16 : u16 - 65536};
  case Layout::U16:
    return {u16};
  case Layout::VarIndex:
    return {wide ? u16 : byteAt(0)};
  case Layout::U8S8:
    return {byteAt(0), s8(byteAt(1))};
  }
  return {};
}

// The mnemonic is left-justified in 14 columns and the operands are right-justified in fixed
// widths. A Prefix line has no newline, so the widened instruction continues the same output line.
std::string listingLine(const OpcodeInfo& info, bool wide, const std::string& operands) {
  const std::vector<int> values = operandValues(info, wide, operands);
  const int first = values.empty() ? 0 : values[0];
  char line[64];
  switch (info.layout) {
  case Layout::None:
    std::snprintf(line, sizeof line, "%-14s\n", info.mnemonic);
    break;
  case Layout::Prefix:
    std::snprintf(line, sizeof line, "%-14s", info.mnemonic);
    break;
  case Layout::S8:
    std::snprintf(line, sizeof line, "%-14s%5d\n", info.mnemonic, first);
    break;
  case Layout::S16:
    std::snprintf(line, sizeof line, "%-14s%7d\n", info.mnemonic, first);
    break;
  case Layout::U16:
    std::snprintf(line, sizeof line, "%-14s%6d\n", info.mnemonic, first);
    break;
  case Layout::VarIndex:
    std::snprintf(line, sizeof line, wide ? "%-14s%6d\n" : "%-14s%4d\n", info.mnemonic, first);
    break;
  case Layout::U8S8:
    std::snprintf(line, sizeof line, "%-14s%4d%5d\n", info.mnemonic, first, values[1]);
    break;
  }
  return line;
}

std::string unknownLine(unsigned byte) {
  char line[32];
  // Masking keeps the value within two hex digits.
  std::snprintf(line, sizeof line, "Unknown opcode: 0x%02x\n", byte & 0xFFU);
  return line;
}

ListingShape listingShape(const std::string& program) {
  // Every field has a fixed width that its values fit, so a line's length depends only on the
  // opcode and the wide flag: measure each kind of line once.
  std::size_t lengths[256][2];
  for (unsigned byte = 0; byte < 256; ++byte) {
    const OpcodeInfo* info = findOpcode(byte);
    for (bool wide : {false, true}) {
      // Operands are passed empty because only the opcode and the flag affect the length.
      lengths[byte][wide] =
          info == nullptr ? unknownLine(byte).size() : listingLine(*info, wide, "").size();
    }
  }
  ListingShape shape;
  bool wide = false;
  std::size_t at = 0;
  while (at < program.size()) {
    const unsigned byte = static_cast<unsigned char>(program[at++]);
    const OpcodeInfo* info = findOpcode(byte);
    // The line piece is sized with the wide flag in force before this byte, which matches how
    // listingLine reads it.
    shape.bytes += lengths[byte][wide];
    shape.endsInWide = info != nullptr && info->layout == Layout::Prefix;
    // An unknown byte is a line of its own and leaves the wide flag as it was.
    if (info == nullptr) {
      shape.hasUnknown = true;
      ++shape.lines;
      continue;
    }
    const auto length = static_cast<std::size_t>(operandLength(*info, wide));
    // A cut-short instruction consumes the rest of the program, so only the last instruction's
    // value remains here.
    shape.cutShort = program.size() - at < length;
    at += std::min(length, program.size() - at);
    if (info->layout == Layout::Prefix) {
      wide = true;
    } else {
      ++shape.lines;
      // A WIDE adds no line of its own. For "c4 60 15 01", IADD keeps the flag on, so ILOAD wants
      // two operand bytes, finds one, and the shape ends cut short with 2 lines.
      wide = wide && info->layout != Layout::VarIndex;
    }
  }
  return shape;
}

} // namespace ijvm::test
