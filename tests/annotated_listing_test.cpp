// The -a and -l listings in process: hand-worked golden vectors, then generated programs whose
// branches aim at every kind of offset, against the independent model in support/.
#include "driver/disassembler.hpp"
#include "instructions/instruction_table.hpp"
#include "io/input_buffer.hpp"
#include "support/aimed_programs.hpp"
#include "support/annotated_oracle.hpp"
#include "support/capture.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace ijvm {
namespace {

using test::Aim;
using test::CapturedStream;
using test::Ending;

struct Listing {
  std::string text;
  DisassemblyOutcome outcome;
};

Listing listAnnotated(InputBuffer& input, const ListingOptions& options) {
  CapturedStream out(std::cout);
  const DisassemblyOutcome outcome = disassemble(input, options);
  return {out.text(), outcome};
}

ListingOptions optionsFor(const std::string& form) {
  return {form.find('a') != std::string::npos, form.find('l') != std::string::npos};
}

// "cut:M" or "after:M" for an incomplete listing, as the vector files write it; empty when
// complete.
std::string outcomeName(const DisassemblyOutcome& outcome) {
  switch (outcome.status) {
  case DisassemblyStatus::Complete:
    return "";
  case DisassemblyStatus::InputCutShort:
    return "cut:" + outcome.cutShort->mnemonic;
  case DisassemblyStatus::InputEndsAfterWide:
    return "after:" + outcome.cutShort->mnemonic;
  default:
    return "status " + std::to_string(static_cast<int>(outcome.status));
  }
}

std::string expectedOutcome(const test::ListingShape& shape, const std::string& program) {
  if (shape.cutShort || shape.endsInWide) {
    // The last opcode whose operands or successor are missing: find it by walking the program.
    std::size_t at = 0;
    bool wide = false;
    const test::OpcodeInfo* last = nullptr;
    while (at < program.size()) {
      last = test::findOpcode(static_cast<unsigned char>(program[at++]));
      if (last != nullptr) {
        at += static_cast<std::size_t>(test::operandLength(*last, wide));
        wide = last->layout == test::Layout::Prefix ||
               (wide && last->layout != test::Layout::VarIndex);
      }
    }
    return std::string(shape.cutShort ? "cut:" : "after:") + last->mnemonic;
  }
  return "";
}

TEST(AnnotatedVectorTest, ListsEveryCaseWholeAndByteByByte) {
  for (const test::VectorCase& c : test::readVectors("annotated.txt")) {
    SCOPED_TRACE(c.where);
    ASSERT_GE(c.fields.size(), 3U);
    const std::string program = test::parseHex(c.fields[0]);
    const ListingOptions options = optionsFor(c.fields[1]);
    const std::string expected = test::unquote(c.fields[2]);
    const std::string outcome = c.fields.size() > 3 ? c.fields[3] : "";

    InputBuffer whole(program);
    const Listing listing = listAnnotated(whole, options);
    EXPECT_EQ(listing.text, expected);
    EXPECT_EQ(outcomeName(listing.outcome), outcome);

    // Offsets must carry across the ends of the buffer's chunks.
    std::vector<std::string> bytes;
    for (const char byte : program) {
      bytes.emplace_back(1, byte);
    }
    InputBuffer pieces(bytes);
    EXPECT_EQ(listAnnotated(pieces, options).text, expected) << "one byte per chunk";

    // The model the generated cases are checked against must agree with the worked cases.
    EXPECT_EQ(test::annotatedListing(program, options.addresses, options.labels), expected)
        << "the model";
  }
}

TEST(AnnotatedListingTest, WithoutOptionsTheListingIsThePlainOne) {
  const std::string program = test::parseHex("00 a7 00 03 c4 15 01 2c ff");
  InputBuffer input(program);
  std::istringstream in(program);
  const Listing plain = [&] {
    CapturedStream out(std::cout);
    const DisassemblyOutcome outcome = disassemble(in);
    return Listing{out.text(), outcome};
  }();
  EXPECT_EQ(listAnnotated(input, {}).text, plain.text);
  EXPECT_EQ(plain.text, test::annotatedListing(program, false, false));
}

TEST(AnnotatedListingTest, GeneratedProgramsListAsTheModelSays) {
  std::mt19937 random(20240611);
  std::array<int, static_cast<int>(Aim::kCount)> aims{};
  int labelLines = 0;
  for (int round = 0; round < 300; ++round) {
    const auto ending = static_cast<Ending>(round % 3);
    // Mostly short programs, and every tenth long enough for offsets of five digits.
    const int instructions = round % 10 == 9 ? 4000 : 1 + round % 60;
    const test::AimedProgram generated = test::generateAimedProgram(random, instructions, ending);
    for (std::size_t aim = 0; aim < aims.size(); ++aim) {
      aims[aim] += generated.aims[aim];
    }
    const std::string& program = generated.program;
    const std::string outcome = expectedOutcome(test::listingShape(program), program);
    const std::string hex = test::toHex(program);
    for (const char* form : {"-a", "-l", "-al"}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " " << form << ": " << hex);
      const ListingOptions options = optionsFor(form);
      InputBuffer input(program);
      const Listing listing = listAnnotated(input, options);
      const std::string expected =
          test::annotatedListing(program, options.addresses, options.labels);
      ASSERT_EQ(listing.text, expected);
      ASSERT_EQ(outcomeName(listing.outcome), outcome);
      if (options.labels && !options.addresses) {
        for (const std::string& line : test::split(expected, '\n')) {
          labelLines += line[0] == 'L' && line.back() == ':';
        }
      }
    }
  }
  // The rounds must have sent branches everywhere, and named many of them.
  for (std::size_t aim = 0; aim < aims.size(); ++aim) {
    EXPECT_GE(aims[aim], 100) << test::kAimNames[aim];
  }
  EXPECT_GE(labelLines, 500);
}

// The real binary on a program larger than its read buffer and than a kept chunk, from a file
// (read twice) and from a pipe (kept in memory).
TEST(AnnotatedListingEndToEndTest, ALargeGeneratedProgramListsAsTheModelSays) {
  std::mt19937 random(7);
  const std::string program = test::generateAimedProgram(random, 450'000, Ending::Complete).program;
  ASSERT_GT(program.size(), std::size_t{1} << 20);
  const std::string expected = test::annotatedListing(program, true, true);
  test::TempDir dir;
  dir.write("prog.bin", program);
  for (const bool fromPipe : {false, true}) {
    SCOPED_TRACE(fromPipe ? "pipe" : "file");
    test::ProcessOptions options = test::inDirectory(dir.path());
    std::vector<std::string> argv{IJDIS_PATH, "-al", "prog.bin"};
    std::thread writer;
    if (fromPipe) {
      const std::string fifo = dir.path() + "/prog.fifo";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
      writer =
          std::thread([fifo, &program] { std::ofstream(fifo, std::ios_base::binary) << program; });
      options.stdinPath = fifo;
      argv.back() = "-";
    }
    const test::ProcessResult result = test::runProcess(argv, options);
    if (writer.joinable()) {
      writer.join();
    }
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.out.size(), expected.size());
    EXPECT_TRUE(result.out == expected) << "the listings differ";
  }
}

} // namespace
} // namespace ijvm
