#pragma once

#include "driver/driver_only.hpp"

#include "decode/outcome.hpp"
#include "io/input_buffer.hpp"

namespace ijvm {

class MethodNames;

/// Lists `input` as JSON Lines, one object per listing line in place of its text: its offset,
/// length and bytes, mnemonic, WIDE prefixes, operands as stored, branch target and label, and,
/// for the code of a program's `method`, the method's name, its labels by their names. Surveys
/// `input` for the labels first, and rewinds it, as `disassemble` does for labels.
DisassemblyOutcome listJson(InputBuffer& input, const MethodNames* method = nullptr);

} // namespace ijvm
