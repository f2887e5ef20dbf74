#pragma once

#include <string>
#include <vector>

namespace ijvm {

/// The tokens of one source line: the text before any "//" comment, split at spaces and tabs.
/// A carriage return at the end of the line (CRLF line ends) is not part of the last token.
std::vector<std::string> tokenizeLine(const std::string& line);

/// True for an optional sign followed by one or more decimal digits, and nothing else.
bool isDecimalInteger(const std::string& token);

} // namespace ijvm
