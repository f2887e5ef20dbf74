#include "bench/program_generator.hpp"

#include <random>

namespace ijvm::bench {

namespace {

struct Encoding {
  unsigned char opcode;
  int operandBytes;
};

// Opcode and operand byte count of each instruction but WIDE.
constexpr Encoding kEncodings[] = {
    {0x10, 1}, {0x59, 0}, {0xA7, 2}, {0x60, 0}, {0x7E, 0}, {0x99, 2}, {0x9B, 2},
    {0x9F, 2}, {0x84, 2}, {0x15, 1}, {0xB6, 2}, {0x80, 0}, {0xAC, 0}, {0x36, 1},
    {0x64, 0}, {0x13, 2}, {0x00, 0}, {0x57, 0}, {0x5F, 0},
};
constexpr unsigned char kUnknownBytes[] = {0x01, 0x02, 0x42, 0xFF};
constexpr unsigned kUnknownOneIn = 64;
constexpr unsigned kWideOneIn = 32;
constexpr unsigned char kWide = 0xC4;
constexpr unsigned char kWidenable[] = {0x15, 0x36};

} // namespace

std::string generateProgram(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string program;
  program.reserve(size);
  while (program.size() < size) {
    if (random() % kUnknownOneIn == 0) {
      program.push_back(static_cast<char>(kUnknownBytes[random() % std::size(kUnknownBytes)]));
      continue;
    }
    Encoding encoding = kEncodings[random() % std::size(kEncodings)];
    const bool wide = random() % kWideOneIn == 0 && program.size() + 4 <= size;
    if (wide) {
      program.push_back(static_cast<char>(kWide));
      encoding = {kWidenable[random() % std::size(kWidenable)], 2};
    }
    if (program.size() + 1 + static_cast<std::size_t>(encoding.operandBytes) > size) {
      program.push_back(0x00); // NOP fills the last bytes without cutting an instruction off
      continue;
    }
    program.push_back(static_cast<char>(encoding.opcode));
    for (int i = 0; i < encoding.operandBytes; ++i) {
      program.push_back(static_cast<char>(random()));
    }
  }
  return program;
}

} // namespace ijvm::bench
