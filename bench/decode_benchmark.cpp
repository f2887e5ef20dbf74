// The decode loop in process, its listing sent to a stream that discards it: the cost of
// decoding and formatting, without the system calls of a real standard output.
#include "bench/program_generator.hpp"
#include "driver/disassembler.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

// Accepts everything and keeps nothing, through a buffer like a real stream's.
class DiscardingBuffer : public std::streambuf {
public:
  DiscardingBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  std::size_t newlines = 0;
  bool countNewlines = false;

protected:
  int_type overflow(int_type c) override {
    drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      sputc(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    drain();
    return 0;
  }

private:
  void drain() {
    if (countNewlines) {
      newlines += static_cast<std::size_t>(std::count(pbase(), pptr(), '\n'));
    }
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  char buffer_[8192];
};

void decodeLoop(benchmark::State& state) {
  const std::string program =
      ijvm::bench::generateProgram(static_cast<std::size_t>(state.range(0)), 1);
  DiscardingBuffer discard;
  std::streambuf* const original = std::cout.rdbuf(&discard);

  // Every generated instruction has a line of its own, so lines count instructions.
  discard.countNewlines = true;
  std::istringstream first(program);
  ijvm::disassemble(first);
  std::cout.flush();
  const auto instructions = static_cast<std::int64_t>(discard.newlines);
  discard.countNewlines = false;

  for (auto _ : state) {
    std::istringstream in(program);
    benchmark::DoNotOptimize(ijvm::disassemble(in));
  }
  std::cout.rdbuf(original);
  state.SetItemsProcessed(state.iterations() * instructions);
}

BENCHMARK(decodeLoop)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
