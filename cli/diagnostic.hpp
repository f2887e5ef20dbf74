#pragma once

#include <string_view>

namespace ijvm {

/// Writes `text` (whole lines) on standard error in a single write(2) where the system allows,
/// so that the messages of programs sharing the stream never mix within a line. Failures to
/// write are ignored: there is nowhere left to report them.
void writeDiagnostic(std::string_view text);

} // namespace ijvm
