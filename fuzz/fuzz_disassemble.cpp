// Arbitrary bytes through the decode loop, with the listing captured in memory. Beyond not
// crashing, the listing must have the shape an independent reading of the bytes predicts, hold
// only instruction lines and unknown-opcode lines, and every form of it (plain, with addresses,
// with labels, with both) must assemble back to the input whenever the input is complete. The
// control-flow check must end as the listing does, report in offset order within the input, and
// find the same whether the bytes come in one piece or in chunks it has to seek across. The jump
// column, cut off every line of the listing with addresses and labels, leaves that listing.
#include "analysis/control_flow.hpp"
#include "assembler/assembler.hpp"
#include "driver/disassembler.hpp"
#include "fuzz/fuzz_check.hpp"
#include "support/capture.hpp"
#include "support/oracle.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Checked {
  std::vector<ijvm::Finding> findings;
  ijvm::DisassemblyStatus status;
};

Checked check(ijvm::InputBuffer& input) {
  Checked checked;
  checked.status = ijvm::checkControlFlow(input, [&](const ijvm::Finding& finding) {
                     checked.findings.push_back(finding);
                   }).status;
  return checked;
}

// The bytes in up to three chunks, split where the bytes themselves say.
std::vector<std::string> chunksOf(const std::string& program) {
  if (program.size() < 2) {
    return {program};
  }
  const std::size_t first = static_cast<unsigned char>(program[0]) % program.size();
  const std::size_t second =
      first + static_cast<unsigned char>(program[1]) % (program.size() - first);
  return {program.substr(0, first), program.substr(first, second - first), program.substr(second)};
}

void checkControlFlow(const std::string& program, ijvm::DisassemblyStatus listed) {
  ijvm::InputBuffer whole{std::string_view(program)};
  const Checked checked = check(whole);
  FUZZ_CHECK(checked.status == listed);
  std::uint64_t last = 0;
  std::uint64_t unreachedEnd = 0;
  for (const ijvm::Finding& finding : checked.findings) {
    FUZZ_CHECK(finding.offset >= last && finding.offset < program.size());
    last = finding.offset;
    if (finding.kind == ijvm::FindingKind::Unreachable) {
      // Offset 0 starts every path, and ranges of unreached bytes never touch.
      FUZZ_CHECK(finding.offset > 0 && finding.offset > unreachedEnd);
      const std::size_t dots = finding.text.find("..");
      unreachedEnd =
          dots == std::string::npos ? finding.offset : std::stoull(finding.text.substr(dots + 2));
      FUZZ_CHECK(unreachedEnd >= finding.offset && unreachedEnd < program.size());
    }
  }
  const std::vector<std::string> chunks = chunksOf(program);
  ijvm::InputBuffer pieces{std::span<const std::string>(chunks)};
  const Checked again = check(pieces);
  FUZZ_CHECK(again.status == checked.status);
  FUZZ_CHECK(again.findings.size() == checked.findings.size());
  for (std::size_t i = 0; i < again.findings.size(); ++i) {
    FUZZ_CHECK(again.findings[i].offset == checked.findings[i].offset &&
               again.findings[i].text == checked.findings[i].text);
  }
}

// Takes off the WIDE fields that start a line.
std::string withoutWidePrefixes(std::string line) {
  const std::string wide = "WIDE          ";
  while (line.compare(0, wide.size(), wide) == 0) {
    line.erase(0, wide.size());
  }
  return line;
}

// True for an instruction field followed by numeric fields, or an unknown opcode line.
bool isListingLine(const std::string& line) {
  if (line.size() == 20 && line.compare(0, 18, "Unknown opcode: 0x") == 0) {
    return line.find_first_not_of("0123456789abcdef", 18) == std::string::npos;
  }
  for (const ijvm::test::OpcodeInfo& info : ijvm::test::instructionSet()) {
    char field[16];
    std::snprintf(field, sizeof field, "%-14s", info.mnemonic);
    if (line.compare(0, 14, field) == 0) {
      return line.find_first_not_of(" -0123456789", 14) == std::string::npos;
    }
  }
  return false;
}

// The raw listing of `program` with `options`, and its status: bytes that start like a program
// file are the program reader's target's to try.
std::pair<std::string, ijvm::DisassemblyStatus> listingOf(const std::string& program,
                                                          ijvm::ListingOptions options) {
  ijvm::InputBuffer input{std::string_view(program)};
  const ijvm::test::CapturedStream out(std::cout);
  options.raw = true;
  const ijvm::DisassemblyStatus status = ijvm::disassemble(input, options).status;
  return {out.text(), status};
}

