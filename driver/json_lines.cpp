#include "driver/json_lines.hpp"

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace ijvm {

namespace {

// A stretch of a JSON line put together in place: keys and numbers, each far shorter than the
// buffer, written out before anything of unbounded length (bytes, a mnemonic) follows.
class JsonText {
public:
  explicit JsonText(std::ostream& out) : out_(out) {}

  JsonText& text(std::string_view text) {
    end_ = std::char_traits<char>::copy(end_, text.data(), text.size()) + text.size();
    return *this;
  }
  template <typename Number> JsonText& number(Number value) {
    end_ = std::to_chars(end_, buffer_ + sizeof buffer_, value).ptr;
    return *this;
  }
  /// Writes what was put together and starts over.
  void write() {
    printText(out_, {buffer_, static_cast<std::size_t>(end_ - buffer_)});
    end_ = buffer_;
  }

private:
  std::ostream& out_;
  char buffer_[256];
  char* end_ = buffer_;
};

constexpr char kHex[] = "0123456789abcdef";

// Writes the hexadecimal digits of `bytes`, two each, lower case, `repeat` times over.
void writeHexDigits(std::ostream& out, std::string_view bytes, std::uint64_t repeat) {
  constexpr std::size_t kBuffered = 64;
  if (repeat == 1 && bytes.size() <= kBuffered) {
    char digits[2 * kBuffered];
    char* end = digits;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      *end++ = kHex[byte >> 4];
      *end++ = kHex[byte & 0xF];
    }
    printText(out, {digits, static_cast<std::size_t>(end - digits)});
    return;
  }
  std::string digits;
  digits.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    digits += kHex[byte >> 4];
    digits += kHex[byte & 0xF];
  }
  printRepeated(out, digits, repeat);
}

} // namespace

void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled) {
  JsonText json(out);
  json.text("{\"offset\":").number(record.offset).text(",\"length\":").number(line.length());
  json.text(",\"bytes\":\"").write();
  line.forEachRun([&out](std::string_view, std::string_view bytes, std::uint64_t repeat) {
    writeHexDigits(out, bytes, repeat);
  });
  // A line of WIDE fields that the input ends after has no instruction of its own.
  const bool unknown = record.entry != nullptr && record.entry->mnemonic.empty();
  json.text("\",\"mnemonic\":");
  if (record.entry == nullptr || unknown) {
    json.text("null");
  } else {
    json.text("\"").write();
    printText(out, record.entry->mnemonic);
    json.text("\"");
  }
  json.text(",\"wide\":").number(record.wideFields).text(",\"operands\":[");
  for (int i = 0; i < record.operandCount; ++i) {
    json.text(i > 0 ? "," : "").number(record.operands[i].value);
  }
  json.text("],\"target\":");
  if (record.target) {
    json.number(*record.target);
  } else {
    json.text("null");
  }
  json.text(",\"label\":");
  if (labelled) {
    json.text("\"L").number(record.offset).text("\"");
  } else {
    json.text("null");
  }
  if (unknown) {
    json.text(",\"unknown\":true");
  }
  if (record.cutShort) {
    json.text(",\"truncated\":true");
  }
  json.text("}\n").write();
  out.flush();
}

} // namespace ijvm
