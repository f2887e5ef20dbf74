#include "driver/json_lines.hpp"

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace ijvm {

namespace {

// A JSON line put together on the stack and written in one piece when it fits, as nearly every
// line does; a longer one (a long run of WIDEs) is written a buffer at a time.
class JsonText {
public:
  explicit JsonText(std::ostream& out) : out_(out) {}

  /// Adds `literal`, short enough always to fit after a write.
  template <std::size_t Size> JsonText& text(const char (&literal)[Size]) {
    constexpr std::size_t kLength = Size - 1;
    static_assert(kLength <= kLongestPiece);
    makeRoom(kLength);
    std::memcpy(end_, literal, kLength);
    end_ += kLength;
    return *this;
  }
  JsonText& text(std::string_view text) {
    if (text.size() > room()) [[unlikely]] {
      write();
      if (text.size() > sizeof buffer_) {
        printText(out_, text);
        return *this;
      }
    }
    end_ = std::char_traits<char>::copy(end_, text.data(), text.size()) + text.size();
    return *this;
  }
  template <typename Number> JsonText& number(Number value) {
    makeRoom(kLongestPiece);
    // Offsets nearly always fit in 32 bits, which format faster.
    if constexpr (std::is_same_v<Number, std::uint64_t>) {
      if (value <= UINT32_MAX) {
        end_ = std::to_chars(end_, buffer_ + sizeof buffer_, static_cast<std::uint32_t>(value)).ptr;
        return *this;
      }
    }
    end_ = std::to_chars(end_, buffer_ + sizeof buffer_, value).ptr;
    return *this;
  }
  /// Adds the hexadecimal digits of `bytes`, two each, lower case.
  JsonText& hexDigits(std::string_view bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
      makeRoom(2);
      const auto byte = static_cast<unsigned char>(c);
      end_[0] = kHex[byte >> 4];
      end_[1] = kHex[byte & 0xF];
      end_ += 2;
    }
    return *this;
  }
  /// Writes what was put together and starts over.
  void write() {
    printText(out_, {buffer_, static_cast<std::size_t>(end_ - buffer_)});
    end_ = buffer_;
  }

private:
  // The longest number, and the longest literal.
  static constexpr std::size_t kLongestPiece = 24;

  void makeRoom(std::size_t size) {
    if (room() < size) [[unlikely]] {
      write();
    }
  }
  std::size_t room() const { return static_cast<std::size_t>(buffer_ + sizeof buffer_ - end_); }

  std::ostream& out_;
  char buffer_[512];
  char* end_ = buffer_;
};

} // namespace

void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled) {
  JsonText json(out);
  json.text("{\"offset\":").number(record.offset).text(",\"length\":").number(line.length());
  json.text(",\"bytes\":\"");
  line.forEachRun([&json](std::string_view, std::string_view bytes, std::uint64_t repeat) {
    for (std::uint64_t i = 0; i < repeat; ++i) {
      json.hexDigits(bytes);
    }
  });
  // A line of WIDE fields that the input ends after has no instruction of its own.
  const bool unknown = record.entry != nullptr && record.entry->mnemonic.empty();
  json.text("\",\"mnemonic\":");
  if (record.entry == nullptr || unknown) {
    json.text("null");
  } else {
    json.text("\"").text(record.entry->mnemonic).text("\"");
  }
  json.text(",\"wide\":").number(record.wideFields).text(",\"operands\":[");
  for (int i = 0; i < record.operandCount; ++i) {
    if (i > 0) {
      json.text(",");
    }
    json.number(record.operands[i].value);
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
}

} // namespace ijvm
