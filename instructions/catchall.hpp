#pragma once

#include "instructions/instruction.hpp"

namespace ijvm {

/// The last table entry: claims every byte and every mnemonic, and reports them as unknown.
class Catchall final : public Instruction {
public:
  Catchall();

  /// True for every token.
  bool matchesMnemonic(const char* token) override;
  /// Remembers `byte` in `lastOpcode`; true for every byte.
  bool matchesOpcode(int byte) override;
  /// Reads nothing; writes "Unknown opcode: 0x.." for `lastOpcode` on standard output.
  void decode(std::istream& in) override;
  /// Writes nothing to `out`; writes "Unknown directive: " and the tokens on standard error.
  void encode(std::ostream& out, int argc, char** argv) override;

  int lastOpcode = 0;
};

} // namespace ijvm
