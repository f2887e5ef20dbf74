#include "instructions/instruction_table.hpp"

#include "instructions/catalogue.hpp"
#include "instructions/catchall.hpp"

// Included for its side effect: the standard streams are initialised before the table below.
#include <iostream>

namespace ijvm {

namespace {

Instruction* table[kInstructionTableSize] = {};

[[maybe_unused]] const bool tableBuilt = (buildInstructionTable(), true);

} // namespace

void buildInstructionTable() {
  int entry = 0;
  for (Instruction* instruction : std::initializer_list<Instruction*>{
           new Bipush,  new Dup,      new Goto,    new Iadd,  new Iand,          new Ifeq,
           new Iflt,    new IfIcmpeq, new Iinc,    new Iload, new Invokevirtual, new Ior,
           new Ireturn, new Istore,   new Isub,    new LdcW,  new Nop,           new Pop,
           new Swap,    new Wide,     new Catchall}) {
    table[entry++] = instruction;
  }
  table[entry] = nullptr;
}

Instruction** instructionTable() {
  return table;
}

int instructionCount() {
  int count = 0;
  while (count < kInstructionTableSize && table[count] != nullptr) {
    ++count;
  }
  return count;
}

Instruction* findByMnemonic(const char* token) {
  const int count = instructionCount();
  for (int entry = 0; entry < count; ++entry) {
    if (table[entry]->matchesMnemonic(token)) {
      return table[entry];
    }
  }
  return nullptr;
}

} // namespace ijvm
