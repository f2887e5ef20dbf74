/*
 * Decode and encode bodies for the instruction groups that the catalogue header only declares:
 * no-operand instructions, BIPUSH, IINC and WIDE. Each decode reads its operands from the input
 * and writes one listing line to standard output, and each encode checks the token count before
 * writing the opcode and operands.
 */
#include "instructions/catalogue.hpp"

#include "listing/fields.hpp"

#include <iostream>

namespace ijvm {

[[gnu::flatten]] void NoOperandInstruction::decode(std::istream&) {
  printMnemonic(std::cout);
  endLine(std::cout);
}

void NoOperandInstruction::encode(std::ostream& out, int argc, char**) {
  if (!checkArgCount(argc, 1)) {
    return;
  }
  emitOpcode(out);
}

[[gnu::flatten]] void Bipush::decode(std::istream& in) {
  // The operand is read as a signed byte, so a stored 0xFF is listed as -1.
  const auto value = static_cast<std::int8_t>(readByte(in));
  printMnemonic(std::cout);
  // Operands are recorded only when the stream carries a decode context, with the raw byte and a
  // width of 1.
  if (recordsOperands(in)) [[unlikely]] {
    recordOperand(*decodeContext(in), OperandKind::S8, value, static_cast<std::uint8_t>(value), 1);
  }
  printS8Field(std::cout, value);
  endLine(std::cout);
}

void Bipush::encode(std::ostream& out, int argc, char** argv) {
  if (!checkArgCount(argc, 2)) {
    printTokens(std::cerr, argc, argv);
    endLine(std::cerr);
    return;
  }
  emitOpcode(out);
  emitS8(out, argv[1]);
}

[[gnu::flatten]] void Iinc::decode(std::istream& in) {
  printMnemonic(std::cout);
  printU8(in);
  printS8(in);
  endLine(std::cout);
}

void Iinc::encode(std::ostream& out, int argc, char** argv) {
  if (!checkArgCount(argc, 3)) {
    return;
  }
  emitOpcode(out);
  emitU8(out, argv[1]);
  emitS8(out, argv[2]);
}

void Wide::decode(std::istream&) {
  // The wide flag is set before anything is printed, and no line end follows, so the widened
  // instruction finishes this line.
  setWide(true);
  printMnemonic(std::cout);
}

void Wide::encode(std::ostream& out, int argc, char**) {
  if (argc < 2) {
    reportBadArglist();
    return;
  }
  emitOpcode(out);
  // The flag is set only after the opcode is written, so the instruction encoded next reads it.
  setWide(true);
}

} // namespace ijvm
