/*
 * Builds, before main, a null-terminated table holding one heap object per catalogue instruction
 * and then the catch-all, and answers lookups over it. Counting stops at the first null entry, and
 * a mnemonic search returns the first entry, in table order, that accepts the token.
 */
#include "instructions/instruction_table.hpp"

#include "instructions/catalogue.hpp"
#include "instructions/catchall.hpp"

// Included for its side effect: the standard streams are initialised before the table below.
#include <iostream>

namespace ijvm {

namespace {

Instruction* table[kInstructionTableSize] = {};

// Runs during dynamic initialisation, after the table's zero-initialisation.
[[maybe_unused]] const bool tableBuilt = (buildInstructionTable(), true);

template <typename... Kinds> void fillTable(InstructionKinds<Kinds...>) {
  int entry = 0;
  ((table[entry++] = new Kinds), ...);
  // Placed after every catalogue entry, so findByMnemonic tries the specific instructions first.
  table[entry++] = new Catchall;
  // With kCount catalogue entries, entry is now kCount + 1, the last slot.
  table[entry] = nullptr;
}

} // namespace

void buildInstructionTable() {
  fillTable(Catalogue{});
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
