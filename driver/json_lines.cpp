#include "driver/json_lines.hpp"

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace ijvm {

namespace {

// A JSON line put together on the stack and written in one piece. Unless `kFits`, when the
// caller knows that the line fits the buffer, it is written a buffer at a time whenever the next
// piece might not fit (a long run of WIDEs).
template <bool kFits> class JsonText {
public:
  static constexpr std::size_t kSize = 512;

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
    if (!kFits && text.size() > room()) [[unlikely]] {
      write();
      if (text.size() > kSize) {
        printText(out_, text);
        return *this;
      }
    }
    end_ = std::char_traits<char>::copy(end_, text.data(), text.size()) + text.size();
    return *this;
  }
  JsonText& number(std::int64_t value) {
    makeRoom(kLongestPiece);
    end_ = putDecimal(end_, value);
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

  /// The most that a line takes besides its hexadecimal digits and its mnemonic, with what its
  /// last number may overwrite past it.
  static constexpr std::size_t kFixedRoom = 320;

private:
  // The most that a number may overwrite, and the longest literal.
  static constexpr std::size_t kLongestPiece = 24;

  void makeRoom(std::size_t size) {
    if constexpr (!kFits) {
      if (room() < size) [[unlikely]] {
        write();
      }
    }
  }
  std::size_t room() const { return static_cast<std::size_t>(buffer_ + kSize - end_); }

  std::ostream& out_;
  char buffer_[kSize];
  char* end_ = buffer_;
};

// Writes the JSON line of `record`, which took `length` bytes, whose hexadecimal digits
// `putBytes(json)` adds.
template <bool kFits, typename PutBytes>
void putJsonLine(std::ostream& out, const DecodeRecord& record, std::uint64_t length,
                 PutBytes putBytes, bool labelled) {
  JsonText<kFits> json(out);
  json.text("{\"offset\":").number(static_cast<std::int64_t>(record.offset));
  json.text(",\"length\":").number(static_cast<std::int64_t>(length));
  json.text(",\"bytes\":\"");
  putBytes(json);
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
    json.text("\"L").number(static_cast<std::int64_t>(record.offset)).text("\"");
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

} // namespace

void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled) {
  putJsonLine<false>(
      out, record, line.length(),
      [&line](JsonText<false>& json) {
        line.forEachRun([&json](std::string_view, std::string_view bytes, std::uint64_t repeat) {
          for (std::uint64_t i = 0; i < repeat; ++i) {
            json.hexDigits(bytes);
          }
        });
      },
      labelled);
}

void writeJsonLine(std::ostream& out, const DecodeRecord& record, std::string_view bytes,
                   bool labelled) {
  const std::size_t mnemonic = record.entry != nullptr ? record.entry->mnemonic.size() : 0;
  const auto putBytes = [bytes](auto& json) { json.hexDigits(bytes); };
  if (JsonText<true>::kFixedRoom + 2 * bytes.size() + mnemonic <= JsonText<true>::kSize) {
    putJsonLine<true>(out, record, bytes.size(), putBytes, labelled);
  } else {
    putJsonLine<false>(out, record, bytes.size(), putBytes, labelled);
  }
}

} // namespace ijvm
