#pragma once

#include <cstddef>
#include <string>

namespace ijvm::bench {

/// A deterministic benchmark program of exactly `size` bytes: random instructions with random
/// operands, a few of them WIDE-prefixed ILOAD or ISTORE, and about one unknown byte in 64. The
/// last instruction is never cut off, so every input lists completely.
std::string generateProgram(std::size_t size, unsigned seed);

} // namespace ijvm::bench
