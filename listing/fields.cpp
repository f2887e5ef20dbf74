#include "listing/fields.hpp"

#include <ostream>

namespace ijvm {

namespace {

constexpr int kBranchOperandWidth = 7;
constexpr int kAddressWidth = 5;

// Writes the decimal digits of `magnitude` so that they end just before `end`; returns where
// they start. 20 characters hold any 64-bit value.
char* formatDigits(char* end, std::uint64_t magnitude) {
  char* start = end;
  do {
    *--start = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return start;
}

// Writes `text[start, end)` after enough spaces to fill `width` columns; `start` must leave room
// for them inside the caller's buffer.
std::ostream& writeRightJustified(std::ostream& os, char* start, char* end, int width) {
  while (end - start < width) {
    *--start = ' ';
  }
  return os.write(start, end - start);
}

// Formats by hand rather than through the stream's locale-aware number formatting: the text is
// the same (decimal, minus sign only, space fill on the left), at a fraction of the cost, and the
// stream's formatting state is never touched.
std::ostream& printDecimalField(std::ostream& os, long value, int width) {
  char text[24];
  char* const end = text + sizeof text;
  const unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  char* start = formatDigits(end, magnitude);
  if (value < 0) {
    *--start = '-';
  }
  return writeRightJustified(os, start, end, width);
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
  return printDecimalField(os, value, kBranchOperandWidth);
}

std::ostream& printLabelField(std::ostream& os, std::uint64_t target) {
  char text[32];
  char* const end = text + sizeof text;
  char* start = formatDigits(end, target);
  *--start = 'L';
  return writeRightJustified(os, start, end, kBranchOperandWidth);
}

std::ostream& printLabelDefinition(std::ostream& os, std::uint64_t target) {
  char text[32];
  char* const end = text + sizeof text;
  *(end - 1) = ':';
  char* start = formatDigits(end - 1, target);
  *--start = 'L';
  return os.write(start, end - start);
}

std::ostream& printAddressField(std::ostream& os, std::uint64_t offset) {
  char text[32];
  char* const end = text + sizeof text;
  *(end - 2) = ':';
  *(end - 1) = ' ';
  const char* const digitsEnd = end - 2;
  char* start = formatDigits(end - 2, offset);
  while (digitsEnd - start < kAddressWidth) {
    *--start = ' ';
  }
  return os.write(start, end - start);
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