// The number of UTF-8 characters in `text`.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

// Each line of the listing with the jump column is the line without it with a column of one
// width put after its address field; a label line has it after as many spaces as an address
// field.
void checkJumpColumn(const std::string& program) {
  ijvm::ListingOptions options;
  options.addresses = true;
  options.labels = true;
  const auto [plain, plainStatus] = listingOf(program, options);
  options.jumps = ijvm::JumpColumnStyle{};
  const auto [drawn, drawnStatus] = listingOf(program, options);
  FUZZ_CHECK(drawnStatus == plainStatus);
  std::istringstream plainLines(plain);
  std::istringstream drawnLines(drawn);
  std::optional<std::size_t> width;
  for (std::string line, with; std::getline(plainLines, line);) {
    FUZZ_CHECK(static_cast<bool>(std::getline(drawnLines, with)));
    const bool labelLine = line.front() == 'L' && line.back() == ':';
    const std::size_t address = labelLine ? 0 : line.find(": ") + 2;
    FUZZ_CHECK(
        with.size() >= line.size() && with.compare(0, address, line, 0, address) == 0 &&
        with.compare(with.size() - (line.size() - address), std::string::npos, line, address) == 0);
    std::size_t inserted =
        characterCount(std::string_view(with).substr(address, with.size() - line.size()));
    if (labelLine) {
      const std::size_t padding = std::max<std::size_t>(line.size() - 2, 5) + 2;
      FUZZ_CHECK(with.compare(0, padding, std::string(padding, ' ')) == 0 && inserted >= padding);
      inserted -= padding;
    }
    width = width.value_or(inserted);
    FUZZ_CHECK(inserted == *width);
  }
  std::string extra;
  FUZZ_CHECK(!std::getline(drawnLines, extra));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string program(reinterpret_cast<const char*>(data), size);
  std::istringstream in(program);
  std::string listing;
  ijvm::DisassemblyOutcome outcome;
  {
    const ijvm::test::CapturedStream out(std::cout);
    outcome = ijvm::disassemble(in);
    listing = out.text();
  }

  const ijvm::test::ListingShape shape = ijvm::test::listingShape(program);
  FUZZ_CHECK(listing.size() == shape.bytes);
  FUZZ_CHECK(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) ==
             shape.lines);
  FUZZ_CHECK(outcome.status == (shape.cutShort     ? ijvm::DisassemblyStatus::InputCutShort
                                : shape.endsInWide ? ijvm::DisassemblyStatus::InputEndsAfterWide
                                                   : ijvm::DisassemblyStatus::Complete));
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    FUZZ_CHECK(isListingLine(withoutWidePrefixes(listing.substr(start, end - start))));
  }
  // Text after the last newline can only be the fields of a WIDE that ends the input.
  FUZZ_CHECK(withoutWidePrefixes(listing.substr(start)).empty());

  checkControlFlow(program, outcome.status);
  checkJumpColumn(program);

  // Every form of listing assembles back to the bytes, unknown ones included, unless the
  // program is cut short or ends in a WIDE that prefixes nothing.
  if (!shape.cutShort && !shape.endsInWide) {
    for (const bool addresses : {false, true}) {
      for (const bool labels : {false, true}) {
        ijvm::InputBuffer input{std::string_view(program)};
        std::string form;
        {
          const ijvm::test::CapturedStream out(std::cout);
          ijvm::ListingOptions options{addresses, labels};
          options.raw = true;
          FUZZ_CHECK(ijvm::disassemble(input, options).status == ijvm::DisassemblyStatus::Complete);
          form = out.text();
        }
        std::istringstream source(form);
        const ijvm::Assembly assembly = ijvm::assemble(source, "listing");
        FUZZ_CHECK(assembly.errors.empty());
        // The one kind of warning a listing gets: a WIDE whose flag the bytes carry past its own
        // line, or that no ILOAD or ISTORE takes.
        for (const std::string& warning : assembly.warnings) {
          FUZZ_CHECK(warning.find(": warning: this WIDE widens ") != std::string::npos);
        }
        FUZZ_CHECK(assembly.bytes == program);
      }
    }
  }
  return 0;
}
