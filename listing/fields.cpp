#include "listing/fields.hpp"

#include "listing/buffer_areas.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

namespace ijvm {

namespace {

constexpr std::size_t kBranchOperandWidth = kS16FieldWidth;
constexpr int kAddressWidth = 5;
constexpr char kHexDigits[] = "0123456789abcdef";

// Every byte as its two lower-case hexadecimal digits, copied as one.
constexpr std::array<std::array<char, 2>, 256> makeHexPairs() {
  std::array<std::array<char, 2>, 256> pairs{};
  for (unsigned byte = 0; byte < pairs.size(); ++byte) {
    pairs[byte] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xFU]};
  }
  return pairs;
}

constexpr std::array<std::array<char, 2>, 256> kHexPairs = makeHexPairs();

// The printers put their text into the stream's buffer themselves rather than through
// ostream::write, whose sentry object costs more than a short field. What the sentry decides
// still holds: a stream that is not good takes nothing, and a bad one is marked failed too;
// a tied or unit-buffered stream, which the sentry flushes around the text, gets write itself.
// Only standard output, while a listing run vouches for it (VouchedStream), is not tested each
// time, and only while it still has the buffer it was vouched for with: a buffer put in its place
// (to silence it, or to capture it) is never taken for the vouched one.

// Stands for "no vouch": an address that no stream buffer has, so that comparing a buffer with
// vouchedBuffer needs no second test.
const char noVouch = 0;
std::streambuf* const kNoVouch =
    const_cast<std::streambuf*>(reinterpret_cast<const std::streambuf*>(&noVouch));

// The buffer that standard output had when a listing run vouched for it, or kNoVouch.
std::streambuf* vouchedBuffer = kNoVouch;

// True when text for a good stream goes straight into its buffer: it is neither tied nor
// unit-buffered, so that a sentry would do nothing around the text.
bool takesDirectly(const std::ostream& os) {
  const std::ios& stream = os;
  return stream.tie() == nullptr && (stream.flags() & std::ios_base::unitbuf) == 0;
}

// Makes `os`, whose buffer failed to take text, bad; the vouch for it no longer holds.
[[gnu::noinline, gnu::cold]] std::ostream& markBad(std::ostream& os) {
  if (&os == &std::cout) {
    vouchedBuffer = kNoVouch;
  }
  os.setstate(std::ios_base::badbit);
  return os;
}

[[gnu::noinline, gnu::cold]] void markFailed(std::ostream& os) {
  os.setstate(std::ios_base::failbit);
}

// True when a printer's text for `os` goes straight into `buffer`, which it then sets: the
// vouched stream's buffer, or that of a good stream neither tied nor unit-buffered.
bool findsDirectBuffer(std::ostream& os, std::streambuf*& buffer) {
  if (&os == &std::cout && std::cout.rdbuf() == vouchedBuffer) [[likely]] {
    buffer = vouchedBuffer;
    return true;
  }
  if (!os.good() || !takesDirectly(os)) {
    return false;
  }
  buffer = os.rdbuf();
  return true;
}

// Writes nothing to `os`, which is not good; a bad one is marked failed too.
std::ostream& refuse(std::ostream& os) {
  if ((os.rdstate() & (std::ios_base::badbit | std::ios_base::failbit)) == std::ios_base::badbit)
      [[unlikely]] {
    markFailed(os);
  }
  return os;
}

// Writes `size` bytes of `text` through the buffer of `os`, which takes text directly, when they
// are not a field that is appended inline (a whole JSON line is copied here) or the buffer has
// too little room for them; a buffer that takes fewer makes the stream bad.
[[gnu::noinline]] std::ostream& putThroughBuffer(std::ostream& os, const char* text,
                                                 std::size_t size) {
  if (BufferAreas::appendLong(*os.rdbuf(), text, size)) {
    return os;
  }
  const auto count = static_cast<std::streamsize>(size);
  return os.rdbuf()->sputn(text, count) == count ? os : markBad(os);
}

// Every number below 1000 as the text that starts a longer number, right-justified in four
// columns, and as the three digits that continue one: a number is formatted three digits at a
// time, with a single division for each group.
struct DigitGroup {
  char leading[4];
  char trailing[3];
  std::uint8_t digits;
};

constexpr std::array<DigitGroup, 1000> makeDigitGroups() {
  std::array<DigitGroup, 1000> groups{};
  for (unsigned value = 0; value < groups.size(); ++value) {
    DigitGroup& group = groups[value];
    const char digits[3] = {static_cast<char>('0' + value / 100),
                            static_cast<char>('0' + value / 10 % 10),
                            static_cast<char>('0' + value % 10)};
    group.digits = static_cast<std::uint8_t>(value >= 100 ? 3 : value >= 10 ? 2 : 1);
    group.leading[0] = ' ';
    for (int column = 0; column < 3; ++column) {
      group.trailing[column] = digits[column];
      group.leading[column + 1] = column < 3 - group.digits ? ' ' : digits[column];
    }
  }
  return groups;
}

