#include "assembler/token_line.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

enum CharacterKind : unsigned char { kOrdinary, kSeparator, kSlash, kEnd };

constexpr auto kCharacterKinds = [] {
  std::array<CharacterKind, 256> kinds{};
  kinds[' '] = kSeparator;
  kinds['\t'] = kSeparator;
  kinds['/'] = kSlash;
  kinds['\0'] = kEnd;
  return kinds;
}();

CharacterKind kindOf(char c) {
  return kCharacterKinds[static_cast<unsigned char>(c)];
}

// Skips spaces and tabs. Listings pad their fields with long runs of spaces, which are passed
// eight at a time while eight bytes remain before `end`.
char* skipSeparators(char* at, const char* end) {
  constexpr std::uint64_t kEightSpaces = 0x2020202020202020U;
  for (;;) {
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t other = word ^ kEightSpaces;
      if (other != 0) {
        // On to the first byte, in memory order, that is not a space.
        at += (std::endian::native == std::endian::little ? std::countr_zero(other)
                                                          : std::countl_zero(other)) /
              8;
        break;
      }
      at += 8;
    }
    if (kindOf(*at) != kSeparator) {
      return at;
    }
    ++at;
  }
}

} // namespace

void splitTokens(char* line, std::size_t length, std::vector<char*>& tokens,
                 std::vector<std::size_t>& lengths) {
  // A final carriage return can go first: it would be part of a comment anyway. The NUL that
  // ends the line then stops every scan below without a bounds check.
  if (length > 0 && line[length - 1] == '\r') {
    --length;
  }
  line[length] = '\0';
  const char* const end = line + length;
  char* at = line;
  for (;;) {
    at = skipSeparators(at, end);
    if (*at == '\0' || (at[0] == '/' && at[1] == '/')) {
      return;
    }
    char* const start = at;
    for (;;) {
      while (kindOf(*at) == kOrdinary) {
        ++at;
      }
      if (*at != '/' || at[1] == '/') {
        break;
      }
      ++at; // a lone slash belongs to the token
    }
    tokens.push_back(start);
    lengths.push_back(static_cast<std::size_t>(at - start));
    // The end of the line, or a comment right after the token, ends the tokens.
    const bool last = *at != ' ' && *at != '\t';
    *at = '\0';
    if (last) {
      return;
    }
    ++at;
  }
}

std::vector<std::string> tokenizeLine(const std::string& line) {
  std::string text = line;
  std::vector<char*> pointers;
  std::vector<std::size_t> lengths;
  splitTokens(text.data(), text.size(), pointers, lengths);
  return {pointers.begin(), pointers.end()};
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
