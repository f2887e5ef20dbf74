#pragma once

#include "driver/driver_only.hpp"
#include "driver/line_text.hpp"
#include "instructions/decode_record.hpp"

#include <iosfwd>
#include <string_view>

namespace ijvm {

/// Writes one listing line's decode record, with the bytes that `line` took, as a JSON object on
/// one line of its own. A run of equal WIDEs is written as it is held, one repeat at a time.
void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled);
/// As above, for a line of one instruction, which took `bytes`.
void writeJsonLine(std::ostream& out, const DecodeRecord& record, std::string_view bytes,
                   bool labelled);

} // namespace ijvm
