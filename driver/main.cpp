#include "driver/disassembler.hpp"

#include <cstring>
#include <iostream>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr const char* kDefaultInput = "j.out";

} // namespace

int main(int argc, char** argv) {
  const char* const path = argc >= 2 ? argv[1] : kDefaultInput;
  const ijvm::DisassemblyOutcome outcome = ijvm::disassembleFile(path);
  switch (outcome.status) {
  case ijvm::DisassemblyStatus::Complete:
    return kExitSuccess;
  case ijvm::DisassemblyStatus::InputUnreadable:
    std::cerr << "ijdis: " << path << ": " << std::strerror(outcome.systemError) << '\n';
    break;
  case ijvm::DisassemblyStatus::InputCutShort:
    std::cerr << "ijdis: " << path << ": input ends inside the operands of "
              << outcome.cutShort->mnemonic << '\n';
    break;
  case ijvm::DisassemblyStatus::OutputFailed:
    std::cerr << "ijdis: standard output: " << std::strerror(outcome.systemError) << '\n';
    break;
  }
  return kExitFailure;
}
