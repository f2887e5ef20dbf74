#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ijvm {

/// The tokens of one line: where each starts in the line, and its length. The arrays keep
/// their room from line to line; only the first `count` entries are the line's.
struct TokenList {
  std::vector<char*> starts;
  std::vector<std::size_t> lengths;
  std::size_t count = 0;
};

/// Bytes after a line's end (past `line[length]`) that `splitTokens` may read, though it never
/// looks at what they hold: it reads a word at a time.
inline constexpr std::size_t kTokenLinePadding = 8;

/// Splits a source line in place: the text before any comment ("//", ";" or "#", but not
/// inside a quoted character operand such as ';' or ' '), without a carriage return at
/// the end of the line (CRLF line ends), is split at spaces and tabs; every token is ended with
/// a NUL in `line` and listed in `tokens`. `line[length]` must be writable, and the
/// `kTokenLinePadding` bytes after it readable and set. False, with the
/// tokens not to be used, when the line holds a NUL byte of its own.
bool splitTokens(char* line, std::size_t length, TokenList& tokens);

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