constexpr std::array<DigitGroup, 1000> kDigitGroups = makeDigitGroups();

// Every number below 1000 as its digits, left-justified, followed by their count: the number and
// what follows it are copied in one move of a fixed size.
struct ShortNumber {
  char text[3];
  std::uint8_t digits;
};

constexpr std::array<ShortNumber, 1000> makeShortNumbers() {
  std::array<ShortNumber, 1000> numbers{};
  for (unsigned value = 0; value < numbers.size(); ++value) {
    const DigitGroup& group = kDigitGroups[value];
    ShortNumber& number = numbers[value];
    number.digits = group.digits;
    for (unsigned column = 0; column < group.digits; ++column) {
      number.text[column] = group.trailing[3 - group.digits + column];
    }
  }
  return numbers;
}

constexpr std::array<ShortNumber, 1000> kShortNumbers = makeShortNumbers();
static_assert(sizeof(ShortNumber) == 4);

// Writes `magnitude` in decimal so that it ends just before `end`; returns where it starts. The
// four columns before it may be overwritten with spaces. A narrower type formats faster.
template <typename Unsigned> char* formatDigits(char* end, Unsigned magnitude) {
  while (magnitude >= 1000) {
    const Unsigned rest = magnitude / 1000;
    end -= 3;
    std::memcpy(end, kDigitGroups[magnitude - rest * 1000].trailing, 3);
    magnitude = rest;
  }
  const DigitGroup& group = kDigitGroups[magnitude];
  std::memcpy(end - 4, group.leading, 4);
  return end - group.digits;
}

// Offsets and label targets nearly always fit in 32 bits, which format faster.
char* formatOffset(char* end, std::uint64_t offset) {
  return offset <= UINT32_MAX ? formatDigits(end, static_cast<std::uint32_t>(offset))
                              : formatDigits(end, offset);
}

char* formatSigned(char* end, int value) {
  const auto bits = static_cast<unsigned>(value);
  char* start = formatDigits(end, value < 0 ? 0U - bits : bits);
  if (value < 0) {
    *--start = '-';
  }
  return start;
}

// Writes the text that `format` puts before `end` right-justified in `width` columns (at most
// 8) into the 8 columns before `end`, or further back; returns where the field starts.
// `format` returns where its text starts, and may use 24 bytes.
template <typename Format> const char* layOut(char* end, std::ptrdiff_t width, Format format) {
  std::memcpy(end - 8, "        ", 8);
  return std::min<const char*>(format(end), end - width);
}

// Prints a field through ostream::write, for a good stream that is tied or unit-buffered.
template <typename Format>
[[gnu::noinline]] std::ostream& printThroughWrite(std::ostream& os, std::ptrdiff_t width,
                                                  Format format) {
  char text[32];
  char* const end = text + sizeof text;
  const char* const start = layOut(end, width, format);
  return os.write(start, end - start);
}

// Writes the text that `format` puts before the end of a buffer it is given, right-justified
// in `width` columns, whatever the stream's formatting state.
template <typename Format>
[[gnu::always_inline]] inline std::ostream& printField(std::ostream& os, std::ptrdiff_t width,
                                                       Format format) {
  std::streambuf* buffer = nullptr;
  if (!findsDirectBuffer(os, buffer)) [[unlikely]] {
    return os.good() ? printThroughWrite(os, width, format) : refuse(os);
  }
  char text[32];
  char* const end = text + sizeof text;
  const char* const start = layOut(end, width, format);
  const auto size = static_cast<std::size_t>(end - start);
  if (BufferAreas::append(*buffer, start, size)) [[likely]] {
    return os;
  }
  return putThroughBuffer(os, start, size);
}

// As printField, for a field whose text never outgrows its `Width` columns: its fixed size is
// copied faster than a size known only when it runs.
template <std::size_t Width, typename Format>
[[gnu::always_inline]] inline std::ostream& printFixedField(std::ostream& os, Format format) {
  static_assert(Width <= 8, "the field is padded with 8 spaces at most");
  std::streambuf* buffer = nullptr;
  if (!findsDirectBuffer(os, buffer)) [[unlikely]] {
    return os.good() ? printThroughWrite(os, Width, format) : refuse(os);
  }
  char text[16];
  char* const end = text + sizeof text;
  std::memcpy(end - 8, "        ", 8);
  format(end);
  const char* const field = end - Width;
  if (BufferAreas::append<Width>(*buffer, field)) [[likely]] {
    return os;
  }
  return putThroughBuffer(os, field, Width);
}

