/*
 * Tests the IJVM assembler at two levels: first its pieces one at a time (line tokenizing, operand
 * numbers, edit distances and name suggestions), then whole sources through assemble(), checking
 * either the exact bytes or the exact list of located errors and notes. Two randomized property
 * tests then join the assembler to the disassembler. One turns random bytecode into a listing and
 * assembles it back. The other turns generated source with varied spacing and comments into bytes
 * and then into a listing. listingOf captures whatever disassemble writes to std::cout, so these
 * tests hold no shared state between calls.
 */
#include "assembler/assembler.hpp"
#include "assembler/suggestion.hpp"
#include "assembler/token_line.hpp"
#include "driver/disassembler.hpp"
#include "instructions/instruction.hpp"
#include "support/capture.hpp"
#include "support/oracle.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>

namespace ijvm {
namespace {

using test::bytes;
using test::CapturedStream;
using test::toHex;

// "//", ";" and "#" each end the line unless they sit inside a quoted character, while a single
// "/" stays part of a token. A "\r" is dropped only as the line's last byte: "IADD\r " keeps it
// because a space follows. A quote opened mid-token still protects its spaces, and an unclosed
// quote runs to the end of the line as one token.
TEST(TokenizeLineTest, SplitsAtSpacesAndTabsAndDropsComments) {
  const struct {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"// only a comment", {}},
      {"IINC 1 -1", {"IINC", "1", "-1"}},
      {"\tIINC\t 1  \t-1\t", {"IINC", "1", "-1"}},
      {"BIPUSH 5 // push five", {"BIPUSH", "5"}},
      {"BIPUSH 5//no space", {"BIPUSH", "5"}},
      {"DUP\r", {"DUP"}},
      {"DUP // comment\r", {"DUP"}},
      {"IADD\r ", {"IADD\r"}},
      {"A/B /", {"A/B", "/"}},
      {"DUP ; comment", {"DUP"}},
      {"DUP;comment", {"DUP"}},
      {"DUP # comment", {"DUP"}},
      {"BIPUSH 1#2", {"BIPUSH", "1"}},
      {"BIPUSH ';' ; comment", {"BIPUSH", "';'"}},
      {"BIPUSH ' ' # comment", {"BIPUSH", "' '"}},
      {"BIPUSH '#'// comment", {"BIPUSH", "'#'"}},
      {"BIPUSH '\\'' x", {"BIPUSH", "'\\''", "x"}},
      {"BIPUSH 'A ; no closing quote", {"BIPUSH", "'A ; no closing quote"}},
      // Runs longer than a word, and bytes below '0' that are part of a token.
      {"    INVOKEVIRTUAL            -4612", {"INVOKEVIRTUAL", "-4612"}},
      {"a-very-long,token+with.marks 12345678901", {"a-very-long,token+with.marks", "12345678901"}},
      {"LONG_LABEL_NAME_HERE:\t\t  \t\t   GOTO LONG_LABEL_NAME_HERE",
       {"LONG_LABEL_NAME_HERE:", "GOTO", "LONG_LABEL_NAME_HERE"}},
      {"ABCDEFGHIJKLMNO;comment after a long token", {"ABCDEFGHIJKLMNO"}},
      {"ABCDEFGHIJKLMNO#comment", {"ABCDEFGHIJKLMNO"}},
      {"ABCDEFGHIJKLMNOP'x y' z", {"ABCDEFGHIJKLMNOP'x y'", "z"}},
      {"\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
       {"\xC3\xA9t\xC3\xA9\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},
      {"LONGERTHANEIGHT//comment", {"LONGERTHANEIGHT"}},
      {"LONGERTHANEIGHT/slash", {"LONGERTHANEIGHT/slash"}},
  };
  // The line is printed in quotes so that cases differing only in whitespace can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(tokenizeLine(c.line), c.tokens) << '"' << c.line << '"';
  }
}

// There is no length limit and leading zeros are allowed, so range checks are not this function's
// job. Exactly one optional sign is allowed, with at least one digit after it and nothing around
// it.
TEST(IsDecimalIntegerTest, AcceptsOnlyASignThenDigits) {
  for (const char* token : {"0", "7", "-128", "+5", "65536", "00012", "99999999999999999999"}) {
    EXPECT_TRUE(isDecimalInteger(token)) << token;
  }
  for (const char* token : {"", "-", "+", "0x10", "abc", "5x", "1.5", "--1", "+-1", " 1", "1e3"}) {
    EXPECT_FALSE(isDecimalInteger(token)) << token;
  }
}

// Decimal tokens come back unchanged, sign and leading zeros included ("+007"). Hexadecimal and
// character tokens are converted, so "-0x10" gives "-16" and a byte above 127 in quotes reads as
// unsigned (255).
TEST(NumberAsDecimalTest, ReadsDecimalHexadecimalAndCharacterOperands) {
  const struct {
    const char* token;
    // nullopt means the token is not a number in any accepted form.
    std::optional<std::string> decimal;
  } cases[] = {
      {"-128", "-128"},
      {"+007", "+007"},
      {"0x1f", "31"},
      {"0X1F", "31"},
      {"-0x10", "-16"},
      {"+0xA", "10"},
      {"0x00000000000000000001", "1"},
      {"0xFFFFFFFFFF", "1099511627775"},
      // From 2^40 on: 2^40 plus the low 32 bits, as far out of range and stored alike.
      {"0x10000000005", "1099511627781"},
      {"0x1000000000000000000000002", "1099511627778"},
      {"'A'", "65"},
      {"' '", "32"},
      {"';'", "59"},
      {"'\\n'", "10"},
      {"'\\t'", "9"},
      {"'\\r'", "13"},
      {"'\\0'", "0"},
      {"'\\''", "39"},
      {"'\\\\'", "92"},
      {"'\\\"'", "34"},
      {"'\xff'", "255"},
      {"0x", std::nullopt},
      {"0x1g", std::nullopt},
      {"x10", std::nullopt},
      {"--0x1", std::nullopt},
      {"0x-1", std::nullopt},
      {"''", std::nullopt},
      {"'\x27'", std::nullopt},
      {"'AB'", std::nullopt},
      {"'A", std::nullopt},
      {"'\\q'", std::nullopt},
      {"'\\'", std::nullopt},
      {"A", std::nullopt},
  };
  // Each token is printed on failure, so the failing case is named.
  for (const auto& c : cases) {
    EXPECT_EQ(numberAsDecimal(c.token), c.decimal) << c.token;
  }
}

// Case is ignored and an adjacent swap costs one edit. "ca" to "abc" is 3, not 2, so a swapped
// pair is not edited again.
TEST(EditDistanceTest, CountsEditsAndSwapsWithoutRegardToCase) {
  const struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"ISTROE", "ISTORE", 1}, {"Loop", "loop", 0}, {"IADX", "IADD", 1}, {"kitten", "sitting", 3},
      {"", "abc", 3},          {"abc", "", 3},      {"ca", "abc", 3},    {"IFEQ", "IFQE", 1},
      {"ILAOD", "ILOAD", 1},   {"INEG", "IFEQ", 2},
  };
  for (const auto& c : cases) {
    // Both argument orders are checked, so the distance must be symmetric.
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << ' ' << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << ' ' << c.a;
    // Within a limit the distance is exact; past it, only the limit + 1 is told.
    for (std::size_t limit = 0; limit <= 3; ++limit) {
      // For kitten/sitting (3) with limit 1 the expected value is min(3, 2) = 2.
      const std::size_t expected = std::min(c.distance, limit + 1);
      // The table is built from the second name and measured against the first, so it is checked
      // against the free function in one direction too.
      EXPECT_EQ(EditDistances(c.b).to(c.a, limit), expected) << c.a << ' ' << c.b << ' ' << limit;
    }
  }
}

