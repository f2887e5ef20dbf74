#pragma once

#include <cstddef>
#include <string>

namespace ijvm::bench {

/// A deterministic benchmark program of exactly `size` bytes: random instructions with random
/// operands, a few of them WIDE-prefixed ILOAD or ISTORE, and about one unknown byte in 64. The
/// last instruction is never cut off, so every input lists completely.
std::string generateProgram(std::size_t size, unsigned seed);

/// A deterministic program file, and the code of its methods back to back as a method body.
struct GeneratedProgramFile {
  std::string file;
  std::string code;
};

/// A program file of `methods` methods, each with two parameters and three locals and a body
/// that generateProgram makes of `bodySize` bytes (seeds `seed`, `seed + 1`, ...), each method's
/// pool entry after a constant of its own; no names are stored, so the listing makes them up.
GeneratedProgramFile generateProgramFile(std::size_t methods, std::size_t bodySize, unsigned seed);

} // namespace ijvm::bench
