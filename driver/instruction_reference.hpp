#pragma once

#include "driver/driver_only.hpp"
#include <string>

namespace ijvm {

/// The instruction reference, one line per instruction of the table in table order after a
/// header line: opcode in hexadecimal and decimal, mnemonic, each operand's kind and range as
/// decoding finds them (and what WIDE makes of them), then the stack effect.
std::string instructionReference();

} // namespace ijvm
