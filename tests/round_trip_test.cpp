// Every form of listing assembles back to the file it came from, unknown bytes included, as long
// as the file does not end inside an instruction or in WIDE.
#include "analysis/control_flow.hpp"
#include "assembler/assembler.hpp"
#include "driver/disassembler.hpp"
#include "support/capture.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

namespace ijvm {
namespace {

using test::toHex;

struct Form {
  const char* name;
  ListingOptions options;
  std::vector<std::string> flags;
};

const Form kForms[] = {
    {"plain", {false, false}, {}},
    {"-a", {true, false}, {"-a"}},
    {"-l", {false, true}, {"-l"}},
    {"-al", {true, true}, {"-al"}},
};

std::string listingOf(const std::string& program, const ListingOptions& options) {
  InputBuffer input{std::string_view(program)};
  const test::CapturedStream out(std::cout);
  EXPECT_EQ(disassemble(input, options).status, DisassemblyStatus::Complete);
  return out.text();
}

// A program of random instructions and random bytes, whose branches aim, by turns, at the start
// of an instruction, at the end of the program, inside an instruction, between a WIDE and what
// it prefixes, or anywhere at all, so that the labelled forms have labels to name and numbers to
// keep.
std::string generateProgram(std::mt19937& random) {
  const auto set = test::instructionSet();
  std::string program;
  std::vector<std::size_t> lineStarts;
  std::vector<std::size_t> branches;
  std::vector<std::size_t> afterWide;
  bool wide = false;
  bool lineOpen = false;
  const int length = std::uniform_int_distribution<int>(1, 80)(random);
  for (int i = 0; i < length || wide; ++i) {
    if (!lineOpen) {
      lineStarts.push_back(program.size());
    }
    if (random() % 8 == 0 && !wide) {
      const auto byte = static_cast<unsigned>(random() % 256);
      if (test::findOpcode(byte) == nullptr) {
        program.push_back(static_cast<char>(byte));
        lineOpen = false;
        continue;
      }
    }
    // Once a WIDE is open, finish with the ILOAD or ISTORE it widens.
    const test::OpcodeInfo& info =
        wide && i >= length ? *test::findOpcode(0x15) : set[random() % set.size()];
    if (info.layout == test::Layout::S16) {
      branches.push_back(program.size());
    }
    program.push_back(static_cast<char>(info.opcode));
    if (info.layout == test::Layout::Prefix) {
      afterWide.push_back(program.size());
    }
    for (int b = test::operandLength(info, wide); b > 0; --b) {
      program.push_back(static_cast<char>(random()));
    }
    lineOpen = info.layout == test::Layout::Prefix;
    if (info.layout == test::Layout::Prefix || info.layout == test::Layout::VarIndex) {
      wide = info.layout == test::Layout::Prefix;
    }
  }
  for (const std::size_t branch : branches) {
    long target = 0;
    switch (random() % 5) {
    case 0:
    case 1:
      target = static_cast<long>(lineStarts[random() % lineStarts.size()]);
      break;
    case 2:
      target = static_cast<long>(program.size());
      break;
    case 3:
      target = afterWide.empty() ? static_cast<long>(branch + 1)
                                 : static_cast<long>(afterWide[random() % afterWide.size()]);
      break;
    default:
      target = static_cast<long>(branch) + static_cast<std::int16_t>(random());
    }
    const auto offset = static_cast<std::uint16_t>(target - static_cast<long>(branch));
    program[branch + 1] = static_cast<char>(offset >> 8);
    program[branch + 2] = static_cast<char>(offset & 0xFF);
  }
  return program;
}

// The WIDEs of `program` whose flag is taken by an ILOAD or ISTORE on a later listing line: the
// instruction listed after them on their own line does not take it. WIDEs listed together count
// once, as they share a line.
int carriedWides(const std::string& program) {
  int carried = 0;
  int waiting = 0; // lines whose WIDE the flag still comes from
  bool wide = false;
  bool afterWide = false;
  for (std::size_t at = 0; at < program.size();) {
    const test::OpcodeInfo* info = test::findOpcode(static_cast<unsigned char>(program[at]));
    at += 1 + (info == nullptr ? 0 : static_cast<std::size_t>(test::operandLength(*info, wide)));
    const bool isWide = info != nullptr && info->layout == test::Layout::Prefix;
    if (wide && info != nullptr && info->layout == test::Layout::VarIndex) {
      carried += waiting;
      waiting = 0;
      wide = false;
    } else if (afterWide && !isWide) {
      ++waiting;
    }
    wide = wide || isWide;
    afterWide = isWide;
  }
  return carried;
}

// Takes `prefix` off the front of `text`; false, leaving it, when `text` does not start so.
bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Takes a run of decimal digits off the front of `text` and gives its value.
std::optional<unsigned long> consumeNumber(std::string_view& text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  const std::string number(text.substr(0, digits));
  if (number.empty()) {
    return std::nullopt;
  }
  text.remove_prefix(number.size());
  return std::stoul(number);
}

// The line of the WIDE and the line of the instruction it widens, when `warning` is ijasm's
// "listing:N: warning: this WIDE widens the ILOAD|ISTORE on line M, not MNEMONIC" and nothing
// else.
std::optional<std::pair<unsigned long, unsigned long>> carriedWideLines(std::string_view warning) {
  if (!consume(warning, "listing:")) {
    return std::nullopt;
  }
  const std::optional<unsigned long> wideLine = consumeNumber(warning);
  if (!wideLine || !consume(warning, ": warning: this WIDE widens the ") ||
      !(consume(warning, "ILOAD") || consume(warning, "ISTORE")) ||
      !consume(warning, " on line ")) {
    return std::nullopt;
  }
  const std::optional<unsigned long> widenedLine = consumeNumber(warning);
  if (!widenedLine || !consume(warning, ", not ") || warning.empty() ||
      warning.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{*wideLine, *widenedLine};
}

TEST(ListingRoundTripTest, ReadsOnlyTheCarriedWideWarning) {
  const struct {
    const char* warning;
    std::optional<std::pair<unsigned long, unsigned long>> lines;
  } cases[] = {
      {"listing:3: warning: this WIDE widens the ILOAD on line 5, not BIPUSH", {{3, 5}}},
      {"listing:12: warning: this WIDE widens the ISTORE on line 140, not IF_ICMPEQ", {{12, 140}}},
      {"listing:3: warning: this WIDE widens the IADD on line 5, not BIPUSH", std::nullopt},
      {"listing:: warning: this WIDE widens the ILOAD on line 5, not BIPUSH", std::nullopt},
      {"listing:3: warning: this WIDE widens the ILOAD on line 5, not ", std::nullopt},
      {"listing:3: warning: this WIDE widens the ILOAD on line 5, not BIPUSH 1", std::nullopt},
      {"prog:3: warning: this WIDE widens the ILOAD on line 5, not BIPUSH", std::nullopt},
      {"listing:3: warning: this WIDE widens nothing: no ILOAD or ISTORE follows", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(carriedWideLines(c.warning), c.lines) << c.warning;
  }
}

TEST(ListingRoundTripTest, EveryFormAssemblesBackToTheBytes) {
  std::mt19937 random(8128);
  int labelled = 0;
  for (int n = 0; n < 300; ++n) {
    const std::string program = generateProgram(random);
    for (const Form& form : kForms) {
      const std::string listing = listingOf(program, form.options);
      labelled += form.options.labels && listing.find("\nL") != std::string::npos ? 1 : 0;
      std::istringstream source(listing);
      const Assembly assembly = assemble(source, "listing");
      ASSERT_EQ(assembly.errors, std::vector<std::string>{}) << form.name << '\n' << listing;
      ASSERT_EQ(assembly.warnings.size(), static_cast<std::size_t>(carriedWides(program)))
          << form.name << '\n'
          << listing;
      // A listing warns of nothing but the WIDEs that widen an instruction on a later line.
      for (const std::string& warning : assembly.warnings) {
        const auto lines = carriedWideLines(warning);
        ASSERT_TRUE(lines.has_value()) << warning;
        EXPECT_LT(lines->first, lines->second) << warning;
      }
      ASSERT_EQ(toHex(assembly.bytes), toHex(program)) << form.name << '\n' << listing;
    }
  }
  // The property says little unless labels were there to be read back.
  EXPECT_GT(labelled, 300);
}

TEST(ListingRoundTripTest, EveryByteValueAloneAndAfterWideComesBack) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const test::OpcodeInfo* info = test::findOpcode(byte);
    for (const bool wide : {false, true}) {
      if (info != nullptr && info->layout == test::Layout::Prefix) {
        continue; // a WIDE needs something after it
      }
      const int operands = info == nullptr ? 0 : test::operandLength(*info, wide);
      const std::string program =
          std::string(wide ? "\xC4" : "") + static_cast<char>(byte) +
          std::string(operands, '\x01') +
          (wide && (info == nullptr || info->layout != test::Layout::VarIndex) ? "\x15\x01\x02"
                                                                               : "");
      for (const Form& form : kForms) {
        std::istringstream source(listingOf(program, form.options));
        const Assembly assembly = assemble(source, "listing");
        EXPECT_EQ(toHex(assembly.bytes), toHex(program)) << form.name << " byte " << byte;
      }
    }
  }
}

TEST(ListingRoundTripTest, AWideCarriedToALaterLineIsNamedWhereverItIsListed) {
  const struct {
    std::string program;
    std::vector<std::string> warnings;
  } cases[] = {
      {test::bytes({0xC4, 0x10, 0x03, 0x15, 0x00, 0x01}),
       {"listing:1: warning: this WIDE widens the ILOAD on line 2, not BIPUSH"}},
      {test::bytes({0xC4, 0x84, 0x01, 0x02, 0x00, 0x36, 0x00, 0x05}),
       {"listing:1: warning: this WIDE widens the ISTORE on line 3, not IINC"}},
      {test::bytes({0xC4, 0x60, 0xC4, 0x5F, 0x15, 0x00, 0x01}),
       {"listing:1: warning: this WIDE widens the ILOAD on line 3, not IADD",
        "listing:2: warning: this WIDE widens the ILOAD on line 3, not SWAP"}},
      {test::bytes({0xC4, 0x15, 0x00, 0x01, 0x10, 0x03}), {}},
      {test::bytes({0xC4, 0xC4, 0x36, 0x01, 0x00, 0x15, 0x02}), {}},
  };
  for (const auto& c : cases) {
    for (const Form& form : kForms) {
      const std::string listing = listingOf(c.program, form.options);
      std::istringstream source(listing);
      const Assembly assembly = assemble(source, "listing");
      EXPECT_EQ(assembly.warnings, c.warnings) << form.name << '\n' << listing;
      EXPECT_EQ(toHex(assembly.bytes), toHex(c.program)) << form.name << '\n' << listing;
    }
  }
}

// The real tools, joined by a pipe as a user would join them.
// Keeps no message: the assembler's own come from `assemble` on a stream.
class IgnoredDiagnostics : public Diagnostics {
public:
  void report(Kind, std::string_view) override {}
};

// What ijasm writes after the assembler's warnings: each finding of the control-flow check on
// the program but those on WIDE, against the line that produced its byte.
std::string controlFlowWarnings(const std::string& source, const std::string& name) {
  std::istringstream text(source);
  IgnoredDiagnostics ignored;
  const AssemblyResult result = assemble(*text.rdbuf(), name, ignored);
  InputBuffer program{std::string_view(result.bytes)};
  std::string warnings;
  checkControlFlow(program, [&](const Finding& finding) {
    if (finding.kind != FindingKind::WideWidensLater &&
        finding.kind != FindingKind::WideWidensNothing) {
      warnings += name + ":" + std::to_string(result.programLines.lineOf(finding.offset)) +
                  ": warning: " + finding.text + "\n";
    }
  });
  return warnings;
}

TEST(ListingRoundTripCliTest, ListingsPipedIntoTheAssemblerGiveTheFileBack) {
  std::mt19937 random(496);
  test::TempDir dir;
  for (int n = 0; n < 4; ++n) {
    const std::string program = generateProgram(random);
    dir.write("prog.bin", program);
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.name);
      const test::WrapperForTheShell wrapper;
      std::string tools;
      for (const std::string& word : wrapper.words()) {
        tools += word + ' ';
      }
      std::string flags;
      for (const std::string& flag : form.flags) {
        flags += flag + ' ';
      }
      const test::ProcessResult result = test::runProcess(
          {"/bin/sh", "-c",
           "set -e; " + tools + IJDIS_PATH + " " + flags + "prog.bin > listed.txt; " + tools +
               IJDIS_PATH + " " + flags + "prog.bin | " + tools + IJASM_PATH + " - copy.bin; " +
               tools + IJASM_PATH + " listed.txt - | " + tools + IJDIS_PATH + " " + flags +
               "- > relisted.txt"},
          test::inDirectory(dir.path()));
      // Each of the two runs of ijasm warns as the library does, then of the control flow.
      const std::string listing = listingOf(program, form.options);
      std::string warnings;
      for (const char* name : {"-", "listed.txt"}) {
        std::istringstream source(listing);
        for (const std::string& warning : assemble(source, name).warnings) {
          warnings += warning + '\n';
        }
        warnings += controlFlowWarnings(listing, name);
      }
      EXPECT_EQ(result.err, warnings);
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(toHex(test::readFile(dir.path() + "/copy.bin")), toHex(program));
      EXPECT_EQ(test::readFile(dir.path() + "/relisted.txt"),
                test::readFile(dir.path() + "/listed.txt"));
    }
  }
}

} // namespace
} // namespace ijvm
