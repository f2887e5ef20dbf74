#include "cli/message_text.hpp"

#include "cli/unicode_table.hpp"

namespace ijvm {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexEscape(std::string& out, unsigned char byte) {
  const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  out.append(escape, sizeof escape);
}

// The short escapes: C0 controls, DEL and the backslash itself.
void appendShortEscape(std::string& out, unsigned char byte) {
  switch (byte) {
  case '\\':
    out += "\\\\";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default:
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  }
}

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence starting at `text[at]` (2 to 4), or 0 when the
// bytes there are not one: overlong forms, surrogates and values past U+10FFFF are refused.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[at + i]))) {
      return 0;
    }
  }
  return length;
}

// The code point of the well-formed sequence of `length` bytes at `text[at]`.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return code;
}

// How a character, or a byte that is not one, is shown.
enum class Form {
  Kept,   // as it is
  Joined, // as it is, a combining mark on the character before it
  Hex,    // each byte as \xNN
  Short,  // \n, \\, \033 and the like
};

struct Piece {
  Form form;
  std::size_t length;
};

// The character or stray byte at `text[at]` and its form; `marks` counts the combining marks in
// a row up to it.
Piece nextPiece(std::string_view text, std::size_t at, std::size_t& marks) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80 ? 1 : utf8SequenceLength(text, at);
  if (length < 2) {
    marks = 0;
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      return {Form::Short, 1};
    }
    return {byte < 0x80 ? Form::Kept : Form::Hex, 1};
  }
  const char32_t code = decode(text, at, length);
  marks = inRanges(combiningMarkRanges(), code) ? marks + 1 : 0;
  if (marks > kMaxShownMarks || inRanges(invisibleRanges(), code)) {
    return {Form::Hex, length};
  }
  return {marks > 0 ? Form::Joined : Form::Kept, length};
}

} // namespace

bool appendMessageText(std::string& out, std::string_view text, std::size_t limit) {
  const std::size_t start = out.size();
  // Where the last piece that a cut must keep whole starts: a shown character with its marks,
  // or an escape.
  std::size_t whole = start;
  std::size_t marks = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Piece piece = nextPiece(text, at, marks);
    const std::string_view bytes = text.substr(at, piece.length);
    if (piece.form != Form::Joined) {
      whole = out.size();
    }
    switch (piece.form) {
    case Form::Kept:
    case Form::Joined:
      out.append(bytes);
      break;
    case Form::Hex:
      for (const char byte : bytes) {
        appendHexEscape(out, static_cast<unsigned char>(byte));
      }
      break;
    case Form::Short:
      appendShortEscape(out, static_cast<unsigned char>(bytes[0]));
      break;
    }
    if (out.size() - start > limit) {
      out.resize(whole);
      return false;
    }
    at += piece.length;
  }
  return true;
}

std::string messageText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendMessageText(out, text, std::string::npos);
  return out;
}

} // namespace ijvm
