#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm::bench {

/// FNV-1a 64-bit of `text`, the hash that once placed labels in ijasm's table.
std::uint64_t fnv1a64(std::string_view text);

/// 2^`stages` distinct label names of 4 * `stages` letters whose FNV-1a 64-bit hashes
/// all agree in their low 32 bits: each stage appends one of two blocks that lead every name so
/// far to the same low 32 bits, which no later byte can tell apart.
std::vector<std::string> fnvCollidingNames(int stages);

/// `count` distinct names of 24 letters, digits and '_', the first a letter, that libstdc++'s
/// `std::hash<std::string>` maps to one value, for its fixed seed on a 64-bit target (the caller
/// checks them against the library at hand): the hash takes eight bytes at a time through steps
/// that can each be undone, so each name's last block is solved for from the blocks before it,
/// and kept when it is made of those characters.
std::vector<std::string> stdHashCollidingNames(std::size_t count);

/// `count` label names of `length` random letters, the same for the same seed.
std::vector<std::string> randomNames(std::size_t count, std::size_t length, unsigned seed);

} // namespace ijvm::bench
