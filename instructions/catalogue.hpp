#pragma once

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <iostream>

namespace ijvm {

// Instructions are grouped by operand layout: each group decodes and encodes its operands once,
// and each named instruction only fixes its opcode and mnemonic.

/// An opcode with no operands.
class NoOperandInstruction : public Instruction {
public:
  using Instruction::Instruction;
  void decode(std::istream& in) override;
  void encode(std::ostream& out, int argc, char** argv) override;
};

/// An opcode and one operand, listed by `Print` and encoded by `Emit`.
template <void (Instruction::*Print)(std::istream&),
          void (Instruction::*Emit)(std::ostream&, const char*)>
class OneOperandInstruction : public Instruction {
public:
  using Instruction::Instruction;

  bool isBranch() const override { return Print == &Instruction::printBranchOffset; }
  [[gnu::flatten]] void decode(std::istream& in) override {
    printMnemonic(std::cout);
    (this->*Print)(in);
    endLine(std::cout);
  }

  void encode(std::ostream& out, int argc, char** argv) override {
    if (!checkArgCount(argc, 2)) {
      return;
    }
    emitOpcode(out);
    (this->*Emit)(out, argv[1]);
  }
};

/// A branch: a signed two-byte offset from its own opcode byte, shown as stored or as the
/// target's label.
using BranchInstruction =
    OneOperandInstruction<&Instruction::printBranchOffset, &Instruction::emitS16>;
/// An unsigned two-byte constant pool index.
using ConstantIndexInstruction =
    OneOperandInstruction<&Instruction::printU16, &Instruction::emitU16>;
/// A local variable index: one byte, or two after WIDE.
using LocalVariableInstruction =
    OneOperandInstruction<&Instruction::printVarIndex, &Instruction::emitVarIndex>;

/// A signed byte pushed as a constant.
class Bipush final : public Instruction {
public:
  Bipush() : Instruction(0x10, "BIPUSH") {}
  void decode(std::istream& in) override;
  /// A wrong operand count is reported and then the whole token line is repeated.
  void encode(std::ostream& out, int argc, char** argv) override;
};

/// An unsigned one-byte variable index and a signed one-byte increment; never widened.
class Iinc final : public Instruction {
public:
  Iinc() : Instruction(0x84, "IINC") {}
  void decode(std::istream& in) override;
  void encode(std::ostream& out, int argc, char** argv) override;
};

/// The prefix that widens the next variable index. Its listing field has no newline: the next
/// instruction continues the line. Encoding needs at least one token after WIDE and leaves
/// those tokens to the caller.
class Wide final : public Instruction {
public:
  Wide() : Instruction(0xC4, "WIDE") {}
  bool endsLine() const override { return false; }
  void decode(std::istream& in) override;
  void encode(std::ostream& out, int argc, char** argv) override;
};

class Dup final : public NoOperandInstruction {
public:
  Dup() : NoOperandInstruction(0x59, "DUP") {}
};

class Goto final : public BranchInstruction {
public:
  Goto() : BranchInstruction(0xA7, "GOTO") {}
};

class Iadd final : public NoOperandInstruction {
public:
  Iadd() : NoOperandInstruction(0x60, "IADD") {}
};

class Iand final : public NoOperandInstruction {
public:
  Iand() : NoOperandInstruction(0x7E, "IAND") {}
};

class Ifeq final : public BranchInstruction {
public:
  Ifeq() : BranchInstruction(0x99, "IFEQ") {}
};

class Iflt final : public BranchInstruction {
public:
  Iflt() : BranchInstruction(0x9B, "IFLT") {}
};

class IfIcmpeq final : public BranchInstruction {
public:
  IfIcmpeq() : BranchInstruction(0x9F, "IF_ICMPEQ") {}
};

class Iload final : public LocalVariableInstruction {
public:
  Iload() : LocalVariableInstruction(0x15, "ILOAD") {}
};

class Invokevirtual final : public ConstantIndexInstruction {
public:
  Invokevirtual() : ConstantIndexInstruction(0xB6, "INVOKEVIRTUAL") {}
};

class Ior final : public NoOperandInstruction {
public:
  Ior() : NoOperandInstruction(0x80, "IOR") {}
};

class Ireturn final : public NoOperandInstruction {
public:
  Ireturn() : NoOperandInstruction(0xAC, "IRETURN") {}
};

class Istore final : public LocalVariableInstruction {
public:
  Istore() : LocalVariableInstruction(0x36, "ISTORE") {}
};

class Isub final : public NoOperandInstruction {
public:
  Isub() : NoOperandInstruction(0x64, "ISUB") {}
};

class LdcW final : public ConstantIndexInstruction {
public:
  LdcW() : ConstantIndexInstruction(0x13, "LDC_W") {}
};

class Nop final : public NoOperandInstruction {
public:
  Nop() : NoOperandInstruction(0x00, "NOP") {}
};

class Pop final : public NoOperandInstruction {
public:
  Pop() : NoOperandInstruction(0x57, "POP") {}
};

class Swap final : public NoOperandInstruction {
public:
  Swap() : NoOperandInstruction(0x5F, "SWAP") {}
};

} // namespace ijvm