// Writes `value` in decimal, right-justified in `Width` columns, which always hold it.
template <std::size_t Width> std::ostream& printNumberField(std::ostream& os, int value) {
  return printFixedField<Width>(os, [value](char* end) { return formatSigned(end, value); });
}

} // namespace

std::ostream& printU8Field(std::ostream& os, std::uint8_t value) {
  return printNumberField<kU8FieldWidth>(os, value);
}

std::ostream& printS8Field(std::ostream& os, std::int8_t value) {
  return printNumberField<kS8FieldWidth>(os, value);
}

std::ostream& printU16Field(std::ostream& os, std::uint16_t value) {
  return printNumberField<kU16FieldWidth>(os, value);
}

std::ostream& printS16Field(std::ostream& os, std::int16_t value) {
  return printNumberField<kBranchOperandWidth>(os, value);
}

std::ostream& printLabelField(std::ostream& os, std::uint64_t target) {
  const auto format = [target](char* end) {
    char* const start = formatOffset(end, target) - 1;
    *start = 'L';
    return start;
  };
  // Up to six digits, the label fits the field, whose fixed size is copied fastest.
  constexpr std::uint64_t kSevenDigits = 1000000;
  return target < kSevenDigits ? printFixedField<kBranchOperandWidth>(os, format)
                               : printField(os, kBranchOperandWidth, format);
}

std::ostream& printLabelDefinition(std::ostream& os, std::uint64_t target) {
  return printField(os, 0, [target](char* end) {
    end[-1] = ':';
    char* const start = formatOffset(end - 1, target) - 1;
    *start = 'L';
    return start;
  });
}

std::ostream& printNameField(std::ostream& os, std::string_view name, int width) {
  constexpr std::string_view kSpaces = "        ";
  const auto columns = static_cast<std::size_t>(width);
  if (name.size() < columns) {
    printText(os, kSpaces.substr(0, std::min(columns - name.size(), kSpaces.size())));
  }
  return printText(os, name);
}

std::ostream& printAddressField(std::ostream& os, std::uint64_t offset) {
  const auto format = [offset](char* end) {
    end[-2] = ':';
    end[-1] = ' ';
    return formatOffset(end - 2, offset);
  };
  // Up to six digits, the field has one of two sizes, each copied fastest as a fixed size.
  constexpr std::uint64_t kSixDigits = 100000;
  if (offset < kSixDigits) {
    return printFixedField<kAddressWidth + 2>(os, format);
  }
  if (offset < 10 * kSixDigits) {
    return printFixedField<kAddressWidth + 3>(os, format);
  }
  return printField(os, kAddressWidth + 2, format);
}

std::ostream& printAddressPadding(std::ostream& os, std::uint64_t offset) {
  int digits = 1;
  for (std::uint64_t rest = offset; rest >= 10; rest /= 10) {
    ++digits;
  }
  return printText(os,
                   std::string(static_cast<std::size_t>(std::max(digits, kAddressWidth) + 2), ' '));
}

std::ostream& printHexByte(std::ostream& os, unsigned value) {
  return printField(os, 0, [value](char* end) {
    const char text[] = {'0', 'x', kHexDigits[(value >> 4) & 0xFU], kHexDigits[value & 0xFU]};
    return static_cast<char*>(std::memcpy(end - sizeof text, text, sizeof text));
  });
}

char* putDecimal(char* to, std::int64_t value) {
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *to++ = '-';
    magnitude = 0 - magnitude;
  }
  constexpr std::uint64_t kGroup = kShortNumbers.size();
  if (magnitude < kGroup) {
    const ShortNumber& number = kShortNumbers[magnitude];
    std::memcpy(to, &number, sizeof number);
    return to + number.digits;
  }
  // Up to six digits, the number is two groups of three, the first copied left-justified with
  // its length and the second copied whole, each in one fixed-size move that may run past it.
  if (magnitude < kGroup * kGroup) {
    const auto whole = static_cast<std::uint32_t>(magnitude);
    const std::uint32_t leading = whole / kGroup;
    const ShortNumber& number = kShortNumbers[leading];
    std::memcpy(to, &number, sizeof number);
    to += number.digits;
    // The group's three digits, and the byte after them within the group.
    static_assert(offsetof(DigitGroup, trailing) + 4 <= sizeof(DigitGroup));
    const auto* const group =
        reinterpret_cast<const char*>(&kDigitGroups[whole - leading * kGroup]);
    std::memcpy(to, group + offsetof(DigitGroup, trailing), 4);
    return to + 3;
  }
  // Formatted before the middle of a scratch buffer, then moved in one copy of a fixed size, which
  // takes along whatever follows the digits: all twenty of them, with the sign before them, keep
  // within the room.
  constexpr std::ptrdiff_t kCopied = kDecimalRoom - 1;
  char text[2 * kCopied];
  char* const end = text + kCopied;
  const char* const start = formatOffset(end, magnitude);
  std::memcpy(to, start, kCopied);
  return to + (end - start);
}

