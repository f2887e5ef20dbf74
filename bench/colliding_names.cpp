#include "bench/colliding_names.hpp"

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

} // namespace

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
