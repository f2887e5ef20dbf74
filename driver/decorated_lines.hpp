#pragma once

#include "driver/driver_only.hpp"

#include "decode/outcome.hpp"
#include "driver/disassembler.hpp"
#include "io/input_buffer.hpp"

namespace ijvm {

/// Lists `input` with its bytes, with the jump column, as JSON or as its control-flow graph, as
/// `options` asks, surveying it first for all but the bytes alone. Each line is written only
/// once its decode record is complete.
DisassemblyOutcome listDecorated(InputBuffer& input, const ListingOptions& options);

} // namespace ijvm
