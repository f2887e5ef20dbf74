#include "driver/descriptor_buffer.hpp"
#include "driver/disassembler.hpp"

#include <unistd.h>

#include <cstring>
#include <iostream>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr const char* kDefaultInput = "j.out";

// Sends standard output straight to its descriptor while it lives: the listing is flushed at
// every newline, and this makes each flush one write(2) with nothing else around it.
class DirectStandardOutput {
public:
  DirectStandardOutput() : buffer_(STDOUT_FILENO), original_(std::cout.rdbuf(&buffer_)) {}
  DirectStandardOutput(const DirectStandardOutput&) = delete;
  DirectStandardOutput& operator=(const DirectStandardOutput&) = delete;
  ~DirectStandardOutput() { std::cout.rdbuf(original_); }

private:
  ijvm::DescriptorBuffer buffer_;
  std::streambuf* original_;
};

ijvm::DisassemblyOutcome disassembleToStandardOutput(const char* path) {
  const DirectStandardOutput output;
  return ijvm::disassembleFile(path);
}

} // namespace

int main(int argc, char** argv) {
  const char* const path = argc >= 2 ? argv[1] : kDefaultInput;
  const ijvm::DisassemblyOutcome outcome = disassembleToStandardOutput(path);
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