// One table reused for names of every length, the nearer ones after the farther ones.
TEST(EditDistanceTest, ReusedRowsGiveTheSameDistancesInAnyOrder) {
  // The same table is queried for names shorter, equal and longer than "ABCDEFGH", so rows left
  // from an earlier call must not leak into a later result.
  EditDistances distances("ABCDEFGH");
  const struct {
    const char* name;
    std::size_t limit;
    std::size_t distance;
  } cases[] = {
      {"ZZZZZZZZZZ", 2, 3}, {"ABCDEFGH", 2, 0}, {"ABCDEFG", 2, 1},  {"BACDEFGH", 2, 1},
      {"ABCDEFGHIJ", 2, 2}, {"AB", 2, 3},       {"ABCDEGFH", 0, 1}, {"abcdefgh", 0, 0},
      {"ABXDEFGH", 8, 1},   {"", 8, 8},         {"ABCDEFGH", 2, 0},
  };
  // For "ZZZZZZZZZZ" with limit 2 the answer is 3, only limit + 1; for "" with limit 8 it is the
  // exact 8.
  for (const auto& c : cases) {
    EXPECT_EQ(distances.to(c.name, c.limit), c.distance) << c.name << ' ' << c.limit;
  }
}

// Names are offered in this order, so for "strat" both "start" and "Start" are one swap away and
// the earlier "start" wins.
TEST(SuggestionTest, TheNearestNameWinsAndTheFirstOfATie) {
  const std::vector<std::string> names = {"loop",  "LOOP2",    "start", "stop",
                                          "Start", "finished", "fin",   "counter_end"};
  const struct {
    const char* word;
    const char* best;
  } cases[] = {
      {"loop", "LOOP2"},
      {"lopo", "loop"},
      {"strat", "start"},
      {"STOP", "stop"},
      {"finsihed", "finished"},
      {"fn", ""},
      {"fim", "fin"},
      {"counter_edn", "counter_end"},
      {"xyzzy", ""},
      {"START", "start"},
      {"sto", "stop"},
  };
  // "loop" is not suggested for "loop" itself but "start" is for "START", so only a byte-for-byte
  // equal name is passed over. "fn" gets nothing even though "fin" is one edit away, while "fim"
  // does get it.
  for (const auto& c : cases) {
    Suggestion suggestion(c.word);
    for (const std::string& name : names) {
      suggestion.offer(name);
    }
    EXPECT_EQ(suggestion.best(), c.best) << c.word;
  }
}

