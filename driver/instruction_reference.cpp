/*
 * Builds a text table of the instructions by decoding short byte strings, not by reading operand
 * layouts from the table. One pass picks the prefix, the last entry that does not end a line.
 * Another decodes each line-ending opcode alone and then behind the prefix byte, and notes the
 * instructions whose operands change. A last pass writes one row per entry with an opcode in
 * 0..255.
 */
#include "driver/instruction_reference.hpp"

#include "decode/records.hpp"
#include "instructions/instruction_table.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ijvm {

namespace {

constexpr std::size_t kMnemonicColumn = 15;
constexpr std::size_t kOperandColumn = 36;

// Text already at least `width` long comes back unchanged, so a long mnemonic runs straight into
// the next column.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.resize(width, ' ');
  }
  return text;
}

std::string kindText(OperandKind kind) {
  switch (kind) {
  case OperandKind::U8:
    return "u8 0..255";
  case OperandKind::S8:
    return "s8 -128..127";
  case OperandKind::U16:
    return "u16 0..65535";
  case OperandKind::S16:
    return "s16 -32768..32767";
  case OperandKind::BranchOffset:
    return "branch offset s16 -32768..32767";
  }
  return {};
}

// Kinds are joined with ", ", so U8 then S8 gives "u8 0..255, s8 -128..127"; an instruction
// without operands gives "none".
std::string operandsText(const DecodeRecord& record) {
  std::string text;
  for (int i = 0; i < record.operandCount; ++i) {
    text += (i > 0 ? ", " : "") + kindText(record.operands[i].kind);
  }
  return text.empty() ? "none" : text;
}

} // namespace

std::string instructionReference() {
  Instruction** const table = instructionTable();
  const Instruction* prefix = nullptr;
  for (int entry = 0; entry < instructionCount(); ++entry) {
    if (!table[entry]->endsLine()) {
      prefix = table[entry];
    }
  }
  // Each instruction's operands as decoding finds them, alone and after the prefix.
  std::vector<std::string> operands(static_cast<std::size_t>(instructionCount()));
  std::string widened;
  for (int entry = 0; entry < instructionCount(); ++entry) {
    const Instruction& instruction = *table[entry];
    // Skipped entries keep an empty string in `operands`; the last pass writes prefix rows from
    // `widened` instead.
    if (instruction.opcode < 0 || instruction.opcode > 0xFF || !instruction.endsLine()) {
      continue;
    }
    // Zeros after the opcode stand for its operands.
    const std::string opcodeByte(1, static_cast<char>(instruction.opcode));
    const std::string operandRoom(4, '\0');
    std::string& text = operands[static_cast<std::size_t>(entry)];
    text = operandsText(firstRecord(opcodeByte + operandRoom));
    if (prefix != nullptr) {
      const std::string prefixByte(1, static_cast<char>(prefix->opcode));
      const std::string wide = operandsText(firstRecord(prefixByte + opcodeByte + operandRoom));
      // The mnemonic joins `widened` only when the prefix changes what decoding finds, so prefix
      // rows name just those instructions.
      if (wide != text) {
        text += "; after WIDE " + wide;
        widened += (widened.empty() ? "" : " or ") + instruction.mnemonic;
      }
    }
  }
  std::string reference = "opcode dec  " + padded("mnemonic", kMnemonicColumn) +
                          padded("operands", kOperandColumn) + "stack (before -> after)\n";
  for (int entry = 0; entry < instructionCount(); ++entry) {
    const Instruction& instruction = *table[entry];
    if (instruction.opcode < 0 || instruction.opcode > 0xFF) {
      continue;
    }
    const auto opcode = static_cast<unsigned>(instruction.opcode);
    static const char kHex[] = "0123456789ABCDEF";
    const std::string decimal = std::to_string(opcode);
    // With the opcode at most 255, the decimal has one to three digits and the width never goes
    // negative; opcode 16 gives "0x10" and " 16".
    std::string line = std::string("0x") + kHex[opcode >> 4] + kHex[opcode & 0xF] + "   " +
                       std::string(3 - decimal.size(), ' ') + decimal + "  " +
                       padded(instruction.mnemonic, kMnemonicColumn);
    const std::string& taken =
        instruction.endsLine() ? operands[static_cast<std::size_t>(entry)] : "prefix of " + widened;
    reference += line + padded(taken, kOperandColumn) + instruction.stackEffect() + "\n";
  }
  return reference;
}

} // namespace ijvm
