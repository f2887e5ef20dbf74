/*
 * Tests the operand codecs and matching helpers shared by every Instruction, plus the Catchall
 * instruction. Decoding codecs read operand bytes from a stream and print one right-aligned field
 * to std::cout, which CapturedStream collects. Emitting codecs parse a text token and write its
 * low bits as bytes. Both kinds read and clear a shared wide flag through setWide and isWide, so
 * the WideFlagReset fixture clears the flag around each test and the parameterized cases set it as
 * needed.
 */
#include "instructions/catchall.hpp"
#include "instructions/instruction.hpp"
#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>

namespace ijvm {
namespace {

using test::bytes;
using test::CapturedStream;
using test::toHex;

// The codecs are shared by every instruction; this minimal subclass reaches them directly.
class ProbeInstruction final : public Instruction {
public:
  // The matching and mnemonic tests compare against opcode 0x42 and the mnemonic PROBE.
  ProbeInstruction() : Instruction(0x42, "PROBE") {}
  // These empty overrides make the class concrete; only the shared codecs are under test.
  void decode(std::istream&) override {}
  void encode(std::ostream&, int, char**) override {}
};

class WideFlagReset : public testing::Test {
protected:
  // Clearing the flag in both SetUp and TearDown stops a wide flag left by one case from reaching
  // the next.
  void SetUp() override { setWide(false); }
  void TearDown() override { setWide(false); }
  ProbeInstruction probe;
};

struct DecodeCodecCase {
  const char* name;
  std::function<void(Instruction&, std::istream&)> codec;
  std::string input;
  // listing is the exact printed text, leading spaces included. streamFailed says whether the
  // input runs out before the operand is complete.
  const char* listing;
  bool wideBefore;
  bool streamFailed;
};

// GoogleTest prints a parameter through PrintTo in failure messages; printing only the name keeps
// the std::function out of them.
void PrintTo(const DecodeCodecCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeCodecTest : public WideFlagReset,
                        public testing::WithParamInterface<DecodeCodecCase> {};

TEST_P(DecodeCodecTest, ReadsOperandBytesAndWritesOneField) {
  const DecodeCodecCase& c = GetParam();
  setWide(c.wideBefore);
  std::istringstream in(c.input);
  std::string listing;
  {
    // Output is captured only inside this block, so the checks below print normally.
    CapturedStream out(std::cout);
    c.codec(probe, in);
    listing = out.text();
  }
  EXPECT_EQ(listing, c.listing);
  EXPECT_EQ(in.fail(), c.streamFailed);
  // Every codec leaves the wide flag clear, including a wide var index that consumed it.
  EXPECT_FALSE(isWide());
  // A failed stream reports tellg as -1, so the position is checked only on success. There the
  // codec must have read exactly the given bytes.
  if (!c.streamFailed) {
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(c.input.size()));
  }
}

const auto u8 = [](Instruction& i, std::istream& in) { i.printU8(in); };
const auto s8 = [](Instruction& i, std::istream& in) { i.printS8(in); };
const auto u16 = [](Instruction& i, std::istream& in) { i.printU16(in); };
const auto s16 = [](Instruction& i, std::istream& in) { i.printS16(in); };
const auto varIndex = [](Instruction& i, std::istream& in) { i.printVarIndex(in); };

// Field width is the type's longest value plus one space: U8 takes 4 columns (" 255"), S8 5, U16 6
// and S16 7. Two-byte values are high byte first, so 0x01 0x2C is 256 + 44 = 300. A missing byte
// counts as zero, so a lone 0x12 read as U16 prints 0x1200 = 4608.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DecodeCodecTest,
    testing::Values(
        DecodeCodecCase{"U8Max", u8, bytes({0xFF}), " 255", false, false},
        DecodeCodecCase{"S8Min", s8, bytes({0x80}), " -128", false, false},
        DecodeCodecCase{"S8MinusOne", s8, bytes({0xFF}), "   -1", false, false},
        DecodeCodecCase{"U16HighByteFirst", u16, bytes({0x01, 0x2C}), "   300", false, false},
        DecodeCodecCase{"U16Max", u16, bytes({0xFF, 0xFF}), " 65535", false, false},
        DecodeCodecCase{"S16Min", s16, bytes({0x80, 0x00}), " -32768", false, false},
        DecodeCodecCase{"S16MinusTwo", s16, bytes({0xFF, 0xFE}), "     -2", false, false},
        DecodeCodecCase{"VarIndexNarrow", varIndex, bytes({0x2C}), "  44", false, false},
        DecodeCodecCase{"VarIndexWideClearsFlag", varIndex, bytes({0x01, 0x2C}), "   300", true,
                        false},
        DecodeCodecCase{"U8AtEndShowsZero", u8, "", "   0", false, true},
        DecodeCodecCase{"U16MissingLowByteIsZero", u16, bytes({0x12}), "  4608", false, true},
        DecodeCodecCase{"S16MissingBothBytes", s16, "", "      0", false, true}),
    [](const testing::TestParamInfo<DecodeCodecCase>& info) { return info.param.name; });

TEST(ReadByteTest, ReturnsEveryByteValueThenFailsAtTheEnd) {
  std::string all;
  for (int value = 0; value < 256; ++value) {
    all.push_back(static_cast<char>(value));
  }
  std::istringstream in(all);
  for (int value = 0; value < 256; ++value) {
    EXPECT_EQ(static_cast<unsigned char>(readByte(in)), value);
    ASSERT_FALSE(in.fail()) << value;
  }
  EXPECT_EQ(readByte(in), 0);
  EXPECT_TRUE(in.fail());
}

struct EmitCase {
  const char* name;
  std::function<void(Instruction&, std::ostream&, const char*)> codec;
  const char* token;
  const char* hex;
  bool wideBefore;
};

void PrintTo(const EmitCase& c, std::ostream* os) {
  *os << c.name;
}

class EmitCodecTest : public WideFlagReset, public testing::WithParamInterface<EmitCase> {};

TEST_P(EmitCodecTest, WritesTheLowBitsOfTheParsedToken) {
  const EmitCase& c = GetParam();
  setWide(c.wideBefore);
  std::ostringstream out;
  c.codec(probe, out, c.token);
  EXPECT_EQ(toHex(out.str()), c.hex);
  EXPECT_FALSE(isWide());
}

const auto emitS8 = [](Instruction& i, std::ostream& out, const char* t) { i.emitS8(out, t); };
const auto emitU8 = [](Instruction& i, std::ostream& out, const char* t) { i.emitU8(out, t); };
const auto emitS16 = [](Instruction& i, std::ostream& out, const char* t) { i.emitS16(out, t); };
const auto emitU16 = [](Instruction& i, std::ostream& out, const char* t) { i.emitU16(out, t); };
const auto emitVar = [](Instruction& i, std::ostream& out, const char* t) {
  i.emitVarIndex(out, t);
};

// Only the low 8 or 16 bits are written, high byte first: -10 becomes 0xFFF6, written as ff f6,
// and 300 as U8 keeps 0x2C. Parsing stops at the first non-digit, so 0x10 yields 0 and 12ab yields
// 12. Leading blanks and a plus sign are skipped, and a token with no digits gives 0.
INSTANTIATE_TEST_SUITE_P(
    Codecs, EmitCodecTest,
    testing::Values(EmitCase{"S8Negative", emitS8, "-5", "fb", false},
                    EmitCase{"U8KeepsLowBits", emitU8, "300", "2c", false},
                    EmitCase{"S16Negative", emitS16, "-10", "ff f6", false},
                    EmitCase{"U16MinusOne", emitU16, "-1", "ff ff", false},
                    EmitCase{"U16HexTokenIsZero", emitU16, "0x10", "00 00", false},
                    EmitCase{"U16DigitsThenJunk", emitU16, "12ab", "00 0c", false},
                    EmitCase{"U8LeadingSpaceAndPlus", emitU8, " \t+7", "07", false},
                    EmitCase{"U8NoDigits", emitU8, "-", "00", false},
                    EmitCase{"U8Empty", emitU8, "", "00", false},
                    EmitCase{"VarIndexNarrow", emitVar, "300", "2c", false},
                    EmitCase{"VarIndexWideClearsFlag", emitVar, "300", "01 2c", true}),
    [](const testing::TestParamInfo<EmitCase>& info) { return info.param.name; });

// -4294967297 is -(2^32 + 1), which is 2^32 - 1 modulo 2^32, hence 0xFFFFFFFF.
TEST(ParseOperandTest, KeepsLowBitsOfValuesThatFitAndWrapsLongerOnes) {
  EXPECT_EQ(parseOperand("2147483647"), 0x7FFFFFFFU);
  EXPECT_EQ(parseOperand("-2147483648"), 0x80000000U);
  EXPECT_EQ(parseOperand("4294967295"), 0xFFFFFFFFU);
  EXPECT_EQ(parseOperand("4294967296"), 0U);
  EXPECT_EQ(parseOperand("-4294967297"), 0xFFFFFFFFU);
  // 10^40 is divisible by 2^32, so its low 32 bits are 0; the sanitizers watch for overflow.
  EXPECT_EQ(parseOperand("10000000000000000000000000000000000000000"), 0U);
  // Five thousand nines make 10^5000 - 1. Since 10^5000 is a multiple of 256, the low byte must be
  // 0xFF.
  const std::string manyNines(5000, '9');
  EXPECT_EQ(parseOperand(manyNines.c_str()) & 0xFFU, 0xFFU);
}

TEST_F(WideFlagReset, MnemonicFieldIsLeftJustifiedIn14Columns) {
  std::ostringstream os;
  // printMnemonic returns the stream so the operand can follow it. PROBE's 5 letters get 9 spaces
  // of padding to fill 14 columns.
  probe.printMnemonic(os) << 7;
  EXPECT_EQ(os.str(), "PROBE         7");
}

// Mnemonic matching is exact, so a different case, a trailing space and the empty string all fail.
TEST_F(WideFlagReset, MatchesOnlyItsOwnOpcodeAndExactMnemonic) {
  EXPECT_TRUE(probe.matchesOpcode(0x42));
  EXPECT_FALSE(probe.matchesOpcode(0x43));
  EXPECT_TRUE(probe.matchesMnemonic("PROBE"));
  EXPECT_FALSE(probe.matchesMnemonic("probe"));
  EXPECT_FALSE(probe.matchesMnemonic("PROBE "));
  EXPECT_FALSE(probe.matchesMnemonic(""));
}

TEST_F(WideFlagReset, PrintTokensWritesEachTokenWithATrailingSpace) {
  char bipush[] = "BIPUSH", one[] = "1", two[] = "2";
  char* argv[] = {bipush, one, two};
  std::ostringstream os;
  // The count and array are laid out like argc and argv. Every token, the mnemonic and the last
  // one included, gets a space after it.
  probe.printTokens(os, 3, argv);
  EXPECT_EQ(os.str(), "BIPUSH 1 2 ");
}

TEST(InstructionTest, CopiesItsMnemonic) {
  char name[] = "TEMP";
  struct Named final : Instruction {
    explicit Named(const char* mnemonic) : Instruction(1, mnemonic) {}
    void decode(std::istream&) override {}
    void encode(std::ostream&, int, char**) override {}
  } named(name);
  // Changing the source array after construction must not reach the stored mnemonic, which shows
  // that the constructor copied it.
  name[0] = 'X';
  EXPECT_EQ(named.mnemonic, "TEMP");
}

TEST(CatchallTest, ClaimsEveryByteAndListsItAsUnknown) {
  Catchall catchall;
  std::istringstream in(bytes({0x99}));
  // One stream holding one byte serves all 256 calls. matchesOpcode accepts every value and stores
  // it in lastOpcode, which decode then prints as two hex digits.
  for (int byte = 0; byte < 256; ++byte) {
    ASSERT_TRUE(catchall.matchesOpcode(byte));
    EXPECT_EQ(catchall.lastOpcode, byte);
    std::string listing;
    {
      CapturedStream out(std::cout);
      catchall.decode(in);
      listing = out.text();
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "Unknown opcode: 0x%02x\n", byte);
    ASSERT_EQ(listing, expected);
  }
  EXPECT_EQ(in.tellg(), 0) << "the catch-all must not read operands";
}

TEST(CatchallTest, ReportsEveryTokenAsAnUnknownDirective) {
  Catchall catchall;
  EXPECT_TRUE(catchall.matchesMnemonic(".method"));
  // Any mnemonic matches, even an empty one.
  EXPECT_TRUE(catchall.matchesMnemonic(""));
  char method[] = ".method", mainName[] = "main";
  char* argv[] = {method, mainName};
  std::ostringstream out;
  std::string report;
  {
    CapturedStream err(std::cerr);
    // encode writes no bytes; it reports every token to std::cerr, each followed by a space, then
    // a newline.
    catchall.encode(out, 2, argv);
    report = err.text();
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(report, "Unknown directive: .method main \n");
}

} // namespace
} // namespace ijvm