// One whole-source case, named for gtest's parameter listing.
struct AssembleCase {
  const char* name;
  const char* source;
  const char* hex; ///< the bytes when the source is accepted, "" when it is not
  // Every expected message in order, notes included, each prefixed with the file name and line.
  std::vector<std::string> errors;
};

// gtest prints only the case name rather than a dump of the struct's bytes.
void PrintTo(const AssembleCase& c, std::ostream* os) {
  *os << c.name;
}

class AssembleTest : public testing::TestWithParam<AssembleCase> {};

// Errors are always compared; the bytes only when the source is meant to be accepted.
TEST_P(AssembleTest, WritesTheBytesOrReportsEveryErrorWithItsPlace) {
  const AssembleCase& c = GetParam();
  std::istringstream source(c.source);
  // The name passed here is what every message starts with.
  const Assembly assembly = assemble(source, "prog.txt");
  EXPECT_EQ(assembly.errors, c.errors);
  if (c.errors.empty()) {
    EXPECT_EQ(toHex(assembly.bytes), c.hex);
  }
}

// WorkedExample traced: "WIDE ILOAD 300" gives c4 15 01 2c, 300 being 0x012c in two bytes. "GOTO
// -10" gives a7 ff f6 as a 16-bit two's complement offset. For out-of-range values, ILOAD 300
// keeps 300 mod 256 = 0x2c and LDC_W -1 becomes ff ff. A pending WIDE skips IADD and widens the
// next variable-index instruction. Bad-arglist messages pad the mnemonic to fourteen columns, and
// unknown-word messages repeat the line's tokens, each followed by a space.
INSTANTIATE_TEST_SUITE_P(
    Sources, AssembleTest,
    testing::Values(
        AssembleCase{"WorkedExample",
                     "BIPUSH -5\nWIDE ILOAD 300\nIINC 2 -128\nGOTO -10\nINVOKEVIRTUAL 3\n",
                     "10 fb c4 15 01 2c 84 02 80 a7 ff f6 b6 00 03",
                     {}},
        AssembleCase{"WideContinuesWithTheRestOfTheLine",
                     "WIDE ISTORE 65535\nISTORE 1",
                     "c4 36 ff ff 36 01",
                     {}},
        AssembleCase{"WideTwiceOnOneLine", "WIDE WIDE ILOAD 1", "c4 c4 15 00 01", {}},
        AssembleCase{
            "WideOnItsOwnLineAffectsTheNextLine", "WIDE IADD\nILOAD 7", "c4 60 15 00 07", {}},
        AssembleCase{"OutOfRangeValuesKeepLowBits",
                     "ILOAD 300\nLDC_W -1\nBIPUSH 255",
                     "15 2c 13 ff ff 10 ff",
                     {}},
        AssembleCase{"CommentsBlankLinesAndCrlf",
                     "// a program\r\n\r\n  NOP   // nothing\r\n\tDUP\r\n",
                     "00 59",
                     {}},
        AssembleCase{"EmptySource", "", "", {}},
        AssembleCase{
            "BadArglist",
            "NOP\nDUP 1\n",
            "",
            {"prog.txt:2: DUP           : Bad arglist", "prog.txt:2: note: DUP takes no operand"}},
        // BIPUSH's report goes on to repeat the tokens: only what is wrong is an error.
        AssembleCase{"BipushWithTwoOperands",
                     "BIPUSH 1 2",
                     "",
                     {"prog.txt:1: BIPUSH        : Bad arglist",
                      "prog.txt:1: note: BIPUSH takes a constant (-128..127)"}},
        AssembleCase{"BipushAlone",
                     "BIPUSH",
                     "",
                     {"prog.txt:1: BIPUSH        : Bad arglist",
                      "prog.txt:1: note: BIPUSH takes a constant (-128..127)"}},
        AssembleCase{"UnknownDirective",
                     ".proc main\niadd",
                     "",
                     {"prog.txt:1: Unknown directive: .proc main ",
                      "prog.txt:2: Unknown directive: iadd ",
                      "prog.txt:2: note: did you mean 'IADD'?"}},
        AssembleCase{"WideAlone",
                     "WIDE",
                     "",
                     {"prog.txt:1: WIDE          : Bad arglist",
                      "prog.txt:1: note: WIDE takes the instruction it widens, on the same line: "
                      "'WIDE ILOAD 300'"}},
        AssembleCase{"WideThenBadInstruction",
                     "WIDE ILOAD",
                     "",
                     {"prog.txt:1: ILOAD         : Bad arglist",
                      "prog.txt:1: note: ILOAD takes a variable index (0..255, or 0..65535 after "
                      "WIDE)"}},
        AssembleCase{"NonNumericOperands",
                     "LDC_W 0x1g\nBIPUSH abc\nIINC 5x +\nGOTO 1",
                     "",
                     {"prog.txt:1: operand '0x1g' is not a number",
                      "prog.txt:2: operand 'abc' is not a number or a constant defined above; "
                      "BIPUSH cannot take a label, only a branch can",
                      "prog.txt:3: operand '5x' is not a number"}},
        // A line with several problems is one error: the first found.
        AssembleCase{"LabelTwiceThenABadInstruction",
                     "a: NOP\na: DUP 1\n",
                     "",
                     {"prog.txt:2: label 'a' is already defined on line 1"}},
        AssembleCase{"TwoLabelsTwice",
                     "a: b: NOP\na: b: NOP\n",
                     "",
                     {"prog.txt:2: label 'a' is already defined on line 1"}},
        AssembleCase{"LabelTwiceThenAnUnknownLowerCaseMnemonic",
                     "a: NOP\na: nop\n",
                     "",
                     {"prog.txt:2: label 'a' is already defined on line 1"}},
        // The branch is resolved after line 3's error: line 2 still has its one error.
        AssembleCase{"LabelTwiceThenABranchToNowhere",
                     "a: NOP\na: GOTO nowhere\nDUP 1\n",
                     "",
                     {"prog.txt:2: label 'a' is already defined on line 1",
                      "prog.txt:3: DUP           : Bad arglist",
                      "prog.txt:3: note: DUP takes no operand"}},
        AssembleCase{"EveryErrorIsReported",
                     "DUP 1\nNOP\nFOO\nILOAD x\n",
                     "",
                     {"prog.txt:1: DUP           : Bad arglist",
                      "prog.txt:1: note: DUP takes no operand",
                      "prog.txt:3: Unknown directive: FOO ",
                      "prog.txt:4: operand 'x' is not a number or a constant defined above; ILOAD "
                      "cannot take a label, only a branch can"}}),
    [](const testing::TestParamInfo<AssembleCase>& info) { return info.param.name; });

