#include "instructions/instruction.hpp"

#include "listing/fields.hpp"

#include <iostream>

namespace ijvm {

namespace {

bool wideFlag = false;
std::vector<ClippedOperand> clipped;

// The operand's value, saturated far beyond every field's range so that no digit count can
// wrap it back into one.
long long saturatedOperand(const char* text) {
  constexpr long long kFarOutside = 1LL << 40;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  long long value = 0;
  for (; *text >= '0' && *text <= '9' && value < kFarOutside; ++text) {
    value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

void noteIfClipped(const char* text, long minimum, long maximum, long stored) {
  const long long value = saturatedOperand(text);
  if (value < minimum || value > maximum) {
    clipped.push_back({text, minimum, maximum, stored});
  }
}
BranchLabels* labels = nullptr;

std::uint8_t readU8(std::istream& in) {
  return static_cast<std::uint8_t>(readByte(in));
}

std::uint16_t readU16(std::istream& in) {
  const unsigned high = readU8(in);
  const unsigned low = readU8(in);
  return static_cast<std::uint16_t>((high << 8) | low);
}

// Straight to the stream's buffer: an unformatted put would cost a sentry per byte.
void writeByte(std::ostream& out, std::uint32_t value) {
  using Traits = std::ostream::traits_type;
  std::streambuf* const buffer = out.rdbuf();
  if (buffer == nullptr ||
      Traits::eq_int_type(buffer->sputc(static_cast<char>(value & 0xFFU)), Traits::eof())) {
    out.setstate(std::ios_base::badbit);
  }
}

void writeU16(std::ostream& out, std::uint32_t value) {
  writeByte(out, value >> 8);
  writeByte(out, value);
}

std::string padToMnemonicField(std::string text) {
  if (text.size() < static_cast<std::size_t>(kMnemonicWidth)) {
    text.resize(kMnemonicWidth, ' ');
  }
  return text;
}

bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

const std::vector<ClippedOperand>& clippedOperands() {
  return clipped;
}

void clearClippedOperands() {
  clipped.clear();
}

void setWide(bool wide) {
  wideFlag = wide;
}

bool isWide() {
  return wideFlag;
}

void setBranchLabels(BranchLabels* branchLabels) {
  labels = branchLabels;
}

BranchLabels* branchLabels() {
  return labels;
}

std::uint32_t parseOperand(const char* text) {
  while (isSpace(*text)) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  // Unsigned arithmetic wraps modulo 2^32, which keeps the low bits of every value exact.
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10U + static_cast<std::uint32_t>(*text - '0');
  }
  return negative ? 0U - value : value;
}

Instruction::Instruction(int opcode, const char* mnemonic)
    : opcode(opcode), mnemonic(mnemonic), mnemonicField_(padToMnemonicField(mnemonic)) {}

bool Instruction::matchesMnemonic(const char* token) {
  return mnemonic == token;
}

bool Instruction::matchesOpcode(int byte) {
  return byte == opcode;
}

void Instruction::printU8(std::istream& in) {
  printU8Field(std::cout, readU8(in));
}

void Instruction::printS8(std::istream& in) {
  printS8Field(std::cout, static_cast<std::int8_t>(readU8(in)));
}

void Instruction::printU16(std::istream& in) {
  printU16Field(std::cout, readU16(in));
}

void Instruction::printS16(std::istream& in) {
  printS16Field(std::cout, static_cast<std::int16_t>(readU16(in)));
}

void Instruction::printVarIndex(std::istream& in) {
  if (isWide()) {
    printU16(in);
    setWide(false);
  } else {
    printU8(in);
  }
}

void Instruction::printBranchOffset(std::istream& in) {
  const auto offset = static_cast<std::int16_t>(readU16(in));
  if (labels != nullptr && !in.fail()) {
    const std::int64_t target = static_cast<std::int64_t>(labels->opcodeOffset) + offset;
    if (labels->labelTarget(target)) {
      printLabelField(std::cout, static_cast<std::uint64_t>(target));
      return;
    }
  }
  printS16Field(std::cout, offset);
}

void Instruction::emitOpcode(std::ostream& out) {
  writeByte(out, static_cast<std::uint32_t>(opcode));
}

void Instruction::emitS8(std::ostream& out, const char* text) {
  const std::uint32_t value = parseOperand(text);
  writeByte(out, value);
  noteIfClipped(text, INT8_MIN, INT8_MAX, static_cast<std::int8_t>(value));
}

void Instruction::emitU8(std::ostream& out, const char* text) {
  const std::uint32_t value = parseOperand(text);
  writeByte(out, value);
  noteIfClipped(text, 0, UINT8_MAX, static_cast<std::uint8_t>(value));
}

void Instruction::emitS16(std::ostream& out, const char* text) {
  const std::uint32_t value = parseOperand(text);
  writeU16(out, value);
  noteIfClipped(text, INT16_MIN, INT16_MAX, static_cast<std::int16_t>(value));
}

void Instruction::emitU16(std::ostream& out, const char* text) {
  const std::uint32_t value = parseOperand(text);
  writeU16(out, value);
  noteIfClipped(text, 0, UINT16_MAX, static_cast<std::uint16_t>(value));
}

void Instruction::emitVarIndex(std::ostream& out, const char* text) {
  if (isWide()) {
    emitU16(out, text);
    setWide(false);
  } else {
    emitU8(out, text);
  }
}

void Instruction::printTokens(std::ostream& os, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    os << argv[i] << ' ';
  }
}

std::ostream& Instruction::printMnemonic(std::ostream& os) const {
  return printText(os, mnemonicField_);
}

void Instruction::reportBadArglist() const {
  printMnemonic(std::cerr) << ": Bad arglist";
  endLine(std::cerr);
}

bool Instruction::checkArgCount(int argc, int expected) const {
  if (argc != expected) {
    reportBadArglist();
    return false;
  }
  return true;
}

} // namespace ijvm
