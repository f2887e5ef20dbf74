// Arbitrary text through the assembler: either it reports errors and produces nothing, or its
// bytes list as a complete program whose listing assembles back to the same bytes, or they are
// a program file in canonical form. The -L
// listing of the same text, set aside line by line, comes back with every source line and no
// line that ends in a space.
#include "assembler/assembler.hpp"
#include "driver/disassembler.hpp"
#include "fuzz/fuzz_check.hpp"
#include "io/spill_file.hpp"
#include "support/capture.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>

namespace {

class IgnoredDiagnostics : public ijvm::Diagnostics {
public:
  void report(Kind, std::string_view) override {}
};

// The -L listing of `text`, which assembles to `bytes`.
void checkAssemblerListing(const std::string& text, const std::string& bytes) {
  ijvm::SpillFile lines;
  ijvm::SpillFile listing;
  FUZZ_CHECK(lines.open() == 0 && listing.open() == 0);
  std::istringstream source(text);
  IgnoredDiagnostics diagnostics;
  const ijvm::AssemblyResult result = ijvm::assemble(*source.rdbuf(), "fuzz", diagnostics, &lines);
  FUZZ_CHECK(result.bytes == bytes && result.listingError == 0);
  FUZZ_CHECK(ijvm::writeAssemblerListing(result, lines, listing) == 0);
  FUZZ_CHECK(listing.rewind() == 0);
  std::string written(listing.size(), '\0');
  int error = 0;
  FUZZ_CHECK(listing.read(written.data(), written.size(), error) == written.size() && error == 0);
  FUZZ_CHECK(written.empty() || written.back() == '\n');
  FUZZ_CHECK(written.find(" \n") == std::string::npos);
  std::size_t sourceLines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  sourceLines += !text.empty() && text.back() != '\n' ? 1 : 0;
  FUZZ_CHECK(static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')) >=
             sourceLines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream source(text);
  const ijvm::Assembly assembly = ijvm::assemble(source, "fuzz");
  if (!assembly.errors.empty()) {
    FUZZ_CHECK(assembly.bytes.empty());
    return 0;
  }
  checkAssemblerListing(text, assembly.bytes);
  if (assembly.program) {
    // A program file: it holds the program read back, in the canonical form that writing gives.
    FUZZ_CHECK(ijvm::writeProgramFile(*assembly.program) == assembly.bytes);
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
