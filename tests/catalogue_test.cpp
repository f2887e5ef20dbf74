/*
 * Checks the disassembler and the instruction table's encoders against vector files and fixed
 * tables. Listing runs go through listBytes, which captures what disassemble writes to std::cout,
 * and encoding runs go through encodeTokenLines, which captures std::cerr. A round-trip table
 * checks both directions on the same lines, and a sweep compares the first listed line of every
 * opcode with the oracle's. The WIDE flag is state shared by encoding and decoding, so the tests
 * that touch it clear it before and after.
 */
#include "assembler/assembler.hpp"
#include "driver/disassembler.hpp"
#include "instructions/instruction_table.hpp"
#include "support/capture.hpp"
#include "support/oracle.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>

namespace ijvm {
namespace {

using test::bytes;
using test::CapturedStream;
using test::parseHex;
using test::split;
using test::toHex;
using test::unquote;

// One listing run: the text written to std::cout and how decoding ended.
struct PlainListing {
  std::string text;
  DisassemblyOutcome outcome;
};

// Wraps the raw bytes in a stream and keeps the capture alive until disassemble has returned, so
// out.text() holds the whole listing.
PlainListing listBytes(const std::string& raw) {
  std::istringstream in(raw);
  CapturedStream out(std::cout);
  const DisassemblyOutcome outcome = disassemble(in);
  return {out.text(), outcome};
}

// Encodes one token line through the first table entry that claims its mnemonic, and returns
// that entry.
Instruction* encodeTokens(std::ostream& out, std::vector<std::string> tokens) {
  // These point into tokens, which this function owns by value, so they stay valid through the
  // encode call; argv[0] is the mnemonic, as in a command line.
  std::vector<char*> argv;
  for (std::string& token : tokens) {
    argv.push_back(token.data());
  }
  Instruction* const instruction = findByMnemonic(argv[0]);
  instruction->encode(out, static_cast<int>(argv.size()), argv.data());
  return instruction;
}

struct Encoded {
  std::string bytes;
  std::string report;
};

// Encodes each token line with the wide flag clear at the start, capturing the bytes and the
// reports.
Encoded encodeTokenLines(const std::vector<std::string>& lines) {
  // Clears any flag an earlier test left set, since decoding or encoding IINC can leave it set and
  // change how the next line encodes.
  setWide(false);
  std::ostringstream out;
  CapturedStream err(std::cerr);
  for (const std::string& line : lines) {
    encodeTokens(out, split(line, ' '));
  }
  return {out.str(), err.text()};
}

class DecodeVectorTest : public testing::TestWithParam<const char*> {};

TEST_P(DecodeVectorTest, ListsEveryCase) {
  for (const test::VectorCase& c : test::readVectors(GetParam())) {
    SCOPED_TRACE(c.where);
    ASSERT_GE(c.fields.size(), 2U);
    const PlainListing listing = listBytes(parseHex(c.fields[0]));
    EXPECT_EQ(listing.text, unquote(c.fields[1]));
    // A third field marks an input that ends early; without one the run must finish Complete, even
    // when it lists unknown opcodes.
    if (c.fields.size() > 2) {
      // "cut:M": the input ends inside the operands of M; "after:M": it ends with the prefix M.
      const bool after = c.fields[2].starts_with("after:");
      ASSERT_EQ(listing.outcome.status,
                after ? DisassemblyStatus::InputEndsAfterWide : DisassemblyStatus::InputCutShort);
      // Rebuilds the tag from the mnemonic the outcome reports, so both the kind of ending and the
      // instruction it ends in must match.
      EXPECT_EQ((after ? "after:" : "cut:") + listing.outcome.cutShort->mnemonic, c.fields[2]);
    } else {
      EXPECT_EQ(listing.outcome.status, DisassemblyStatus::Complete);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, DecodeVectorTest,
    testing::Values("arithmetic_stack.txt", "branches.txt", "locals_constants.txt", "wide.txt",
                    "unknown_truncated.txt"),
    [](const testing::TestParamInfo<const char*>& info) {
      std::string name = info.param;
      // Names each instantiation by the file's first word: "arithmetic_stack.txt" gives
      // "arithmetic", and "wide.txt", with no underscore, gives "wide".
      return name.substr(0, name.find('_') == std::string::npos ? name.find('.') : name.find('_'));
    });

TEST(EncodeVectorTest, EncodesEveryCase) {
  for (const test::VectorCase& c : test::readVectors("encode.txt")) {
    SCOPED_TRACE(c.where);
    // The fields are token lines joined by ';', the expected bytes in hex, and the quoted text
    // expected on std::cerr.
    ASSERT_EQ(c.fields.size(), 3U);
    const Encoded encoded = encodeTokenLines(split(c.fields[0], ';'));
    // Comparing hex strings rather than raw bytes keeps a failure readable.
    EXPECT_EQ(toHex(encoded.bytes), toHex(parseHex(c.fields[1])));
    EXPECT_EQ(encoded.report, unquote(c.fields[2]));
  }
}

// Each source line is written in the listing's own spacing, so one table checks that the bytes
// list as the line and that the line's tokens encode to the bytes.
struct RoundTripCase {
  const char* source;
  std::string bytes;
};

TEST(RoundTripTest, ListingLinesAndBytesAgreeBothWays) {
  const RoundTripCase cases[] = {
      {"BIPUSH           -5", bytes({0x10, 0xFB})},
      {"DUP           ", bytes({0x59})},
      {"GOTO              -10", bytes({0xA7, 0xFF, 0xF6})},
      {"IADD          ", bytes({0x60})},
      {"IAND          ", bytes({0x7E})},
      {"IFEQ            32767", bytes({0x99, 0x7F, 0xFF})},
      {"IFLT           -32768", bytes({0x9B, 0x80, 0x00})},
      {"IF_ICMPEQ           5", bytes({0x9F, 0x00, 0x05})},
      {"IINC             2 -128", bytes({0x84, 0x02, 0x80})},
      {"ILOAD          255", bytes({0x15, 0xFF})},
      {"INVOKEVIRTUAL      3", bytes({0xB6, 0x00, 0x03})},
      {"IOR           ", bytes({0x80})},
      {"IRETURN       ", bytes({0xAC})},
      {"ISTORE           0", bytes({0x36, 0x00})},
      {"ISUB          ", bytes({0x64})},
      {"LDC_W          65535", bytes({0x13, 0xFF, 0xFF})},
      {"NOP           ", bytes({0x00})},
      {"POP           ", bytes({0x57})},
      {"SWAP          ", bytes({0x5F})},
      {"WIDE          ILOAD            300", bytes({0xC4, 0x15, 0x01, 0x2C})},
      {"WIDE          ISTORE         65535", bytes({0xC4, 0x36, 0xFF, 0xFF})},
      {"WIDE          WIDE          ILOAD              1", bytes({0xC4, 0xC4, 0x15, 0x00, 0x01})},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.source);
    // The listing ends each line with a newline that the source lacks; lines without operands keep
    // their trailing spaces on both sides.
    EXPECT_EQ(listBytes(c.bytes).text, std::string(c.source) + "\n");
    std::istringstream source(c.source);
    // The assembler reads the same text, trailing spaces included, and must report no errors.
    const Assembly assembly = assemble(source, "line");
    EXPECT_EQ(toHex(assembly.bytes), toHex(c.bytes));
    EXPECT_EQ(assembly.errors, std::vector<std::string>{});
  }
}

TEST(WorkedExampleTest, ListsTheSampleProgram) {
  // Sixteen bytes: the five listed instructions take 15, and the final 0xFF has no mnemonic.
  const std::string program = bytes({0x10, 0xFB, 0xC4, 0x15, 0x01, 0x2C, 0x84, 0x02, 0x80, 0xA7,
                                     0xFF, 0xF6, 0xB6, 0x00, 0x03, 0xFF});
  const PlainListing listing = listBytes(program);
  EXPECT_EQ(listing.text, "BIPUSH           -5\n"
                          "WIDE          ILOAD            300\n"
                          "IINC             2 -128\n"
                          "GOTO              -10\n"
                          "INVOKEVIRTUAL      3\n"
                          "Unknown opcode: 0xff\n");
  // An unknown opcode is listed and decoding goes on, so the run still ends Complete.
  EXPECT_EQ(listing.outcome.status, DisassemblyStatus::Complete);
  // The expected 15 bytes split as 2 + 4 + 3 + 3 + 3, so the lines "WIDE ILOAD 300" and "ILOAD
  // 300" must together yield the four bytes C4 15 01 2C.
  const Encoded encoded = encodeTokenLines(
      {"BIPUSH -5", "WIDE ILOAD 300", "ILOAD 300", "IINC 2 -128", "GOTO -10", "INVOKEVIRTUAL 3"});
  EXPECT_EQ(toHex(encoded.bytes), toHex(program.substr(0, 15)));
}

std::string expectedFirstLine(unsigned opcode, const std::string& operands) {
  const test::OpcodeInfo* info = test::findOpcode(opcode);
  // Opcodes the oracle does not know are expected as its unknown-opcode line.
  return info == nullptr ? test::unknownLine(opcode) : test::listingLine(*info, false, operands);
}

TEST(ByteSpaceTest, EveryOpcodeListsItsFirstLineForEveryOperandPattern) {
  // Operand pairs for zero, the largest and smallest signed 16-bit values, 0xFFFE, the 300 of the
  // WIDE ILOAD example, and all ones.
  const unsigned patterns[][2] = {{0x00, 0x00}, {0x7F, 0xFF}, {0x80, 0x00},
                                  {0xFF, 0xFE}, {0x01, 0x2C}, {0xFF, 0xFF}};
  for (unsigned opcode = 0; opcode < 256; ++opcode) {
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(testing::Message()
                   << "opcode " << opcode << " operands " << pattern[0] << ' ' << pattern[1]);
      const PlainListing listing = listBytes(bytes({opcode, pattern[0], pattern[1]}));
      const std::string first = expectedFirstLine(opcode, bytes({pattern[0], pattern[1]}));
      // Only the prefix is compared, because the listing goes on to decode any operand bytes the
      // opcode doesn't take; ASSERT stops the test at the first mismatch.
      ASSERT_EQ(listing.text.substr(0, first.size()), first);
    }
    SCOPED_TRACE(testing::Message() << "opcode " << opcode << " alone");
    const PlainListing alone = listBytes(bytes({opcode}));
    // With no operand bytes the whole listing must equal the oracle's line for empty operands, so
    // nothing may follow it.
    ASSERT_EQ(alone.text, expectedFirstLine(opcode, ""));
  }
}

TEST(WideFlagTest, WideReportedForBadArglistKeepsTheFlag) {
  // Runs from both starting states, since a rejected WIDE must neither set nor clear the flag.
  for (const bool before : {false, true}) {
    setWide(before);
    std::ostringstream out;
    // Captures the report written to std::cerr for this iteration.
    CapturedStream err(std::cerr);
    encodeTokens(out, {"WIDE"});
    EXPECT_EQ(isWide(), before);
    EXPECT_EQ(out.str(), "");
  }
  // Leaves the flag clear for later tests, whichever state the last iteration set.
  setWide(false);
}

TEST(WideFlagTest, IincLeavesTheFlagSetInBothDirections) {
  // Decoding WIDE IINC sets the shared flag, and nothing later in the listing clears it.
  EXPECT_EQ(listBytes(bytes({0xC4, 0x84, 0x05, 0x01})).text,
            "WIDE          IINC             5    1\n");
  EXPECT_TRUE(isWide());
  setWide(true);
  std::ostringstream out;
  encodeTokens(out, {"IINC", "5", "1"});
  EXPECT_TRUE(isWide());
  // Restores the clear flag for later tests.
  setWide(false);
}

} // namespace
} // namespace ijvm
