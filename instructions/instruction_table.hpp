#pragma once

#include "instructions/catalogue.hpp"
#include "instructions/instruction.hpp"

namespace ijvm {

/// Entries in the table: the catalogue's instructions, the catch-all, and the null terminator.
inline constexpr int kInstructionTableSize = Catalogue::kCount + 2;

/// Fills the table with one object of each instruction in catalogue order, then the catch-all,
/// then null. Runs once, before `main`; the objects live until the process ends.
void buildInstructionTable();

/// The table of `kInstructionTableSize` entries, null-terminated.
Instruction** instructionTable();

/// The number of entries before the first null one: 21 for the full table.
int instructionCount();

/// The first entry, in table order, whose `matchesMnemonic` accepts `token` (the catch-all
/// accepts any); null only for a table without its catch-all.
Instruction* findByMnemonic(const char* token);

} // namespace ijvm
