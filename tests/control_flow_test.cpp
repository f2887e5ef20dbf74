// The control-flow check: each finding on the smallest program that shows it, and none on
// programs whose paths and stack depths are sound.
#include "analysis/control_flow.hpp"
#include "instructions/instruction_table.hpp"
#include "instructions/stack_effect.hpp"
#include "io/input_buffer.hpp"
#include "support/capture.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace ijvm {
namespace {

struct Checked {
  std::vector<std::string> findings; ///< "OFFSET: text", in the order reported
  DisassemblyStatus status;
};

// Checks `program` read from a stream, and as bytes in memory, which must find the same: every
// case below holds for both readings.
Checked check(const std::string& program) {
  InputBuffer input{std::string_view(program)};
  Checked checked;
  checked.status =
      checkControlFlow(input, [&](const Finding& finding) {
        checked.findings.push_back(std::to_string(finding.offset) + ": " + finding.text);
      }).status;
  Checked inMemory;
  inMemory.status =
      checkControlFlow(std::string_view(program), [&](const Finding& finding) {
        inMemory.findings.push_back(std::to_string(finding.offset) + ": " + finding.text);
      }).status;
  EXPECT_EQ(inMemory.findings, checked.findings) << test::toHex(program);
  EXPECT_EQ(inMemory.status, checked.status) << test::toHex(program);
  return checked;
}

TEST(ControlFlowTest, FindsEachFaultOnItsOwn) {
  const struct {
    const char* what;
    const char* program;
    std::vector<std::string> findings;
  } cases[] = {
      {"a sound program", "10 01 ac", {}},
      {"no input", "-", {}},
      {"a branch into an operand, which ends the path",
       "a7 00 04 10 05 ac",
       {"0: branch target 4 is inside an instruction",
        "3: no path from offset 0 reaches bytes 3..5"}},
      {"a branch to the instruction after a WIDE",
       "a7 00 04 c4 15 00 01 ac",
       {"0: branch target 4 is between a WIDE and the instruction it widens",
        "3: no path from offset 0 reaches bytes 3..7"}},
      {"a branch past the end",
       "10 00 99 00 10 10 01 ac",
       {"2: branch target 18 is outside the input"}},
      {"a branch before the start",
       "10 00 99 ff f0 10 01 ac",
       {"2: branch target -14 is outside the input"}},
      {"falling off the end", "00", {"0: execution can run past the last instruction"}},
      {"a branch to the end",
       "10 00 10 00 99 00 04 ac",
       {"4: execution can run past the last instruction"}},
      {"a branch to the end that is also the last instruction",
       "10 00 99 00 03",
       {"2: execution can run past the last instruction"}},
      {"bytes after a return", "10 00 ac 00 00", {"3: no path from offset 0 reaches bytes 3..4"}},
      {"a single unreached byte", "10 00 ac 00", {"3: no path from offset 0 reaches byte 3"}},
      {"a loop that no path enters, after a return",
       "10 01 ac a7 00 00",
       {"3: no path from offset 0 reaches bytes 3..5"}},
      {"code that only a branch back reaches",
       "a7 00 07 10 01 ac 00 a7 ff fc",
       {"6: no path from offset 0 reaches byte 6"}},
      {"an unknown opcode reached, which ends the path",
       "ff 00",
       {"0: execution can reach unknown opcode 0xff", "1: no path from offset 0 reaches byte 1"}},
      {"an unknown opcode not reached", "10 00 ac ff", {"3: no path from offset 0 reaches byte 3"}},
      {"a WIDE that widens a later ILOAD",
       "c4 00 15 00 01 ac",
       {"0: this WIDE widens the instruction at 2, not the NOP after it"}},
      {"a WIDE before a WIDE",
       "c4 c4 15 00 01 ac",
       {"0: this WIDE widens the instruction at 0, not the WIDE after it"}},
      {"a WIDE that widens nothing",
       "10 01 c4 00 ac",
       {"2: this WIDE widens nothing: no ILOAD or ISTORE follows"}},
      {"a WIDE before an unknown byte",
       "10 01 ac c4 42",
       {"3: no path from offset 0 reaches bytes 3..4",
        "3: this WIDE widens nothing: no ILOAD or ISTORE follows"}},
      {"a value taken from an empty stack",
       "57 10 00 ac",
       {"0: POP takes 1 value, but the stack holds 0"}},
      {"two values taken from a stack of one",
       "10 01 60 ac",
       {"2: IADD takes 2 values, but the stack holds 1"}},
      {"a loop that grows the stack",
       "10 00 59 a7 ff ff",
       {"3: GOTO reaches 2 with stack depth 2, another path with 1"}},
      {"a path that falls into a join with another depth",
       "10 00 10 00 99 00 05 10 07 ac",
       {"9: execution falls through to here with stack depth 2, another path with 1"}},
      // Joins met one after another along a path, each depth kept apart from the others'.
      {"a branch back to the last join passed, after others",
       "10 00 99 00 03 10 00 59 a7 ff ff",
       {"8: GOTO reaches 7 with stack depth 2, another path with 1"}},
      {"a branch back past the last join passed",
       "10 00 59 57 99 00 04 00 00 a7 ff f9",
       {"9: GOTO reaches 2 with stack depth 0, another path with 1"}},
      {"nothing said of the depth after INVOKEVIRTUAL", "b6 00 01 57 57 60 ac", {}},
      {"a join restores the depth that INVOKEVIRTUAL hid",
       "10 00 99 00 06 b6 00 01 57 ac",
       {"8: POP takes 1 value, but the stack holds 0"}},
      // Unreached lines are passed over, but not the branches and WIDEs among them, nor the join
      // that ends them.
      {"unreached ranges with a branch and a WIDE, between reached code",
       "a7 00 0a 10 01 99 00 01 c4 00 10 00 ac 00 57 a7 ff fc",
       {"3: no path from offset 0 reaches bytes 3..9",
        "5: branch target 6 is inside an instruction",
        "8: this WIDE widens nothing: no ILOAD or ISTORE follows",
        "13: no path from offset 0 reaches bytes 13..17",
        "15: branch target 11 is inside an instruction"}},
      // Only the branch back reaches the ILOAD, which the WIDE's flag still widens there.
      {"a branch back to a line that a WIDE before it widens",
       "c4 a7 00 07 15 00 01 ac a7 ff fc",
       {"0: this WIDE widens the instruction at 4, not the GOTO after it"}},
  };
  for (const auto& c : cases) {
    const Checked checked = check(test::parseHex(c.program));
    EXPECT_EQ(checked.findings, c.findings) << c.what;
    EXPECT_EQ(checked.status, DisassemblyStatus::Complete) << c.what;
  }
}

TEST(ControlFlowTest, ChecksACutShortInputUpToItsLastWholeInstruction) {
  const struct {
    const char* program;
    std::vector<std::string> findings;
    DisassemblyStatus status;
  } cases[] = {
      {"57 a7 00",
       {"0: POP takes 1 value, but the stack holds 0"},
       DisassemblyStatus::InputCutShort},
      // The branch targets the missing byte of the instruction cut short.
      {"a7 00 04 10",
       {"0: branch target 4 is inside an instruction"},
       DisassemblyStatus::InputCutShort},
      {"a7 00 04 c4",
       {"0: branch target 4 is between a WIDE and the instruction it widens"},
       DisassemblyStatus::InputEndsAfterWide},
      // A branch to the start of the line cut short is to an instruction, though not a whole one.
      {"a7 00 03 a7 00", {}, DisassemblyStatus::InputCutShort},
      {"c4", {}, DisassemblyStatus::InputEndsAfterWide},
  };
  for (const auto& c : cases) {
    const Checked checked = check(test::parseHex(c.program));
    EXPECT_EQ(checked.findings, c.findings) << c.program;
    EXPECT_EQ(checked.status, c.status) << c.program;
  }
}

TEST(ControlFlowTest, FindsNothingInTheBundledLoop) {
  std::ifstream in(std::string(IJVM_EXAMPLES_DIR) + "/loop.bin", std::ios_base::binary);
  const std::string program{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(check(program).findings, std::vector<std::string>{});
}

TEST(ControlFlowTest, ReportsEveryFindingInOffsetOrder) {
  // Findings meet out of order along the paths: the branch back is followed last.
  const Checked checked = check(test::parseHex("a7 00 08 57 ac ff ff ff a7 ff fb"));
  EXPECT_EQ(checked.findings,
            (std::vector<std::string>{"3: POP takes 1 value, but the stack holds 0",
                                      "5: no path from offset 0 reaches bytes 5..7"}));
}

// Each WIDE of a line has a finding at its own offset: the first among the line's other findings,
// the rest after them, whether the line is reached or not and whatever the flag passes.
TEST(ControlFlowTest, SaysEachWideOfALineAtItsOwnOffset) {
  const struct {
    const char* program;
    std::vector<std::string> findings;
  } cases[] = {
      {"c4 c4 c4 15 00 01 ac",
       {"0: this WIDE widens the instruction at 0, not the WIDE after it",
        "1: this WIDE widens the instruction at 0, not the WIDE after it"}},
      {"c4 c4 00 15 00 01 ac",
       {"0: this WIDE widens the instruction at 3, not the WIDE after it",
        "1: this WIDE widens the instruction at 3, not the NOP after it"}},
      {"c4 c4 c4 57",
       {"0: this WIDE widens nothing: no ILOAD or ISTORE follows",
        "0: POP takes 1 value, but the stack holds 0",
        "0: execution can run past the last instruction",
        "1: this WIDE widens nothing: no ILOAD or ISTORE follows",
        "2: this WIDE widens nothing: no ILOAD or ISTORE follows"}},
      {"a7 00 08 c4 c4 c4 00 00 15 00 01 ac",
       {"3: no path from offset 0 reaches bytes 3..7",
        "3: this WIDE widens the instruction at 8, not the WIDE after it",
        "4: this WIDE widens the instruction at 8, not the WIDE after it",
        "5: this WIDE widens the instruction at 8, not the NOP after it"}},
      {"c4 c4 ff 15 00 01 ac",
       {"0: this WIDE widens the instruction at 3, not the WIDE after it",
        "0: execution can reach unknown opcode 0xff",
        "1: this WIDE widens the instruction at 3, not the byte 0xff after it",
        "3: no path from offset 0 reaches bytes 3..6"}},
      {"10 01 c4 c4 99 00 05 15 00 01 ac",
       {"2: this WIDE widens the instruction at 7, not the WIDE after it",
        "2: branch target 9 is inside an instruction",
        "3: this WIDE widens the instruction at 7, not the IFEQ after it"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(test::parseHex(c.program)).findings, c.findings) << c.program;
  }
}

// A line of many WIDEs before an instruction that does not take the flag: one finding for each,
// in order, the last naming the instruction.
TEST(ControlFlowTest, SaysEveryWideOfALongLine) {
  constexpr std::size_t kWides = 5000;
  const std::string program = std::string(kWides, '\xC4') + test::parseHex("00 15 00 01 ac");
  std::vector<std::string> expected;
  for (std::size_t wide = 0; wide < kWides; ++wide) {
    expected.push_back(std::to_string(wide) + ": this WIDE widens the instruction at " +
                       std::to_string(kWides + 1) + ", not the " +
                       (wide + 1 < kWides ? "WIDE" : "NOP") + " after it");
  }
  EXPECT_EQ(check(program).findings, expected);
}

// What a check that wants `wanted` reports, each finding as "OFFSET KIND: text".
std::vector<std::string> reported(const std::string& program, FindingKinds wanted) {
  InputBuffer input{std::string_view(program)};
  std::vector<std::string> findings;
  checkControlFlow(
      input,
      [&](const Finding& finding) {
        findings.push_back(std::to_string(finding.offset) + " " +
                           std::to_string(static_cast<int>(finding.kind)) + ": " + finding.text);
      },
      wanted);
  return findings;
}

// Leaving kinds out leaves out their findings and nothing else: the rest come in the same order
// and words as when every kind is wanted, WIDE findings after a line's first byte included.
TEST(ControlFlowTest, ReportsOnlyTheKindsItIsAskedFor) {
  const FindingKind kinds[] = {
      FindingKind::BranchIntoInstruction, FindingKind::BranchIntoWide,
      FindingKind::BranchOutsideInput,    FindingKind::RunsPastEnd,
      FindingKind::Unreachable,           FindingKind::UnknownOpcodeReached,
      FindingKind::WideWidensLater,       FindingKind::WideWidensNothing,
      FindingKind::StackUnderflow,        FindingKind::StackDepthsDiffer,
  };
  // Between them, every kind; the last two put several kinds on one line, with WIDE findings
  // before and after the others.
  const char* const programs[] = {
      "a7 00 04 10 05 ac",
      "a7 00 04 c4 15 00 01 ac",
      "10 00 99 00 10 10 01 ac",
      "ff 00",
      "c4 00 15 00 01 ac",
      "10 01 c4 00 ac",
      "10 00 59 a7 ff ff",
      "10 00 10 00 99 00 05 10 07 ac",
      "c4 c4 57",
      "a7 00 03 c4 c4 ff c4 c4 15 00 01 a7 ff f5",
  };
  std::vector<bool> seen(std::size(kinds));
  for (const char* const text : programs) {
    const std::string program = test::parseHex(text);
    const std::vector<std::string> all = reported(program, FindingKinds::all());
    const auto isOf = [](FindingKind kind) {
      return [kind](const std::string& finding) {
        return finding.find(" " + std::to_string(static_cast<int>(kind)) + ":") !=
               std::string::npos;
      };
    };
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      std::vector<std::string> expected = all;
      std::erase_if(expected, isOf(kinds[k]));
      seen[k] = seen[k] || expected.size() < all.size();
      EXPECT_EQ(reported(program, FindingKinds::all().without(kinds[k])), expected)
          << text << " without kind " << k;
    }
    // ijasm's choice: the check's own words on WIDE left out.
    std::vector<std::string> expected = all;
    std::erase_if(expected, isOf(FindingKind::WideWidensLater));
    std::erase_if(expected, isOf(FindingKind::WideWidensNothing));
    EXPECT_EQ(reported(program, FindingKinds::all()
                                    .without(FindingKind::WideWidensLater)
                                    .without(FindingKind::WideWidensNothing)),
              expected)
        << text;
  }
  EXPECT_EQ(seen, std::vector<bool>(std::size(kinds), true));
}

// Random programs, mostly of opcodes with short branches so that paths cross back and forth:
// the findings are in offset order, and the same when the bytes come in chunks the walk along
// the paths has to seek across.
TEST(ControlFlowTest, FindsTheSameInChunksAsInOnePiece) {
  const unsigned char opcodes[] = {0x10, 0x59, 0xA7, 0x60, 0x99, 0x9B, 0x9F, 0x84, 0x15,
                                   0xB6, 0xAC, 0x36, 0x57, 0x5F, 0xC4, 0x00, 0xFF};
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    std::string program;
    const std::size_t size = 1 + random() % 400;
    while (program.size() < size) {
      program += static_cast<char>(opcodes[random() % std::size(opcodes)]);
      if (random() % 3 == 0) {
        // A branch operand of -8..7: targets near the branch, before and after it.
        const int distance = static_cast<int>(random() % 16) - 8;
        program += static_cast<char>(distance < 0 ? 0xFF : 0x00);
        program += static_cast<char>(distance & 0xFF);
      }
    }
    const Checked whole = check(program);
    const std::size_t first = random() % program.size();
    const std::vector<std::string> chunks{program.substr(0, first), program.substr(first, 7),
                                          program.substr(std::min(program.size(), first + 7))};
    InputBuffer pieces{std::span<const std::string>(chunks)};
    std::vector<std::string> found;
    std::vector<std::uint64_t> offsets;
    const DisassemblyStatus status =
        checkControlFlow(pieces, [&](const Finding& finding) {
          found.push_back(std::to_string(finding.offset) + ": " + finding.text);
          offsets.push_back(finding.offset);
        }).status;
    EXPECT_EQ(found, whole.findings) << test::toHex(program);
    EXPECT_EQ(status, whole.status);
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << test::toHex(program);
  }
}

// The counts the check uses, stated independently of the catalogue's texts they are read from.
TEST(StackEffectTest, CountsEveryInstructionsValues) {
  const struct {
    const char* mnemonic;
    StackCounts counts;
  } expected[] = {
      {"BIPUSH", {0, 1, true}},
      {"DUP", {1, 2, true}},
      {"GOTO", {0, 0, true}},
      {"IADD", {2, 1, true}},
      {"IAND", {2, 1, true}},
      {"IFEQ", {1, 0, true}},
      {"IFLT", {1, 0, true}},
      {"IF_ICMPEQ", {2, 0, true}},
      {"IINC", {0, 0, true}},
      {"ILOAD", {0, 1, true}},
      {"INVOKEVIRTUAL", {0, 0, false}},
      {"IOR", {2, 1, true}},
      {"IRETURN", {1, 0, true}},
      {"ISTORE", {1, 0, true}},
      {"ISUB", {2, 1, true}},
      {"LDC_W", {0, 1, true}},
      {"NOP", {0, 0, true}},
      {"POP", {1, 0, true}},
      {"SWAP", {2, 2, true}},
      {"WIDE", {0, 0, true}},
  };
  for (const auto& e : expected) {
    const Instruction* instruction = findByMnemonic(e.mnemonic);
    ASSERT_NE(instruction, nullptr) << e.mnemonic;
    const StackCounts counts = stackCounts(instruction->stackEffect());
    EXPECT_EQ(counts.known, e.counts.known) << e.mnemonic;
    if (e.counts.known) {
      EXPECT_EQ(counts.pops, e.counts.pops) << e.mnemonic;
      EXPECT_EQ(counts.pushes, e.counts.pushes) << e.mnemonic;
    }
  }
  EXPECT_FALSE(stackCounts("").known);
}

} // namespace
} // namespace ijvm