TEST(AssembleTest, ANulByteInALineIsReported) {
  // Wherever it stands: in a token, between tokens, in a long run of spaces, in a comment, last.
  for (const std::string& line :
       {std::string("DUP\0 junk", 9), std::string("BIPUSH \0 1", 10),
        "BIPUSH" + std::string(20, ' ') + '\0' + "1", std::string("DUP ; a \0 in a comment", 23),
        std::string("DUP//\0", 6), std::string("DUP \0", 5), std::string("\0", 1),
        std::string("DUP\0\r", 5)}) {
    // std::string is built with explicit lengths above so the embedded NUL survives; concatenation
    // keeps it too.
    std::istringstream source("NOP\n" + line + "\nNOP\n");
    const Assembly assembly = assemble(source, "prog.txt");
    EXPECT_EQ(assembly.errors, std::vector<std::string>{"prog.txt:2: line contains a NUL byte"})
        << testing::PrintToString(line);
  }
}

// Round trips over generated programs. The generators draw from the instruction set with a fixed
// seed, so a failure is reproducible; each failure message carries the program.
std::string listingOf(const std::string& program) {
  std::istringstream in(program);
  // The listing goes to std::cout and is collected while this object is alive, so it must outlive
  // the disassemble call.
  CapturedStream out(std::cout);
  // Complete is required because a listing of cut-short input could not assemble back to the same
  // bytes.
  EXPECT_EQ(disassemble(in).status, DisassemblyStatus::Complete);
  return out.text();
}

