#include "listing/fields.hpp"

#include <iomanip>
#include <ostream>

namespace ijvm {

namespace {

// Integers go through `long` so that 8-bit values print as numbers, not characters.
std::ostream& printDecimalField(std::ostream& os, long value, int width) {
  return os << std::setw(width) << value;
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
  os << "0x" << std::hex << std::setfill('0') << std::setw(2) << (value & 0xFFU);
  return os << std::dec << std::setfill(' ');
}

std::ostream& endLine(std::ostream& os) {
  return os << '\n' << std::flush;
}

} // namespace ijvm
