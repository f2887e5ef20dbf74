#include "assembler/token_line.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace ijvm {

namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

namespace {

enum CharacterKind : unsigned char { kOrdinary, kSeparator, kSlash, kComment, kQuote, kEnd };

constexpr auto kCharacterKinds = [] {
  std::array<CharacterKind, 256> kinds{};
  kinds[' '] = kSeparator;
  kinds['\t'] = kSeparator;
  kinds['/'] = kSlash;
  kinds[';'] = kComment;
  kinds['#'] = kComment;
  kinds['\''] = kQuote;
  kinds['\0'] = kEnd;
  return kinds;
}();

CharacterKind kindOf(char c) {
  return kCharacterKinds[static_cast<unsigned char>(c)];
}

// Eight bytes from `at`, the first in the lowest bits.
std::uint64_t loadWord(const char* at) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, sizeof word);
  } else {
    for (std::size_t i = 0; i < sizeof word; ++i) {
      word |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    }
  }
  return word;
}

constexpr std::uint64_t kEachByte = 0x0101010101010101U;
constexpr std::uint64_t kHighBits = 0x8080808080808080U;

// The index of the first byte of a word that a mask (high bit per byte) marks.
std::size_t firstMarked(std::uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// Skips spaces and tabs. Listings pad their fields with long runs of spaces, which are passed
// eight at a time; the line's NUL ends a run, so reading on past it changes nothing.
char* skipSeparators(char* at) {
  for (;;) {
    const std::uint64_t other = loadWord(at) ^ (kEachByte * ' ');
    if (other == 0) {
      at += 8;
      continue;
    }
    at += firstMarked(other);
    if (kindOf(*at) != kSeparator) {
      return at;
    }
    ++at;
  }
}

// Passes the bytes that are plain token text. Eight at a time, it stops at the first byte below
// '0' or equal to ';', which every other kind of byte is (the line's NUL too); such a byte that
// is plain after all ('-', '+', ...) is passed on its own.
char* skipOrdinary(char* at) {
  for (;;) {
    const std::uint64_t word = loadWord(at);
    const std::uint64_t below = (word - kEachByte * '0') & ~word & kHighBits;
    const std::uint64_t semicolon = word ^ (kEachByte * ';');
    // Each finds its first byte exactly; what it marks after that may be wrong.
    const std::uint64_t marked = below | ((semicolon - kEachByte) & ~semicolon & kHighBits);
    if (marked == 0) {
      at += 8;
      continue;
    }
    at += firstMarked(marked);
    if (kindOf(*at) != kOrdinary) {
      return at;
    }
    ++at;
  }
}

bool startsComment(const char* at) {
  return kindOf(*at) == kComment || (at[0] == '/' && at[1] == '/');
}

// Passes a character operand from its opening quote to just past its closing one, escapes
// included, so that a quoted space, quote or comment character stays in the token; an
// unclosed one runs to the end of the line.
char* skipQuoted(char* at) {
  for (++at; *at != '\0' && *at != '\''; ++at) {
    if (*at == '\\' && at[1] != '\0') {
      ++at;
    }
  }
  return *at == '\'' ? at + 1 : at;
}

} // namespace

namespace {

// Appends a token, making room when the arrays are full.
void addToken(TokenList& tokens, char* start, std::size_t length) {
  if (tokens.count == tokens.starts.size()) [[unlikely]] {
    const std::size_t room = std::max<std::size_t>(16, tokens.count * 2);
    tokens.starts.resize(room);
    tokens.lengths.resize(room);
  }
  tokens.starts[tokens.count] = start;
  tokens.lengths[tokens.count] = length;
  ++tokens.count;
}

} // namespace

