#pragma once

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <array>
#include <iostream>

namespace ijvm {

// Instructions are grouped by operand layout: each group decodes and encodes its operands once,
// and each named instruction only fixes its opcode and mnemonic.

/// An opcode with no operands.
class NoOperandInstruction : public Instruction {
public:
  using Instruction::Instruction;
  std::string operandsTaken() const override { return "no operand"; }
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
  bool takesWide() const override { return Emit == &Instruction::emitVarIndex; }
  std::string operandsTaken() const override { return operandOf(Emit); }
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
  static constexpr int kOpcode = 0x10;
  Bipush() : Instruction(kOpcode, "BIPUSH") {}
  const char* stackEffect() const override { return "... -> ..., value"; }
  std::string operandsTaken() const override { return operandOf(&Instruction::emitS8); }
  void decode(std::istream& in) override;
  /// A wrong operand count is reported and then the whole token line is repeated.
  void encode(std::ostream& out, int argc, char** argv) override;
};

/// An unsigned one-byte variable index and a signed one-byte increment; never widened.
class Iinc final : public Instruction {
public:
  static constexpr int kOpcode = 0x84;
  Iinc() : Instruction(kOpcode, "IINC") {}
  const char* stackEffect() const override { return "no change"; }
  std::string operandsTaken() const override {
    return operandOf(&Instruction::emitU8) + " and " + operandOf(&Instruction::emitS8);
  }
  void decode(std::istream& in) override;
  void encode(std::ostream& out, int argc, char** argv) override;
};

/// The prefix that widens the next variable index. Its listing field has no newline: the next
/// instruction continues the line. Encoding needs at least one token after WIDE and leaves
/// those tokens to the caller.
class Wide final : public Instruction {
public:
  static constexpr int kOpcode = 0xC4;
  Wide() : Instruction(kOpcode, "WIDE") {}
  const char* stackEffect() const override { return "no change"; }
  bool endsLine() const override { return false; }
  std::string operandsTaken() const override {
    return "the instruction it widens, on the same line: 'WIDE ILOAD 300'";
  }
  void decode(std::istream& in) override;
  void encode(std::ostream& out, int argc, char** argv) override;
};

class Dup final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x59;
  Dup() : NoOperandInstruction(kOpcode, "DUP") {}
  const char* stackEffect() const override { return "..., value -> ..., value, value"; }
};

class Goto final : public BranchInstruction {
public:
  static constexpr int kOpcode = 0xA7;
  Goto() : BranchInstruction(kOpcode, "GOTO") {}
  const char* stackEffect() const override { return "no change"; }
  bool fallsThrough() const override { return false; }
};

class Iadd final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x60;
  Iadd() : NoOperandInstruction(kOpcode, "IADD") {}
  const char* stackEffect() const override { return "..., value1, value2 -> ..., result"; }
};

class Iand final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x7E;
  Iand() : NoOperandInstruction(kOpcode, "IAND") {}
  const char* stackEffect() const override { return "..., value1, value2 -> ..., result"; }
};

class Ifeq final : public BranchInstruction {
public:
  static constexpr int kOpcode = 0x99;
  Ifeq() : BranchInstruction(kOpcode, "IFEQ") {}
  const char* stackEffect() const override { return "..., value -> ..."; }
};

class Iflt final : public BranchInstruction {
public:
  static constexpr int kOpcode = 0x9B;
  Iflt() : BranchInstruction(kOpcode, "IFLT") {}
  const char* stackEffect() const override { return "..., value -> ..."; }
};

class IfIcmpeq final : public BranchInstruction {
public:
  static constexpr int kOpcode = 0x9F;
  IfIcmpeq() : BranchInstruction(kOpcode, "IF_ICMPEQ") {}
  const char* stackEffect() const override { return "..., value1, value2 -> ..."; }
};

class Iload final : public LocalVariableInstruction {
public:
  static constexpr int kOpcode = 0x15;
  Iload() : LocalVariableInstruction(kOpcode, "ILOAD") {}
  const char* stackEffect() const override { return "... -> ..., value"; }
};

class Invokevirtual final : public ConstantIndexInstruction {
public:
  static constexpr int kOpcode = 0xB6;
  Invokevirtual() : ConstantIndexInstruction(kOpcode, "INVOKEVIRTUAL") {}
  const char* stackEffect() const override {
    return "..., objectref, args -> ..., result (per the method)";
  }
};

class Ior final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x80;
  Ior() : NoOperandInstruction(kOpcode, "IOR") {}
  const char* stackEffect() const override { return "..., value1, value2 -> ..., result"; }
};

class Ireturn final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0xAC;
  Ireturn() : NoOperandInstruction(kOpcode, "IRETURN") {}
  const char* stackEffect() const override { return "..., value -> (the method returns value)"; }
  bool fallsThrough() const override { return false; }
};

class Istore final : public LocalVariableInstruction {
public:
  static constexpr int kOpcode = 0x36;
  Istore() : LocalVariableInstruction(kOpcode, "ISTORE") {}
  const char* stackEffect() const override { return "..., value -> ..."; }
};

class Isub final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x64;
  Isub() : NoOperandInstruction(kOpcode, "ISUB") {}
  const char* stackEffect() const override { return "..., value1, value2 -> ..., result"; }
};

class LdcW final : public ConstantIndexInstruction {
public:
  static constexpr int kOpcode = 0x13;
  LdcW() : ConstantIndexInstruction(kOpcode, "LDC_W") {}
  const char* stackEffect() const override { return "... -> ..., value"; }
};

class Nop final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x00;
  Nop() : NoOperandInstruction(kOpcode, "NOP") {}
  const char* stackEffect() const override { return "no change"; }
};

class Pop final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x57;
  Pop() : NoOperandInstruction(kOpcode, "POP") {}
  const char* stackEffect() const override { return "..., value -> ..."; }
};

class Swap final : public NoOperandInstruction {
public:
  static constexpr int kOpcode = 0x5F;
  Swap() : NoOperandInstruction(kOpcode, "SWAP") {}
  const char* stackEffect() const override { return "..., value2, value1 -> ..., value1, value2"; }
};

/// A list of instruction classes.
template <typename... Kinds> struct InstructionKinds {
  static constexpr int kCount = sizeof...(Kinds);
  static constexpr std::array<int, sizeof...(Kinds)> kOpcodes{Kinds::kOpcode...};
};

/// The catalogue, in table order: the one list of the instruction set.
using Catalogue =
    InstructionKinds<Bipush, Dup, Goto, Iadd, Iand, Ifeq, Iflt, IfIcmpeq, Iinc, Iload,
                     Invokevirtual, Ior, Ireturn, Istore, Isub, LdcW, Nop, Pop, Swap, Wide>;

/// True when no two of `Kinds` share an opcode, and every opcode is a byte.
template <typename Kinds> constexpr bool opcodesAreDistinctBytes() {
  for (int i = 0; i < Kinds::kCount; ++i) {
    if (Kinds::kOpcodes[i] < 0 || Kinds::kOpcodes[i] > 0xFF) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (Kinds::kOpcodes[i] == Kinds::kOpcodes[j]) {
        return false;
      }
    }
  }
  return true;
}
static_assert(opcodesAreDistinctBytes<Catalogue>(), "two instructions share an opcode");

} // namespace ijvm
