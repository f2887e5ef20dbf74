#include "listing/fields.hpp"

#include "listing/buffer_areas.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>

namespace ijvm {

namespace {

constexpr std::size_t kBranchOperandWidth = 7;
constexpr int kAddressWidth = 5;

// The printers put their text into the stream's buffer themselves rather than through
// ostream::write, whose sentry object costs more than a short field. What the sentry decides
// still holds: a stream that is not good takes nothing, and a bad one is marked failed too;
// a tied or unit-buffered stream, which the sentry flushes around the text, gets write itself.
enum class Way {
  Nowhere, ///< the stream takes nothing, so nothing is formatted for it
  Buffer,  ///< straight into the stream's buffer
  Write,   ///< through ostream::write
};

[[gnu::noinline, gnu::cold]] void markFailed(std::ostream& os) {
  os.setstate(std::ios_base::failbit);
}

// How a printer's text reaches `os`.
Way wayTo(std::ostream& os) {
  const std::ios& stream = os;
  const std::ios_base::iostate state = stream.rdstate();
  if (state != std::ios_base::goodbit) [[unlikely]] {
    if ((state & (std::ios_base::badbit | std::ios_base::failbit)) == std::ios_base::badbit) {
      markFailed(os);
    }
    return Way::Nowhere;
  }
  return stream.tie() == nullptr && (stream.flags() & std::ios_base::unitbuf) == 0 ? Way::Buffer
                                                                                   : Way::Write;
}

// Writes `size` bytes of `text` the `way` the stream takes them; a buffer that takes fewer
// makes the stream bad. Inlined, as every printer ends with it.
[[gnu::always_inline]] inline std::ostream& writeText(std::ostream& os, Way way, const char* text,
                                                      std::size_t size) {
  const auto count = static_cast<std::streamsize>(size);
  if (way == Way::Write) [[unlikely]] {
    return os.write(text, count);
  }
  std::streambuf* const buffer = os.rdbuf();
  if (!BufferAreas::append(*buffer, text, size) && buffer->sputn(text, count) != count)
      [[unlikely]] {
    os.setstate(std::ios_base::badbit);
  }
  return os;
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

// Writes the text that `format` puts before the end of a buffer it is given, right-justified
// in `width` columns (at most 8), whatever the stream's formatting state. `format` returns
// where its text starts, and may use 24 bytes.
template <typename Format>
std::ostream& printField(std::ostream& os, std::ptrdiff_t width, Format format) {
  const Way way = wayTo(os);
  if (way == Way::Nowhere) {
    return os;
  }
  char text[32];
  char* const end = text + sizeof text;
  std::memcpy(end - 8, "        ", 8);
  const char* const start = std::min<const char*>(format(end), end - width);
  return writeText(os, way, start, static_cast<std::size_t>(end - start));
}

// Writes `value` in decimal, right-justified in `Width` columns, which always hold it: the
// field has a fixed size, which is copied faster than a size known only when it runs.
template <std::size_t Width> std::ostream& printNumberField(std::ostream& os, int value) {
  const Way way = wayTo(os);
  if (way == Way::Nowhere) {
    return os;
  }
  char text[16];
  char* const end = text + sizeof text;
  std::memcpy(end - 8, "        ", 8);
  formatSigned(end, value);
  const char* const field = end - Width;
  if (way == Way::Buffer && BufferAreas::append<Width>(*os.rdbuf(), field)) [[likely]] {
    return os;
  }
  return writeText(os, way, field, Width);
}

} // namespace

std::ostream& printU8Field(std::ostream& os, std::uint8_t value) {
  return printNumberField<4>(os, value);
}

std::ostream& printS8Field(std::ostream& os, std::int8_t value) {
  return printNumberField<5>(os, value);
}

std::ostream& printU16Field(std::ostream& os, std::uint16_t value) {
  return printNumberField<6>(os, value);
}

std::ostream& printS16Field(std::ostream& os, std::int16_t value) {
  return printNumberField<kBranchOperandWidth>(os, value);
}

std::ostream& printLabelField(std::ostream& os, std::uint64_t target) {
  return printField(os, kBranchOperandWidth, [target](char* end) {
    char* const start = formatOffset(end, target) - 1;
    *start = 'L';
    return start;
  });
}

std::ostream& printLabelDefinition(std::ostream& os, std::uint64_t target) {
  return printField(os, 0, [target](char* end) {
    end[-1] = ':';
    char* const start = formatOffset(end - 1, target) - 1;
    *start = 'L';
    return start;
  });
}

std::ostream& printAddressField(std::ostream& os, std::uint64_t offset) {
  return printField(os, kAddressWidth + 2, [offset](char* end) {
    end[-2] = ':';
    end[-1] = ' ';
    return formatOffset(end - 2, offset);
  });
}

std::ostream& printHexByte(std::ostream& os, unsigned value) {
  return printField(os, 0, [value](char* end) {
    constexpr char kDigits[] = "0123456789abcdef";
    const char text[] = {'0', 'x', kDigits[(value >> 4) & 0xFU], kDigits[value & 0xFU]};
    return static_cast<char*>(std::memcpy(end - sizeof text, text, sizeof text));
  });
}

std::ostream& printText(std::ostream& os, std::string_view text) {
  const Way way = wayTo(os);
  if (way == Way::Nowhere) {
    return os;
  }
  // A mnemonic field, the text written on nearly every line, is copied at its fixed size.
  if (way == Way::Buffer && text.size() == kMnemonicWidth &&
      BufferAreas::append<kMnemonicWidth>(*os.rdbuf(), text.data())) [[likely]] {
    return os;
  }
  return writeText(os, way, text.data(), text.size());
}

std::ostream& endLine(std::ostream& os) {
  const Way way = wayTo(os);
  if (way == Way::Nowhere) {
    return os;
  }
  if (way == Way::Write) [[unlikely]] {
    return os.put('\n').flush();
  }
  std::streambuf* const buffer = os.rdbuf();
  using Traits = std::ostream::traits_type;
  if (Traits::eq_int_type(buffer->sputc('\n'), Traits::eof()) || buffer->pubsync() == -1)
      [[unlikely]] {
    os.setstate(std::ios_base::badbit);
  }
  return os;
}

} // namespace ijvm
