// The -a and -l listings in process: hand-worked golden vectors, then generated programs whose
// branches aim at every kind of offset, against the independent model in support/.
#include "driver/disassembler.hpp"
#include "instructions/instruction_table.hpp"
#include "io/input_buffer.hpp"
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

using test::CapturedStream;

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

// Where a generated branch is sent.
enum class Aim { LineStart, Operand, AfterWide, Outside, End, kCount };

constexpr const char* kAimNames[] = {"line start", "operand", "after WIDE", "outside", "end"};

// How a generated program ends.
enum class Ending { Complete, CutShort, Wide };

struct Generated {
  std::string program;
  std::array<int, static_cast<int>(Aim::kCount)> aims{};
};

// The table entry that claims `byte`.
const Instruction& findClaimant(unsigned char byte) {
  Instruction** const table = instructionTable();
  return **std::find_if(table, table + instructionCount(),
                        [byte](Instruction* entry) { return entry->matchesOpcode(byte); });
}

// A random program of `instructions` instructions, at least a quarter of them branches, each
// branch sent to a random offset of a random kind: the start of a line (WIDE included), an
// operand byte, the byte after a WIDE, outside the program, or its very end.
Generated generateProgram(std::mt19937& random, int instructions, Ending ending) {
  // Parsed before the loop: the large case draws hundreds of thousands of forms.
  const std::vector<std::string> forms = [] {
    std::vector<std::string> parsed;
    for (const char* hex :
         {"a7 00 00",    "99 00 00",    "9b 00 00", "9f 00 00",    "a7 00 00", "99 00 00",
          "00",          "60",          "10 85",    "15 07",       "84 01 ff", "13 01 02",
          "c4 15 01 2c", "c4 36 00 05", "c4 60",    "c4 a7 00 00", "c4 ff",    "c4 c4 15 00 01",
          "ff",          "01"}) {
      parsed.push_back(test::parseHex(hex));
    }
    return parsed;
  }();
  std::string program;
  std::vector<std::size_t> lineStarts;
  std::vector<std::size_t> operandBytes;
  std::vector<std::size_t> afterWide;
  std::vector<std::size_t> branches; ///< opcode offsets
  for (int i = 0; i < instructions; ++i) {
    const std::string& bytes = forms[random() % forms.size()];
    lineStarts.push_back(program.size());
    std::size_t at = 0;
    while (static_cast<unsigned char>(bytes[at]) == 0xC4) {
      afterWide.push_back(program.size() + ++at);
    }
    const auto opcode = static_cast<unsigned char>(bytes[at]);
    if (findClaimant(opcode).isBranch()) {
      branches.push_back(program.size() + at);
    }
    for (std::size_t operand = at + 1; operand < bytes.size(); ++operand) {
      operandBytes.push_back(program.size() + operand);
    }
    program += bytes;
  }
  if (ending == Ending::CutShort) {
    program += test::parseHex(random() % 2 == 0 ? "a7 00" : "10");
  } else if (ending == Ending::Wide) {
    program += '\xC4';
  }

  Generated generated;
  const auto pick = [&](const std::vector<std::size_t>& offsets) {
    return static_cast<long long>(offsets[random() % offsets.size()]);
  };
  for (const std::size_t branch : branches) {
    auto aim = static_cast<Aim>(random() % static_cast<unsigned>(Aim::kCount));
    if (aim == Aim::AfterWide && afterWide.empty()) {
      aim = Aim::LineStart;
    }
    long long target = 0;
    switch (aim) {
    case Aim::LineStart:
      target = pick(lineStarts);
      break;
    case Aim::Operand:
      target = pick(operandBytes);
      break;
    case Aim::AfterWide:
      target = pick(afterWide);
      break;
    case Aim::Outside:
      target = random() % 2 == 0 ? -1 - static_cast<long long>(random() % 100)
                                 : static_cast<long long>(program.size() + 1 + random() % 100);
      break;
    case Aim::End:
    case Aim::kCount:
      target = static_cast<long long>(program.size());
      break;
    }
    ++generated.aims[static_cast<std::size_t>(aim)];
    const long long offset = target - static_cast<long long>(branch);
    program[branch + 1] = static_cast<char>((offset >> 8) & 0xFF);
    program[branch + 2] = static_cast<char>(offset & 0xFF);
  }
  generated.program = program;
  return generated;
}

TEST(AnnotatedListingTest, GeneratedProgramsListAsTheModelSays) {
  std::mt19937 random(20240611);
  std::array<int, static_cast<int>(Aim::kCount)> aims{};
  int labelLines = 0;
  for (int round = 0; round < 300; ++round) {
    const auto ending = static_cast<Ending>(round % 3);
    // Mostly short programs, and every tenth long enough for offsets of five digits.
    const int instructions = round % 10 == 9 ? 4000 : 1 + round % 60;
    const Generated generated = generateProgram(random, instructions, ending);
    for (std::size_t aim = 0; aim < aims.size(); ++aim) {
      aims[aim] += generated.aims[aim];
    }
    const std::string& program = generated.program;
    const std::string outcome = expectedOutcome(test::listingShape(program), program);
    for (const char* form : {"-a", "-l", "-al"}) {
      SCOPED_TRACE(testing::Message()
                   << "round " << round << " " << form << ": " << test::toHex(program));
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
    EXPECT_GE(aims[aim], 100) << kAimNames[aim];
  }
  EXPECT_GE(labelLines, 500);
}

// The real binary on a program larger than its read buffer and than a kept chunk, from a file
// (read twice) and from a pipe (kept in memory).
TEST(AnnotatedListingEndToEndTest, ALargeGeneratedProgramListsAsTheModelSays) {
  std::mt19937 random(7);
  const std::string program = generateProgram(random, 450'000, Ending::Complete).program;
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
