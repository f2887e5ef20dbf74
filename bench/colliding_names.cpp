#include "bench/colliding_names.hpp"

#include <array>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace ijvm::bench {

namespace {

constexpr std::uint64_t kFnvBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kBlockLength = 4;
// 52^4 blocks, where a birthday search over 32 bits expects a pair after about 82,000 random
// ones. A letter changes only the low bits it is XORed into and the FNV prime is small, so
// blocks that differ only in their first letters never collide: they are drawn at random, not
// counted in order, and lowercase letters alone would not reach every 32-bit value.
constexpr std::uint32_t kBlockCount = 52 * 52 * 52 * 52;

std::string block(std::uint32_t number) {
  std::string letters(kBlockLength, 'a');
  for (char& letter : letters) {
    letter = kLetters[number % kLetters.size()];
    number /= kLetters.size();
  }
  return letters;
}

// FNV-1a from `state` over `text`. On 32 bits it gives the low half of the 64-bit state: the
// multiplication only carries upwards, so those bits depend on nothing above them.
template <typename State> State fnv1a(State state, std::string_view text) {
  for (const char c : text) {
    state = (state ^ static_cast<unsigned char>(c)) * static_cast<State>(kFnvPrime);
  }
  return state;
}

// Two blocks that take the low state `state` to the same one.
std::pair<std::string, std::string> collidingBlocks(std::uint32_t state, std::mt19937& random) {
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  for (std::uint32_t draw = 0; draw < kBlockCount; ++draw) {
    const std::uint32_t number = random() % kBlockCount;
    const auto [found, added] = seen.emplace(fnv1a(state, block(number)), number);
    if (!added && found->second != number) {
      return {block(found->second), block(number)};
    }
  }
  throw std::runtime_error("no two blocks collide");
}

// libstdc++'s _Hash_bytes for a 64-bit size_t: MurmurHash64A-like blocks of eight bytes, read
// in little-endian order, under the seed std::hash<std::string> gives it.
constexpr std::uint64_t kMurmurMul = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t kStdHashSeed = 0xc70f6907ULL;
constexpr std::size_t kMurmurBlock = 8;
constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

constexpr std::uint64_t shiftMix(std::uint64_t value) {
  return value ^ (value >> 47);
}

// The inverse of an odd number modulo 2^64, by Newton's iteration (each step doubles the bits).
constexpr std::uint64_t inverseOf(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int step = 0; step < 6; ++step) {
    inverse *= 2 - odd * inverse;
  }
  return inverse;
}

constexpr std::uint64_t kMurmurMulInverse = inverseOf(kMurmurMul);
static_assert(kMurmurMul * kMurmurMulInverse == 1);

// What one block adds to the state. It can be undone: shiftMix undoes itself, since a second
// shift by 47 of a 64-bit value leaves nothing.
constexpr std::uint64_t blockMix(std::uint64_t block) {
  return shiftMix(block * kMurmurMul) * kMurmurMul;
}

constexpr std::uint64_t blockOfMix(std::uint64_t mixed) {
  return shiftMix(mixed * kMurmurMulInverse) * kMurmurMulInverse;
}
static_assert(blockOfMix(blockMix(0x0123456789abcdefULL)) == 0x0123456789abcdefULL);

std::uint64_t loadBlock(std::string_view bytes) {
  std::uint64_t block = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    block = block << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return block;
}

} // namespace

std::vector<std::string> stdHashCollidingNames(std::size_t count) {
  constexpr std::string_view kFirstBlock = "constant";
  constexpr std::size_t kLength = 3 * kMurmurBlock;
  std::array<bool, 256> allowed{};
  for (const char c : kNameCharacters) {
    allowed[static_cast<unsigned char>(c)] = true;
  }
  const std::uint64_t start =
      (kStdHashSeed ^ (kLength * kMurmurMul) ^ blockMix(loadBlock(kFirstBlock))) * kMurmurMul;
  // Every name ends in this state, before the final mixing: any value serves.
  const std::uint64_t target = 0x5eed5eed5eed5eedULL;
  std::vector<std::string> names;
  // The middle block counts through the names' characters, first character fastest.
  std::array<std::size_t, kMurmurBlock> digits{};
  std::string middle(kMurmurBlock, kNameCharacters[0]);
  while (names.size() < count) {
    const std::uint64_t state = (start ^ blockMix(loadBlock(middle))) * kMurmurMul;
    const std::uint64_t last = blockOfMix(target * kMurmurMulInverse ^ state);
    bool fits = true;
    for (std::size_t byte = 0; byte < kMurmurBlock && fits; ++byte) {
      fits = allowed[(last >> (8 * byte)) & 0xFF];
    }
    if (fits) {
      std::string name = std::string(kFirstBlock) + middle;
      for (std::size_t byte = 0; byte < kMurmurBlock; ++byte) {
        name += static_cast<char>((last >> (8 * byte)) & 0xFF);
      }
      names.push_back(std::move(name));
    }
    for (std::size_t position = 0; position < kMurmurBlock; ++position) {
      digits[position] = (digits[position] + 1) % kNameCharacters.size();
      middle[position] = kNameCharacters[digits[position]];
      if (digits[position] != 0) {
        break;
      }
    }
  }
  return names;
}

std::uint64_t fnv1a64(std::string_view text) {
  return fnv1a(kFnvBasis, text);
}

std::vector<std::string> fnvCollidingNames(int stages) {
  std::vector<std::string> names{""};
  auto state = static_cast<std::uint32_t>(kFnvBasis);
  std::mt19937 random(1);
  for (int stage = 0; stage < stages; ++stage) {
    const auto [first, second] = collidingBlocks(state, random);
    std::vector<std::string> longer;
    longer.reserve(names.size() * 2);
    for (const std::string& name : names) {
      longer.push_back(name + first);
      longer.push_back(name + second);
    }
    names.swap(longer);
    state = fnv1a(state, first);
  }
  return names;
}

std::vector<std::string> randomNames(std::size_t count, std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> names(count, std::string(length, 'a'));
  for (std::string& name : names) {
    for (char& c : name) {
      c = kLetters[random() % kLetters.size()];
    }
  }
  return names;
}

} // namespace ijvm::bench
