#include "driver/disassembler.hpp"

#include "driver/instruction_table.hpp"
#include "listing/fields.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>

namespace ijvm {

namespace {

DisassemblyOutcome outputFailure() {
  return {DisassemblyStatus::OutputFailed, errno != 0 ? errno : EIO, nullptr};
}

} // namespace

DisassemblyOutcome disassemble(std::istream& in) {
  Instruction** const table = instructionTable();
  const int count = instructionCount();
  setWide(false);
  const Instruction* cutShort = nullptr;
  while (cutShort == nullptr) {
    bool matched = false;
    errno = 0;
    const auto byte = static_cast<unsigned char>(readByte(in));
    if (in.fail()) {
      break;
    }
    for (int entry = 0; entry < count; ++entry) {
      if (table[entry]->matchesOpcode(byte)) {
        matched = true;
        table[entry]->decode(in);
        // The opcode byte was there, so a failed stream now means its operands were cut off.
        if (in.fail()) {
          cutShort = table[entry];
        }
        break;
      }
    }
    if (!matched) {
      std::cout << "Catchall didn't catch";
      endLine(std::cout);
    }
    if (!std::cout) {
      return outputFailure();
    }
  }
  if (in.bad()) {
    return {DisassemblyStatus::InputUnreadable, errno != 0 ? errno : EIO, nullptr};
  }
  // A trailing WIDE leaves its field unflushed; a failure to write it must not go unnoticed.
  errno = 0;
  if (!std::cout.flush()) {
    return outputFailure();
  }
  if (cutShort != nullptr) {
    return {DisassemblyStatus::InputCutShort, 0, cutShort};
  }
  return {};
}

DisassemblyOutcome disassembleFile(const char* path) {
  errno = 0;
  std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
  if (!in.is_open()) {
    return {DisassemblyStatus::InputUnreadable, errno != 0 ? errno : ENOENT, nullptr};
  }
  return disassemble(in);
}

} // namespace ijvm
