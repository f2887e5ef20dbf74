#include "instructions/catchall.hpp"

#include "listing/fields.hpp"

#include <iostream>

namespace ijvm {

// 0xFFFF lies outside the byte range, so no byte can equal the catch-all's opcode.
Catchall::Catchall() : Instruction(0xFFFF, "") {}

bool Catchall::matchesMnemonic(const char*) {
  return true;
}

bool Catchall::matchesOpcode(int byte) {
  lastOpcode = byte;
  return true;
}

void Catchall::decode(std::istream&) {
  printText(std::cout, "Unknown opcode: ");
  printHexByte(std::cout, static_cast<unsigned>(lastOpcode));
  endLine(std::cout);
}

void Catchall::encode(std::ostream&, int argc, char** argv) {
  std::cerr << "Unknown directive: ";
  printTokens(std::cerr, argc, argv);
  endLine(std::cerr);
}

} // namespace ijvm