Assembly assembleText(const std::string& text) {
  std::istringstream source(text);
  // Messages from generated programs start with "generated".
  return assemble(source, "generated");
}

std::string randomBytes(std::mt19937& random, int count) {
  std::string raw;
  for (int i = 0; i < count; ++i) {
    // Each byte is the low eight bits of one generator draw.
    raw.push_back(static_cast<char>(random()));
  }
  return raw;
}

const test::OpcodeInfo& randomInstruction(std::mt19937& random) {
  const auto set = test::instructionSet();
  // The choice is by modulo, so it is reproducible from the seed alone.
  return set[random() % set.size()];
}

// Bytes, then their listing, then assembled bytes must end where they began, for any instruction
// mix including pending WIDE prefixes.
TEST(RoundTripPropertyTest, BytesListAndAssembleBackToThemselves) {
  // Fixed seed: the same 400 programs on every run.
  std::mt19937 random(20261215);
  for (int program = 0; program < 400; ++program) {
    std::string raw;
    bool wide = false;
    const int length = std::uniform_int_distribution<int>(1, 60)(random);
    for (int i = 0; i < length; ++i) {
      const test::OpcodeInfo& info = randomInstruction(random);
      raw.push_back(static_cast<char>(info.opcode));
      raw += randomBytes(random, test::operandLength(info, wide));
      // A WIDE sets the flag and the next variable-index instruction consumes it, while other
      // instructions leave it pending. So WIDE, IADD, ILOAD gives ILOAD two operand bytes, as in
      // WideOnItsOwnLineAffectsTheNextLine.
      if (info.layout == test::Layout::Prefix || info.layout == test::Layout::VarIndex) {
        wide = info.layout == test::Layout::Prefix;
      }
    }
    // Without this the program would end on a pending WIDE that no source line can produce.
    if (wide) {
      raw.push_back(0x15); // a trailing WIDE has no line to assemble from: give it its ILOAD
      raw += randomBytes(random, 2);
    }
    const std::string listing = listingOf(raw);
    const Assembly assembly = assembleText(listing);
    // ASSERT stops at the first failing program and prints its listing for reproduction.
    ASSERT_EQ(assembly.errors, std::vector<std::string>{}) << listing;
    ASSERT_EQ(toHex(assembly.bytes), toHex(raw)) << listing;
  }
}

