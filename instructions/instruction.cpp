#include "instructions/instruction.hpp"

#include "listing/fields.hpp"

#include <iostream>

namespace ijvm {

namespace {

bool wideFlag = false;
BranchLabels* labels = nullptr;

std::uint8_t readU8(std::istream& in) {
  return static_cast<std::uint8_t>(readByte(in));
}

std::uint16_t readU16(std::istream& in) {
  const unsigned high = readU8(in);
  const unsigned low = readU8(in);
  return static_cast<std::uint16_t>((high << 8) | low);
}

void writeByte(std::ostream& out, std::uint32_t value) {
  out.put(static_cast<char>(value & 0xFFU));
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

char readByte(std::istream& in) {
  char byte = 0;
  in.get(byte);
  return byte;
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
  writeByte(out, parseOperand(text));
}

void Instruction::emitU8(std::ostream& out, const char* text) {
  writeByte(out, parseOperand(text));
}

void Instruction::emitS16(std::ostream& out, const char* text) {
  writeU16(out, parseOperand(text));
}

void Instruction::emitU16(std::ostream& out, const char* text) {
  writeU16(out, parseOperand(text));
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
  return os.write(mnemonicField_.data(), static_cast<std::streamsize>(mnemonicField_.size()));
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