bool splitTokens(char* line, std::size_t length, TokenList& tokens) {
  tokens.count = 0;
  // A final carriage return can go first: it would be part of a comment anyway. The NUL that
  // ends the line then stops every scan below without a bounds check; one found before `end`
  // is the line's own.
  if (length > 0 && line[length - 1] == '\r') {
    --length;
  }
  line[length] = '\0';
  char* const end = line + length;
  const auto restHasNoNul = [end](const char* from) {
    return std::memchr(from, '\0', static_cast<std::size_t>(end - from)) == nullptr;
  };
  char* at = line;
  for (;;) {
    at = skipSeparators(at);
    if (*at == '\0') {
      return at == end;
    }
    if (startsComment(at)) {
      return restHasNoNul(at);
    }
    char* const start = at;
    for (;;) {
      at = skipOrdinary(at);
      if (kindOf(*at) == kQuote) {
        at = skipQuoted(at);
      } else if (*at == '/' && at[1] != '/') {
        ++at; // a lone slash belongs to the token
      } else {
        break;
      }
    }
    addToken(tokens, start, static_cast<std::size_t>(at - start));
    // The end of the line, or a comment right after the token, ends the tokens.
    const char after = *at;
    if (after == ' ' || after == '\t') {
      *at++ = '\0';
      continue;
    }
    if (after == '\0') {
      return at == end;
    }
    const bool noNul = restHasNoNul(at);
    *at = '\0';
    return noNul;
  }
}

std::vector<std::string> tokenizeLine(const std::string& line) {
  std::string text = line;
  text.append(kTokenLinePadding + 1, '\0');
  TokenList tokens;
  splitTokens(text.data(), line.size(), tokens);
  return {tokens.starts.begin(), tokens.starts.begin() + static_cast<std::ptrdiff_t>(tokens.count)};
}

bool isDecimalInteger(const char* token) {
  if (*token == '+' || *token == '-') {
    ++token;
  }
  if (!isDigit(*token)) {
    return false;
  }
  while (isDigit(*token)) {
    ++token;
  }
  return *token == '\0';
}

bool isDecimalInteger(const std::string& token) {
  return token.find('\0') == std::string::npos && isDecimalInteger(token.c_str());
}

namespace {

int hexValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
    return (c | 0x20) - 'a' + 10;
  }
  return -1;
}

// The value of a hexadecimal token without its sign, in decimal. A value from 2^40 on is
// written as 2^40 plus its low 32 bits: as far outside every field as the value itself, and
// stored alike.
std::optional<std::string> hexAsDecimal(const char* digits) {
  constexpr std::uint64_t kFarOutside = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  bool far = false;
  const char* at = digits;
  for (; hexValue(*at) >= 0; ++at) {
    value = value * 16U + static_cast<std::uint64_t>(hexValue(*at));
    far = far || value >= kFarOutside;
  }
  if (at == digits || *at != '\0') {
    return std::nullopt;
  }
  return std::to_string(far ? kFarOutside + (value & UINT32_MAX) : value);
}

// The character a quoted operand's escape stands for, or -1 for an escape not known.
int escaped(char c) {
  switch (c) {
  case 'n':
    return '\n';
  case 't':
    return '\t';
  case 'r':
    return '\r';
  case '0':
    return '\0';
  case '\\':
  case '\'':
  case '"':
    return c;
  default:
    return -1;
  }
}

std::optional<std::string> characterAsDecimal(const char* token) {
  int value = static_cast<unsigned char>(token[1]);
  const char* closing = token + 2;
  if (token[1] == '\\') {
    value = escaped(token[2]);
    closing = token + 3;
  } else if (token[1] == '\'' || token[1] == '\0') {
    value = -1;
  }
  if (value < 0 || closing[0] != '\'' || closing[1] != '\0') {
    return std::nullopt;
  }
  return std::to_string(value);
}

} // namespace

std::optional<std::string> numberAsDecimal(const char* token) {
  if (isDecimalInteger(token)) {
    return std::string(token);
  }
  if (token[0] == '\'') {
    return characterAsDecimal(token);
  }
  const bool negative = token[0] == '-';
  const char* at = token + (token[0] == '-' || token[0] == '+' ? 1 : 0);
  if (at[0] != '0' || (at[1] != 'x' && at[1] != 'X')) {
    return std::nullopt;
  }
  std::optional<std::string> magnitude = hexAsDecimal(at + 2);
  if (magnitude.has_value() && negative) {
    magnitude->insert(0, 1, '-');
  }
  return magnitude;
}

bool isLabelName(const char* token, std::size_t length) {
  if (length == 0 || !isLetter(token[0])) {
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!isLetter(token[i]) && !isDigit(token[i])) {
      return false;
    }
  }
  return true;
}

} // namespace ijvm
