#pragma once

#include "instructions/instruction.hpp"

#include <iosfwd>

namespace ijvm {

enum class DisassemblyStatus {
  Complete,        ///< every byte was listed
  InputUnreadable, ///< the input could not be opened or read; `systemError` says why
  InputCutShort,   ///< the input ended inside the operands of `cutShort`, whose line was written
  OutputFailed,    ///< standard output could not be written; `systemError` says why
};

struct DisassemblyOutcome {
  DisassemblyStatus status = DisassemblyStatus::Complete;
  int systemError = 0;
  const Instruction* cutShort = nullptr;
};

/// Lists every instruction of `in` on standard output, one line each, dispatching every opcode
/// byte over the instruction table in table order. Clears the wide flag first. Stops at the end
/// of the input, at a read error, or as soon as standard output fails.
DisassemblyOutcome disassemble(std::istream& in);

/// Opens the file at `path` as raw bytes (never creating it) and disassembles it.
DisassemblyOutcome disassembleFile(const char* path);

} // namespace ijvm
