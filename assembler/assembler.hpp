#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ijvm {

struct Assembly {
  std::string bytes;               ///< the program; empty whenever there is an error
  std::vector<std::string> errors; ///< one line each, "SOURCE:LINE: message", in source order
  int readError = 0;               ///< errno when the source could not be read to its end
};

/// Assembles source text: one token line per line, looked up over the instruction table in
/// table order and encoded by the matching entry. Tokens after an accepted WIDE are encoded as
/// the next token line. Operands of instructions must be decimal integers. Every line that is
/// not accepted gives errors named after `sourceName`; the wide flag is cleared first.
Assembly assemble(std::istream& source, const std::string& sourceName);

} // namespace ijvm
