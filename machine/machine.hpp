#pragma once

#include "program/program_file.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ijvm {

/// Locals of a raw method body's frame: every index that WIDE can name.
inline constexpr std::size_t kRawBodyLocals = 65536;
inline constexpr std::uint64_t kDefaultMaxSteps = 1'000'000'000;
inline constexpr std::uint64_t kDefaultMaxStackWords = std::uint64_t{1} << 20;

/// How far a run may go. A step is one listing line executed: a WIDE and the instruction after it
/// count as one. The stack counts every frame's locals and operands, in words.
struct MachineLimits {
  std::uint64_t maxSteps = kDefaultMaxSteps;
  std::uint64_t maxStackWords = kDefaultMaxStackWords;
};

/// Why a run stopped without a result.
struct MachineFault {
  std::uint32_t offset = 0; ///< of the faulting instruction (method-area offset in a program)
  std::optional<std::size_t> method; ///< index in the program's methods; none for a raw body
  std::string what;

  bool operator==(const MachineFault&) const = default;
};

/// The value that the entry method returned, or the fault that ended the run.
using RunOutcome = std::variant<std::int32_t, MachineFault>;

/// One executed step, as a trace shows it.
struct TraceStep {
  std::uint64_t step = 0;              ///< counted from 1
  std::uint32_t offset = 0;            ///< of its first byte (a WIDE that prefixes it included)
  std::optional<std::size_t> method;   ///< as in MachineFault
  std::string_view bytes;              ///< the step's bytes, WIDE prefixes included
  bool wideIndex = false;              ///< a local index operand took two bytes
  std::span<const std::int32_t> stack; ///< the current frame's operand stack, bottom first
  /// The local that the step wrote (ISTORE, IINC): its index and new value.
  std::optional<std::pair<std::uint32_t, std::int32_t>> changedLocal;
};

/// Receives each step of a traced run. Only traced runs call it: an untraced run is compiled
/// without the calls.
class TraceSink {
public:
  virtual ~TraceSink() = default;
  virtual void step(const TraceStep& step) = 0;
};

/// Runs `code` as a raw method body from offset 0, with `arguments` as locals 0, 1, ...
RunOutcome runRawBody(std::string_view code, std::span<const std::int32_t> arguments,
                      const MachineLimits& limits, TraceSink* trace = nullptr);

/// Calls `program`'s entry method with an object reference of 0 and `arguments`, which must be
/// as many as its parameters.
RunOutcome runProgram(const Program& program, std::span<const std::int32_t> arguments,
                      const MachineLimits& limits, TraceSink* trace = nullptr);

/// How many arguments the entry method of `program` takes (its object reference not counted).
std::size_t entryArgumentCount(const Program& program);

/// The instruction text of a step as `ijdis -a` shows it after the address field.
std::string instructionText(std::string_view bytes, bool wideIndex);

} // namespace ijvm
