// Writes two ijasm sources alike but for their label names: 2^17 names built to agree in the low
// 32 bits of FNV-1a 64, so that they fall into one slot of any table indexed by that hash, and
// as many random names of the same length. Each label is defined once on a NOP, and one in four
// is followed by a GOTO to a label nearby.
// Usage: colliding_labels COLLIDING_SOURCE RANDOM_SOURCE
#include "bench/colliding_names.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kStages = 17;
constexpr unsigned kSeed = 1;
// A GOTO after label i jumps to label i ^ kReach: within reach of a branch, and inside the
// table since the count is a multiple of 2 * kReach.
constexpr std::size_t kReach = 64;

// Writes the source with `names` to `path`; false, with a message, when it cannot.
bool writeSource(const char* path, const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text.append(names[i]).append(": NOP\n");
    if (i % 4 == 3) {
      text.append("GOTO ").append(names[i ^ kReach]).append("\n");
    }
  }
  std::ofstream out(path, std::ios_base::binary);
  if (!(out << text << std::flush)) {
    std::fprintf(stderr, "colliding_labels: cannot write %s\n", path);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: colliding_labels COLLIDING_SOURCE RANDOM_SOURCE\n");
    return 2;
  }
  const std::vector<std::string> colliding = ijvm::bench::fnvCollidingNames(kStages);
  // The attack holds only while every name agrees in those bits; a slip here would leave a
  // benchmark that measures nothing.
  const std::uint64_t low = ijvm::bench::fnv1a64(colliding[0]) & 0xFFFFFFFFU;
  for (const std::string& name : colliding) {
    if ((ijvm::bench::fnv1a64(name) & 0xFFFFFFFFU) != low) {
      std::fprintf(stderr, "colliding_labels: %s does not collide\n", name.c_str());
      return 1;
    }
  }
  const std::vector<std::string> random =
      ijvm::bench::randomNames(colliding.size(), colliding[0].size(), kSeed);
  return writeSource(argv[1], colliding) && writeSource(argv[2], random) ? 0 : 1;
}
