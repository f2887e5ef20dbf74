#include "listing/fields.hpp"

#include <ostream>

namespace ijvm {

namespace {

// Formats by hand rather than through the stream's locale-aware number formatting: the text is
// the same (decimal, minus sign only, space fill on the left), at a fraction of the cost, and the
// stream's formatting state is never touched.
std::ostream& printDecimalField(std::ostream& os, long value, int width) {
  char text[24];
  char* const end = text + sizeof text;
  char* start = end;
  unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--start = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    *--start = '-';
  }
  while (end - start < width) {
    *--start = ' ';
  }
  return os.write(start, end - start);
}

} // namespace

std::ostream& printU8Field(std::ostream& os, std::uint8_t value) {
  return printDecimalField(os, value, 4);
}

std::ostream& printS8Field(std::ostream& os, std::int8_t value) {
  return printDecimalField(os, value, 5);
}

std::ostream& printU16Field(std::ostream& os, std::uint16_t value) {
  return printDecimalField(os, value, 6);
}

std::ostream& printS16Field(std::ostream& os, std::int16_t value) {
  return printDecimalField(os, value, 7);
}

std::ostream& printHexByte(std::ostream& os, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  const char text[] = {'0', 'x', kDigits[(value >> 4) & 0xFU], kDigits[value & 0xFU]};
  return os.write(text, sizeof text);
}

std::ostream& endLine(std::ostream& os) {
  return os.put('\n').flush();
}

} // namespace ijvm
