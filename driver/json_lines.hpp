#pragma once

#include "driver/driver_only.hpp"
#include "driver/line_text.hpp"
#include "instructions/decode_record.hpp"

#include <iosfwd>

namespace ijvm {

/// Writes one listing line's decode record, with the bytes that `line` took, as a JSON object on
/// one line of its own. A run of equal WIDEs is written as it is held, one repeat at a time.
void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled);

} // namespace ijvm
