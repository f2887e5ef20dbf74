// Arbitrary bytes run as a raw method body, and, when they read as a program file, as a
// program, under a small step limit. Beyond not crashing: every run ends with a value or with a
// fault inside the code it ran (in a method of the program, for a program), and a traced run
// ends the same way, its steps numbered 1, 2, ... with the last within the step limit.
#include "fuzz/fuzz_check.hpp"
#include "machine/machine.hpp"
#include "program/program_file.hpp"

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr ijvm::MachineLimits kLimits{2000, ijvm::kRawBodyLocals + 4096};

class StepCounter : public ijvm::TraceSink {
public:
  void step(const ijvm::TraceStep& step) override {
    FUZZ_CHECK(step.step == steps + 1);
    FUZZ_CHECK(!step.bytes.empty());
    FUZZ_CHECK(!ijvm::instructionText(step.bytes, step.wideIndex).empty());
    steps = step.step;
  }
  std::uint64_t steps = 0;
};

void checkEnd(const ijvm::RunOutcome& outcome, std::size_t codeSize, const ijvm::Program* program) {
  if (const auto* fault = std::get_if<ijvm::MachineFault>(&outcome)) {
    FUZZ_CHECK(!fault->what.empty());
    FUZZ_CHECK(fault->offset <= codeSize);
    FUZZ_CHECK(fault->method.has_value() == (program != nullptr));
    if (program != nullptr) {
      FUZZ_CHECK(*fault->method < program->methods.size());
    }
  }
}

template <typename Run>
void runBothWays(const Run& run, std::size_t codeSize, const ijvm::Program* program) {
  const ijvm::RunOutcome plain = run(nullptr);
  checkEnd(plain, codeSize, program);
  StepCounter counter;
  FUZZ_CHECK(run(&counter) == plain);
  FUZZ_CHECK(counter.steps <= kLimits.maxSteps);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first bytes, as words, are also the arguments: locals that branches and loops depend on.
  std::vector<std::int32_t> arguments;
  for (std::size_t at = 0; at + 4 <= std::min<std::size_t>(size, 16); at += 4) {
    arguments.push_back(static_cast<std::int32_t>(std::uint32_t{data[at]} << 24 |
                                                  std::uint32_t{data[at + 1]} << 16 |
                                                  std::uint32_t{data[at + 2]} << 8 | data[at + 3]));
  }
  runBothWays(
      [&](ijvm::TraceSink* trace) { return ijvm::runRawBody(bytes, arguments, kLimits, trace); },
      size, nullptr);
  if (ijvm::hasProgramMagic(bytes)) {
    const auto read = ijvm::readProgramFile(bytes);
    if (const auto* program = std::get_if<ijvm::Program>(&read)) {
      const std::vector<std::int32_t> parameters(ijvm::entryArgumentCount(*program), 1);
      runBothWays(
          [&](ijvm::TraceSink* trace) {
            return ijvm::runProgram(*program, parameters, kLimits, trace);
          },
          program->methodArea.size(), program);
    }
  }
  return 0;
}