char* putHexDigits(char* to, std::string_view bytes) {
  for (const char c : bytes) {
    std::memcpy(to, kHexPairs[static_cast<unsigned char>(c)].data(), 2);
    to += 2;
  }
  return to;
}

std::ostream& printText(std::ostream& os, std::string_view text) {
  std::streambuf* buffer = nullptr;
  if (!findsDirectBuffer(os, buffer)) [[unlikely]] {
    return os.good() ? os.write(text.data(), static_cast<std::streamsize>(text.size()))
                     : refuse(os);
  }
  // A mnemonic field, the text written on nearly every line, is copied at its fixed size.
  if (text.size() == kMnemonicWidth ? BufferAreas::append<kMnemonicWidth>(*buffer, text.data())
                                    : BufferAreas::append(*buffer, text.data(), text.size()))
      [[likely]] {
    return os;
  }
  return putThroughBuffer(os, text.data(), text.size());
}

std::ostream& printPaddedText(std::ostream& os, std::string_view text) {
  std::streambuf* buffer = nullptr;
  if (text.size() <= kPaddedTextRoom && findsDirectBuffer(os, buffer) &&
      BufferAreas::appendPadded<kPaddedTextRoom>(*buffer, text.data(), text.size())) [[likely]] {
    return os;
  }
  return printText(os, text);
}

std::ostream& endLine(std::ostream& os) {
  std::streambuf* buffer = nullptr;
  if (!findsDirectBuffer(os, buffer)) [[unlikely]] {
    return os.good() ? os.put('\n').flush() : refuse(os);
  }
  using Traits = std::ostream::traits_type;
  if (Traits::eq_int_type(buffer->sputc('\n'), Traits::eof()) || buffer->pubsync() == -1)
      [[unlikely]] {
    return markBad(os);
  }
  return os;
}

std::ostream& printBytesField(std::ostream& os, std::string_view bytes) {
  printBytes(os, bytes);
  return printBytesFieldPadding(os, bytes.size());
}

std::ostream& printBytesField(std::ostream& os, unsigned char opcode, std::string_view operands) {
  constexpr std::size_t kPaddedBytes = 4;
  if (operands.size() >= kPaddedBytes) [[unlikely]] {
    std::string bytes(1, static_cast<char>(opcode));
    bytes.append(operands);
    return printBytesField(os, bytes);
  }
  // Up to four bytes, the field is always twelve columns wide, and is laid out whole in the
  // stack, two digits per table entry, and copied at that fixed size.
  constexpr std::size_t kFieldWidth = 3 * kPaddedBytes;
  char field[kFieldWidth];
  std::memcpy(field, "            ", kFieldWidth);
  std::memcpy(field, kHexPairs[opcode].data(), 2);
  char* digits = field + 3;
  for (const char c : operands) {
    std::memcpy(digits, kHexPairs[static_cast<unsigned char>(c)].data(), 2);
    digits += 3;
  }
  std::streambuf* buffer = nullptr;
  if (!findsDirectBuffer(os, buffer)) [[unlikely]] {
    return os.good() ? os.write(field, kFieldWidth) : refuse(os);
  }
  if (BufferAreas::append<kFieldWidth>(*buffer, field)) [[likely]] {
    return os;
  }
  return putThroughBuffer(os, field, kFieldWidth);
}

std::ostream& printBytes(std::ostream& os, std::string_view bytes) {
  // A line's bytes are nearly always a few, written from the stack; a long run of WIDEs is not.
  constexpr std::size_t kOnStack = 16;
  char onStack[3 * kOnStack];
  std::string onHeap;
  char* text = onStack;
  if (bytes.size() > kOnStack) {
    onHeap.resize(3 * bytes.size());
    text = onHeap.data();
  }
  char* end = text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    end[0] = kHexDigits[byte >> 4];
    end[1] = kHexDigits[byte & 0xF];
    end[2] = ' ';
    end += 3;
  }
  return printText(os, {text, static_cast<std::size_t>(end - text)});
}

std::ostream& printBytesFieldPadding(std::ostream& os, std::uint64_t count) {
  constexpr std::uint64_t kPaddedBytes = 4;
  constexpr std::string_view kPadding = "            ";
  static_assert(kPadding.size() == kPaddedBytes * 3);
  return printText(os, kPadding.substr(0, count < kPaddedBytes ? (kPaddedBytes - count) * 3 : 0));
}

VouchedStream::VouchedStream(std::ostream& os) {
  const bool vouches = &os == &std::cout && os.good() && takesDirectly(os) && os.rdbuf() != nullptr;
  vouchedBuffer = vouches ? os.rdbuf() : kNoVouch;
}

VouchedStream::~VouchedStream() {
  vouchedBuffer = kNoVouch;
}

} // namespace ijvm
