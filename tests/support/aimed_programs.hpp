#pragma once

#include <array>
#include <random>
#include <string>

namespace ijvm::test {

/// Where a generated branch is sent.
enum class Aim { LineStart, Operand, AfterWide, Outside, End, kCount };

inline constexpr const char* kAimNames[] = {"line start", "operand", "after WIDE", "outside",
                                            "end"};

/// How a generated program ends.
enum class Ending { Complete, CutShort, Wide };

struct AimedProgram {
  std::string program;
  std::array<int, static_cast<int>(Aim::kCount)> aims{}; ///< branches sent to each kind of aim
};

/// A random program of `instructions` instructions, at least a quarter of them branches, each
/// branch sent to a random offset of a random kind: the start of a line (WIDE included), an
/// operand byte, the byte after a WIDE, outside the program, or its very end. Runs of WIDEs,
/// WIDE before instructions it does not widen and unknown bytes are among the instructions, and
/// IRETURN too `withReturns`.
AimedProgram generateAimedProgram(std::mt19937& random, int instructions, Ending ending,
                                  bool withReturns = false);

} // namespace ijvm::test
