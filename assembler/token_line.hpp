#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ijvm {

/// Splits a source line in place: the text before any comment ("//", ";" or "#", but not
/// inside a quoted character operand such as ';' or ' '), without a carriage return at
/// the end of the line (CRLF line ends), is split at spaces and tabs; every token is ended with
/// a NUL in `line` and a pointer to it appended to `tokens`, its length to `lengths`. The line
/// holds no NUL of its own, and `line[length]` must be writable.
void splitTokens(char* line, std::size_t length, std::vector<char*>& tokens,
                 std::vector<std::size_t>& lengths);

/// The tokens of one source line, as `splitTokens` finds them.
std::vector<std::string> tokenizeLine(const std::string& line);

/// True for an optional sign followed by one or more decimal digits, and nothing else.
bool isDecimalInteger(const std::string& token);
bool isDecimalInteger(const char* token);

/// The decimal text of a numeric operand: a decimal integer as it is, an optionally signed
/// hexadecimal one ("0x1f", "-0X10"), or a character in single quotes ('A', '\n', '\t', '\r',
/// '\0', '\'', '\"', '\\') as its byte; nullopt for any other token.
std::optional<std::string> numberAsDecimal(const char* token);

/// True for a letter or '_' followed by letters, digits and '_': a name a label can have.
bool isLabelName(const char* token, std::size_t length);

} // namespace ijvm
