// Arbitrary bytes through messageText: what it shows is valid UTF-8 with no control byte, no
// character that the table calls invisible and no more than kMaxShownMarks marks in a row, and
// undoing its escapes gives the bytes back. Cut to a limit, it is a start of the whole that fits
// and undoes to a start of the bytes, so no escape or character was split.
#include "cli/message_text.hpp"
#include "cli/unicode_table.hpp"
#include "fuzz/fuzz_check.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The well-formed UTF-8 sequence at `text[at]` as a code point, `at` moved past it; nothing
// when the bytes there are not one.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  if (length == 0 || text.size() - at < length) {
    return std::nullopt;
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) {
      return std::nullopt;
    }
    code = (code << 6) | (byte & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  at += length;
  return code;
}

// Whether `shown` is valid UTF-8 that a terminal shows as it reads.
bool showsAsItReads(std::string_view shown) {
  std::size_t marks = 0;
  for (std::size_t at = 0; at < shown.size();) {
    const std::optional<char32_t> code = nextCodePoint(shown, at);
    if (!code || *code < 0x20 || *code == 0x7F || ijvm::inRanges(ijvm::invisibleRanges(), *code)) {
      return false;
    }
    marks = ijvm::inRanges(ijvm::combiningMarkRanges(), *code) ? marks + 1 : 0;
    if (marks > ijvm::kMaxShownMarks) {
      return false;
    }
  }
  return true;
}

// The byte that `digits` stand for, three in octal or two in hexadecimal, when it is one that
// messageText writes in that form: a control byte without a name, or a byte past ASCII.
std::optional<char> escapedByte(std::string_view digits, int base) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  if (digits.size() != (base == 8 ? 3U : 2U)) {
    return std::nullopt;
  }
  int value = 0;
  for (const char digit : digits) {
    const std::size_t next = kDigits.substr(0, static_cast<std::size_t>(base)).find(digit);
    if (next == std::string_view::npos) {
      return std::nullopt;
    }
    value = value * base + static_cast<int>(next);
  }
  const bool unnamedControl =
      (value < 0x20 || value == 0x7F) && value != '\n' && value != '\r' && value != '\t';
  if (base == 8 ? !unnamedControl : value < 0x80) {
    return std::nullopt;
  }
  return static_cast<char>(value);
}

// `shown` with its escapes undone; nothing when a backslash starts no escape of messageText's.
std::optional<std::string> unescaped(std::string_view shown) {
  constexpr std::string_view kNames = "\\nrt";
  constexpr std::string_view kNamed = "\\\n\r\t";
  std::string text;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] != '\\') {
      text += shown[at];
      continue;
    }
    const std::string_view rest = shown.substr(at + 1);
    std::optional<char> byte;
    if (!rest.empty() && kNames.find(rest[0]) != std::string_view::npos) {
      byte = kNamed[kNames.find(rest[0])];
      at += 1;
    } else if (rest.starts_with('x')) {
      byte = escapedByte(rest.substr(1, 2), 16);
      at += 3;
    } else {
      byte = escapedByte(rest.substr(0, 3), 8);
      at += 3;
    }
    if (!byte) {
      return std::nullopt;
    }
    text += *byte;
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = ijvm::messageText(text);
  FUZZ_CHECK(showsAsItReads(shown));
  FUZZ_CHECK(unescaped(shown) == text);

  // The first byte, which is text too, chooses a limit around the lengths that messages use.
  const std::size_t limit = size == 0 ? 0 : data[0] % 96;
  std::string cut;
  const bool whole = ijvm::appendMessageText(cut, text, limit);
  FUZZ_CHECK(cut.size() <= limit);
  FUZZ_CHECK(shown.starts_with(cut));
  FUZZ_CHECK(whole == (cut == shown));
  const std::optional<std::string> start = unescaped(cut);
  FUZZ_CHECK(start && text.starts_with(*start));
  return 0;
}
