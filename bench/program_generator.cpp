/*
 * Builds deterministic random benchmark programs from what the instruction table reports, without
 * naming any opcode. askTable runs once, on the first call to generateProgram, and learns each
 * instruction's operand length by decoding it through firstRecord. It then decodes each
 * instruction again behind the prefix to find the ones the prefix lengthens. generateProgram draws
 * every choice from an mt19937 seeded by the caller, so the same size and seed give the same
 * bytes. generateProgramFile packs several such bodies into a Program and writes it through
 * writeProgramFile.
 */
#include "bench/program_generator.hpp"

#include "decode/records.hpp"
#include "driver/disassembler.hpp"
#include "instructions/instruction_table.hpp"
#include "program/program_file.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace ijvm::bench {

namespace {

struct Encoding {
  unsigned char opcode;
  int operandBytes;
};

// What the generator needs of the instruction set, asked of the instruction table: the opcode
// and operand length of each instruction, as decoding it finds them.
struct InstructionSet {
  std::vector<Encoding> plain;     ///< every instruction but the prefix, in table order
  std::vector<Encoding> widenable; ///< those that a prefix lengthens, with their wide length
  unsigned char prefix = 0;
  unsigned char filler = 0xFF; ///< the lowest opcode without operands
};

// Four zero bytes follow each opcode so that decoding never runs out of input. The operand length
// is the record's length minus the opcode byte, or minus two when the prefix comes first. An entry
// that does not end a line is taken as the prefix; if there were several, the last one in the
// table would win.
InstructionSet askTable() {
  InstructionSet set;
  Instruction** const table = instructionTable();
  const std::string operandRoom(4, '\0');
  for (int entry = 0; entry < instructionCount(); ++entry) {
    const int opcode = table[entry]->opcode;
    // Opcodes outside 0..0xFF cannot be written as one byte, so they are skipped.
    if (opcode < 0 || opcode > 0xFF) {
      continue;
    }
    const auto byte = static_cast<char>(opcode);
    if (!table[entry]->endsLine()) {
      set.prefix = static_cast<unsigned char>(opcode);
      continue;
    }
    const DecodeRecord record = firstRecord(byte + operandRoom);
    // The filler stays 0xFF when no decoded record is one byte long.
    if (record.length == 1 && static_cast<unsigned char>(opcode) < set.filler) {
      set.filler = static_cast<unsigned char>(opcode);
    }
    set.plain.push_back({static_cast<unsigned char>(opcode), static_cast<int>(record.length) - 1});
  }
  for (const Encoding& encoding : set.plain) {
    const std::string widened{static_cast<char>(set.prefix), static_cast<char>(encoding.opcode)};
    const DecodeRecord record = firstRecord(widened + operandRoom);
    const int wideOperands = static_cast<int>(record.length) - 2;
    // Only the instructions whose operand length changes behind the prefix are kept as widenable.
    if (wideOperands != encoding.operandBytes) {
      set.widenable.push_back({encoding.opcode, wideOperands});
    }
  }
  return set;
}

constexpr unsigned char kUnknownBytes[] = {0x01, 0x02, 0x42, 0xFF};
constexpr unsigned kUnknownOneIn = 64;
constexpr unsigned kWideOneIn = 32;

} // namespace

std::string generateProgram(std::size_t size, unsigned seed) {
  static const InstructionSet set = askTable();
  std::mt19937 random(seed);
  std::string program;
  program.reserve(size);
  while (program.size() < size) {
    // The order of the random() calls fixes the output for a seed, so changing or reordering a
    // draw changes every generated program.
    if (random() % kUnknownOneIn == 0) {
      program.push_back(static_cast<char>(kUnknownBytes[random() % std::size(kUnknownBytes)]));
      continue;
    }
    Encoding encoding = set.plain[random() % set.plain.size()];
    // A prefixed instruction is drawn only while at least four bytes remain. Once the prefix is
    // pushed, the plain choice is replaced by a widenable one.
    const bool wide = random() % kWideOneIn == 0 && program.size() + 4 <= size;
    if (wide) {
      program.push_back(static_cast<char>(set.prefix));
      encoding = set.widenable[random() % set.widenable.size()];
    }
    // For example, with size 10 and 9 bytes written, a two-operand instruction would need 3 bytes,
    // so the one-byte filler ends the program instead.
    if (program.size() + 1 + static_cast<std::size_t>(encoding.operandBytes) > size) {
      // An instruction without operands fills the last bytes without cutting one off.
      program.push_back(static_cast<char>(set.filler));
      continue;
    }
    program.push_back(static_cast<char>(encoding.opcode));
    for (int i = 0; i < encoding.operandBytes; ++i) {
      program.push_back(static_cast<char>(random()));
    }
  }
  return program;
}

// Each method's body comes from generateProgram with seed + index.
GeneratedProgramFile generateProgramFile(std::size_t methods, std::size_t bodySize, unsigned seed) {
  constexpr std::uint16_t kParameters = 3; // the object reference and two arguments
  constexpr std::uint16_t kLocals = 3;
  GeneratedProgramFile generated;
  Program program;
  for (std::size_t index = 0; index < methods; ++index) {
    const std::string body = generateProgram(bodySize, seed + static_cast<unsigned>(index));
    Method method;
    // This is the 1-based position of the offset entry pushed below. Method 0 gets poolIndex 1,
    // with pool[0]=0 and pool[1]=offset; method 1 gets 3.
    method.poolIndex = static_cast<std::uint16_t>(program.pool.size() + 1);
    method.offset = static_cast<std::uint32_t>(program.methodArea.size());
    method.parameterCount = kParameters;
    method.localCount = kLocals;
    // The header holds the parameter and local counts as two-byte values with the high byte first.
    // The method's offset points at this header, not at the body.
    program.methodArea += {0, static_cast<char>(kParameters), 0, static_cast<char>(kLocals)};
    program.methodArea += body;
    method.end = static_cast<std::uint32_t>(program.methodArea.size());
    program.pool.push_back(static_cast<std::int32_t>(index));
    program.pool.push_back(static_cast<std::int32_t>(method.offset));
    program.methods.push_back(method);
    // The code field holds the bodies alone, without their headers.
    generated.code += body;
  }
  generated.file = writeProgramFile(program);
  return generated;
}

} // namespace ijvm::bench
