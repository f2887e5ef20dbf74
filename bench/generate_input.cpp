// Writes a deterministic benchmark program to standard output.
// Usage: generate_input SIZE_IN_BYTES [SEED]
#include "bench/program_generator.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: generate_input SIZE_IN_BYTES [SEED]\n");
    return 2;
  }
  const std::size_t size = std::strtoull(argv[1], nullptr, 10);
  const unsigned seed = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  const std::string program = ijvm::bench::generateProgram(size, seed);
  return std::fwrite(program.data(), 1, program.size(), stdout) == program.size() ? 0 : 1;
}
