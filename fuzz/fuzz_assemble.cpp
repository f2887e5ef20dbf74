// Arbitrary text through the assembler: either it reports errors and produces nothing, or its
// bytes list as a complete program whose listing assembles back to the same bytes.
#include "assembler/assembler.hpp"
#include "driver/disassembler.hpp"
#include "fuzz/fuzz_check.hpp"
#include "support/capture.hpp"

#include <cstdint>
#include <iostream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream source(std::string(reinterpret_cast<const char*>(data), size));
  const ijvm::Assembly assembly = ijvm::assemble(source, "fuzz");
  if (!assembly.errors.empty()) {
    FUZZ_CHECK(assembly.bytes.empty());
    return 0;
  }

  std::istringstream program(assembly.bytes);
  std::string listing;
  {
    const ijvm::test::CapturedStream out(std::cout);
    FUZZ_CHECK(ijvm::disassemble(program).status == ijvm::DisassemblyStatus::Complete);
    listing = out.text();
  }
  std::istringstream relisted(listing);
  const ijvm::Assembly again = ijvm::assemble(relisted, "listing");
  FUZZ_CHECK(again.errors.empty());
  FUZZ_CHECK(again.bytes == assembly.bytes);
  return 0;
}