// Here the source is written first with random spacing and trailing comments, and the
// disassembler's listing must still match the canonical form built from the same instructions.
TEST(RoundTripPropertyTest, SourceAssemblesAndListsInTheListingSpacing) {
  std::mt19937 random(1215);
  const char* const gaps[] = {" ", "  ", "\t", " \t "};
  // Each call draws a fresh gap, so spacing varies between every pair of tokens.
  const auto gap = [&] { return std::string(gaps[random() % std::size(gaps)]); };
  for (int program = 0; program < 400; ++program) {
    std::string source;
    std::string raw;
    std::string expected;
    const int length = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < length; ++i) {
      const test::OpcodeInfo* info = &randomInstruction(random);
      std::string line = gap();
      // Only the instruction after a WIDE on this line takes wide operands.
      bool wide = false;
      if (info->layout == test::Layout::Prefix) {
        // WIDE shares its line with the ILOAD or ISTORE it widens, as the listing writes it.
        raw.push_back(static_cast<char>(info->opcode));
        // WIDE lists on its own line with no operands even though the source puts it on the same
        // line as the instruction it widens.
        expected += test::listingLine(*info, false, "");
        line += info->mnemonic + gap();
        info = test::findOpcode(random() % 2 == 0 ? 0x15 : 0x36);
        wide = true;
      }
      // Operands are random bytes, then written back as the decimal values they encode, so the
      // source and the expected bytes agree by construction.
      const std::string operands = randomBytes(random, test::operandLength(*info, wide));
      raw.push_back(static_cast<char>(info->opcode));
      raw += operands;
      expected += test::listingLine(*info, wide, operands);
      line += info->mnemonic;
      for (int value : test::operandValues(*info, wide, operands)) {
        line += gap() + std::to_string(value);
      }
      // About one line in three carries a trailing comment, which must not change the bytes or the
      // listing.
      source += line + (random() % 3 == 0 ? " // note\n" : "\n");
    }
    const Assembly assembly = assembleText(source);
    ASSERT_EQ(assembly.errors, std::vector<std::string>{}) << source;
    ASSERT_EQ(toHex(assembly.bytes), toHex(raw)) << source;
    // The listing must come out in the disassembler's own column spacing whatever gaps the source
    // used.
    ASSERT_EQ(listingOf(assembly.bytes), expected) << source;
  }
}

} // namespace
} // namespace ijvm
