#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ijvm {

/// Splits a source line in place: the text before any "//" comment, without a carriage return at
/// the end of the line (CRLF line ends), is split at spaces and tabs; every token is ended with
/// a NUL in `line` and a pointer to it appended to `tokens`.
void splitTokens(char* line, std::size_t length, std::vector<char*>& tokens);

/// The tokens of one source line, as `splitTokens` finds them.
std::vector<std::string> tokenizeLine(const std::string& line);

/// True for an optional sign followed by one or more decimal digits, and nothing else.
bool isDecimalInteger(const std::string& token);
bool isDecimalInteger(const char* token);

/// True for a letter or '_' followed by letters, digits and '_': a name a label can have.
bool isLabelName(const char* token, std::size_t length);

} // namespace ijvm
