#include "listing/fields.hpp"

#include "listing/buffer_areas.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace ijvm {

namespace {

constexpr int kBranchOperandWidth = 7;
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

// The two digits of every number below 100, to format two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// Writes `magnitude` in decimal so that it ends just before `end`; returns where it starts.
// A narrower type formats faster.
template <typename Unsigned> char* formatDigits(char* end, Unsigned magnitude) {
  while (magnitude >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * magnitude, 2);
    return end;
  }
  *--end = static_cast<char>('0' + magnitude);
  return end;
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

} // namespace

std::ostream& printU8Field(std::ostream& os, std::uint8_t value) {
  return printField(os, 4, [value](char* end) { return formatDigits(end, unsigned{value}); });
}

std::ostream& printS8Field(std::ostream& os, std::int8_t value) {
  return printField(os, 5, [value](char* end) { return formatSigned(end, value); });
}

std::ostream& printU16Field(std::ostream& os, std::uint16_t value) {
  return printField(os, 6, [value](char* end) { return formatDigits(end, unsigned{value}); });
}

std::ostream& printS16Field(std::ostream& os, std::int16_t value) {
  return printField(os, kBranchOperandWidth,
                    [value](char* end) { return formatSigned(end, value); });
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
