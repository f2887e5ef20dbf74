#pragma once

#include "driver/driver_only.hpp"

#include "decode/outcome.hpp"
#include "io/input_buffer.hpp"

namespace ijvm {

/// Lists `input` as JSON Lines, one object per listing line in place of its text: its offset,
/// length and bytes, mnemonic, WIDE prefixes, operands as stored, branch target and label. Surveys
/// `input` for the labels first, and rewinds it, as `disassemble` does for labels.
DisassemblyOutcome listJson(InputBuffer& input);

} // namespace ijvm
