#pragma once

#include "cli/exhausted_memory.hpp"
#include "instructions/instruction.hpp"

#include <cerrno>
#include <string>

namespace ijvm {

enum class DisassemblyStatus {
  Complete,           ///< every byte was decoded
  InputUnreadable,    ///< the input could not be opened or read; `systemError` says why
  InputCutShort,      ///< the input ended inside the operands of `cutShort`, whose line was written
  InputEndsAfterWide, ///< the input ended with the prefix `cutShort`, before what it prefixes
  InputIsOutput,      ///< standard output is the input file; nothing was read or written
  OutputFailed,       ///< standard output could not be written; `systemError` says why
  ProgramMalformed,   ///< the input is a malformed program file, `detail` says where and why
};

/// How a run over an input ended.
struct DisassemblyOutcome {
  DisassemblyStatus status = DisassemblyStatus::Complete;
  int systemError = 0;
  const Instruction* cutShort = nullptr;
  bool looksLikeClassFile = false; ///< the input starts with a Java class file's magic number
  /// For ProgramMalformed, the fault: "offset N: what"; for a program's code cut short, the name
  /// of the method it belongs to; otherwise empty.
  std::string detail = {};
};

/// A failure to write standard output, for the reason errno gives (EIO when it gives none).
inline DisassemblyOutcome outputFailure() {
  return {DisassemblyStatus::OutputFailed, errno != 0 ? errno : EIO, nullptr};
}

/// A failure to read the input, for the reason `error` gives (EIO when it is 0).
inline DisassemblyOutcome inputFailure(int error) {
  return {DisassemblyStatus::InputUnreadable, error != 0 ? error : EIO, nullptr};
}

/// Runs `body`, turning memory running out into a failure to read with ENOMEM.
template <typename Body> DisassemblyOutcome failingOnExhaustedMemory(Body body) {
  return unlessMemoryRunsOut(body, [] { return inputFailure(ENOMEM); });
}

} // namespace ijvm
