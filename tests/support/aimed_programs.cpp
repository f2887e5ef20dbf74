/*
 * Builds a random program by drawing instruction forms from a fixed list and appending them. While
 * appending, it records the offsets of line starts, operand bytes, bytes right after a WIDE, and
 * branch opcodes. Once the optional ending is added, it rewrites each branch's 16-bit operand to
 * point at a randomly chosen kind of target. It counts how many branches went to each kind.
 * findClaimant asks the instruction table whether an opcode is a branch.
 */
#include "support/aimed_programs.hpp"

#include "instructions/instruction_table.hpp"
#include "support/vectors.hpp"

#include <algorithm>
#include <vector>

namespace ijvm::test {

namespace {

// The table entry that claims `byte`.
const Instruction& findClaimant(unsigned char byte) {
  Instruction** const table = instructionTable();
  return **std::find_if(table, table + instructionCount(),
                        [byte](Instruction* entry) { return entry->matchesOpcode(byte); });
}

} // namespace

AimedProgram generateAimedProgram(std::mt19937& random, int instructions, Ending ending,
                                  bool withReturns) {
  // Parsed before the loop: the large case draws hundreds of thousands of forms.
  std::vector<std::string> forms = [] {
    std::vector<std::string> parsed;
    // GOTO and IFEQ appear twice in this list, so they are drawn twice as often as the other
    // forms. No form ends in 0xC4, which the WIDE loop below relies on.
    for (const char* hex :
         {"a7 00 00",    "99 00 00",    "9b 00 00", "9f 00 00",    "a7 00 00", "99 00 00",
          "00",          "60",          "10 85",    "15 07",       "84 01 ff", "13 01 02",
          "c4 15 01 2c", "c4 36 00 05", "c4 60",    "c4 a7 00 00", "c4 ff",    "c4 c4 15 00 01",
          "ff",          "01"}) {
      parsed.push_back(parseHex(hex));
    }
    return parsed;
  }();
  if (withReturns) {
    forms.push_back(parseHex("ac"));
  }
  std::string program;
  std::vector<std::size_t> lineStarts;
  std::vector<std::size_t> operandBytes;
  std::vector<std::size_t> afterWide;
  std::vector<std::size_t> branches; ///< opcode offsets
  for (int i = 0; i < instructions; ++i) {
    const std::string& bytes = forms[random() % forms.size()];
    lineStarts.push_back(program.size());
    std::size_t at = 0;
    // Each leading WIDE records the offset of the byte after it, and the loop stops at the first
    // byte that is not a WIDE. For "c4 c4 15 00 01" appended at size 10, it records 11 and 12, and
    // the opcode is read at 12.
    while (static_cast<unsigned char>(bytes[at]) == 0xC4) {
      afterWide.push_back(program.size() + ++at);
    }
    const auto opcode = static_cast<unsigned char>(bytes[at]);
    // Branches are recorded at their opcode's offset, which includes a GOTO behind a WIDE, so the
    // patch below writes the two bytes after that opcode.
    if (findClaimant(opcode).isBranch()) {
      branches.push_back(program.size() + at);
    }
    for (std::size_t operand = at + 1; operand < bytes.size(); ++operand) {
      operandBytes.push_back(program.size() + operand);
    }
    program += bytes;
  }
  // The tail bytes are neither line starts nor operands, so no branch aims into them, but they do
  // count toward program.size() for End and Outside.
  if (ending == Ending::CutShort) {
    program += parseHex(random() % 2 == 0 ? "a7 00" : "10");
  } else if (ending == Ending::Wide) {
    program += '\xC4';
  }

  AimedProgram generated;
  const auto pick = [&](const std::vector<std::size_t>& offsets) {
    return static_cast<long long>(offsets[random() % offsets.size()]);
  };
  for (const std::size_t branch : branches) {
    auto aim = static_cast<Aim>(random() % static_cast<unsigned>(Aim::kCount));
    // picking from an empty list would take a modulo by zero. LineStart and Operand are never
    // empty when a branch exists, since every branch form is a line with operand bytes.
    if (aim == Aim::AfterWide && afterWide.empty()) {
      aim = Aim::LineStart;
    }
    long long target = 0;
    switch (aim) {
    case Aim::LineStart:
      target = pick(lineStarts);
      break;
    case Aim::Operand:
      target = pick(operandBytes);
      break;
    case Aim::AfterWide:
      target = pick(afterWide);
      break;
    case Aim::Outside:
      // Outside lands 1 to 100 bytes before offset 0, or 1 to 100 bytes past the end.
      target = random() % 2 == 0 ? -1 - static_cast<long long>(random() % 100)
                                 : static_cast<long long>(program.size() + 1 + random() % 100);
      break;
    case Aim::End:
    case Aim::kCount:
      target = static_cast<long long>(program.size());
      break;
    }
    // This counts the kind actually used, after any fallback from AfterWide.
    ++generated.aims[static_cast<std::size_t>(aim)];
    // The offset is relative to the branch opcode and is stored big-endian in 16 bits. A branch at
    // 20 aimed at 5 gives -15, which is written as ff f1.
    const long long offset = target - static_cast<long long>(branch);
    program[branch + 1] = static_cast<char>((offset >> 8) & 0xFF);
    program[branch + 2] = static_cast<char>(offset & 0xFF);
  }
  generated.program = program;
  return generated;
}

} // namespace ijvm::test
