/*
 * Tests the field printers, each of which lays out one column of a listing line on an ostream.
 * FieldTest runs each FieldCase's print lambda on a fresh ostringstream and compares the exact
 * text. It then writes a plain number to prove the printer left width, fill and base at their
 * defaults, so callers may mix fields with ordinary output. Two case lists share that check, and
 * other tests cover endLine's flush through a sync-counting buffer and putDecimal's raw
 * characters.
 */
#include "listing/fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

namespace ijvm {
namespace {

// name also serves as the test-name suffix, through the generator lambdas passed to both suites.
struct FieldCase {
  const char* name;
  std::function<void(std::ostream&)> print;
  const char* expected;
};

// Lets gtest name a failing parameter instead of dumping its bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name;
}

class FieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, WritesTheFieldAndLeavesDefaultFormatting) {
  std::ostringstream os;
  GetParam().print(os);
  EXPECT_EQ(os.str(), GetParam().expected);
  // Whatever the printer did, the next plain number must come out in decimal, unpadded.
  os.str("");
  // A leaked hex base would print 'a', and a leaked width would pad '10'.
  os << 10 << ' ' << 'x';
  EXPECT_EQ(os.str(), "10 x");
  EXPECT_EQ(os.width(), 0);
  EXPECT_EQ(os.fill(), ' ');
  EXPECT_EQ(os.flags() & (std::ios_base::basefield | std::ios_base::adjustfield),
            std::ios_base::dec);
}

// Each width is one more than the widest value, so adjacent fields keep a space between them: 4
// for U8 (' 255'), 5 for S8 (' -128'), 6 for U16 and 7 for S16.
INSTANTIATE_TEST_SUITE_P(
    Printers, FieldTest,
    testing::Values(
        FieldCase{"U8Zero", [](std::ostream& os) { printU8Field(os, 0); }, "   0"},
        FieldCase{"U8Max", [](std::ostream& os) { printU8Field(os, 255); }, " 255"},
        FieldCase{"S8Min", [](std::ostream& os) { printS8Field(os, -128); }, " -128"},
        FieldCase{"S8Negative", [](std::ostream& os) { printS8Field(os, -5); }, "   -5"},
        FieldCase{"S8Max", [](std::ostream& os) { printS8Field(os, 127); }, "  127"},
        FieldCase{"U16Zero", [](std::ostream& os) { printU16Field(os, 0); }, "     0"},
        FieldCase{"U16Max", [](std::ostream& os) { printU16Field(os, 65535); }, " 65535"},
        FieldCase{"S16Min", [](std::ostream& os) { printS16Field(os, -32768); }, " -32768"},
        FieldCase{"S16Max", [](std::ostream& os) { printS16Field(os, 32767); }, "  32767"},
        FieldCase{"HexZero", [](std::ostream& os) { printHexByte(os, 0); }, "0x00"},
        FieldCase{"HexTen", [](std::ostream& os) { printHexByte(os, 10); }, "0x0a"},
        FieldCase{"HexMax", [](std::ostream& os) { printHexByte(os, 255); }, "0xff"},
        FieldCase{"HexKeepsLowByte", [](std::ostream& os) { printHexByte(os, 511); }, "0xff"},
        FieldCase{"HexThenU8IsDecimal",
                  [](std::ostream& os) {
                    // printHexByte switches the stream to hex, so the U8 field after it must still
                    // read '  10'.
                    printHexByte(os, 0xAB);
                    printU8Field(os, 10);
                  },
                  "0xab  10"},
        FieldCase{"FieldsChainWithoutSeparators",
                  [](std::ostream& os) { printU8Field(printS16Field(os, -1), 7); }, "     -1   7"},
        FieldCase{"EndLine", [](std::ostream& os) { endLine(os); }, "\n"}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// Labels are right-aligned in 7 characters with the L included, and they overflow rather than
// being cut; addresses take 5 digits plus ': '. printAddressPadding writes as many spaces as the
// address field would take for that value: 7 for 0, 9 for 4194304, and 22 for the largest 64-bit
// value.
INSTANTIATE_TEST_SUITE_P(
    AnnotationPrinters, FieldTest,
    testing::Values(
        FieldCase{"LabelShort", [](std::ostream& os) { printLabelField(os, 0); }, "     L0"},
        FieldCase{"LabelFillsTheField", [](std::ostream& os) { printLabelField(os, 123456); },
                  "L123456"},
        FieldCase{"LabelWiderThanTheField", [](std::ostream& os) { printLabelField(os, 1234567); },
                  "L1234567"},
        FieldCase{"LabelLargest",
                  [](std::ostream& os) { printLabelField(os, 18446744073709551615ULL); },
                  "L18446744073709551615"},
        FieldCase{"LabelDefinition", [](std::ostream& os) { printLabelDefinition(os, 15); },
                  "L15:"},
        FieldCase{"AddressZero", [](std::ostream& os) { printAddressField(os, 0); }, "    0: "},
        FieldCase{"AddressFillsTheField", [](std::ostream& os) { printAddressField(os, 99999); },
                  "99999: "},
        FieldCase{"AddressWiderThanTheField",
                  [](std::ostream& os) { printAddressField(os, 4194304); }, "4194304: "},
        FieldCase{"AddressLargest",
                  [](std::ostream& os) { printAddressField(os, 18446744073709551615ULL); },
                  "18446744073709551615: "},
        FieldCase{"AddressPadding", [](std::ostream& os) { printAddressPadding(os, 0); },
                  "       "},
        FieldCase{"AddressPaddingWiderThanTheField",
                  [](std::ostream& os) { printAddressPadding(os, 4194304); }, "         "},
        FieldCase{"AddressPaddingLargest",
                  [](std::ostream& os) { printAddressPadding(os, 18446744073709551615ULL); },
                  "                      "}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

// Counts flushes, so the test can tell a newline that was flushed from one that was not.
class SyncCountingBuffer : public std::stringbuf {
public:
  int syncs = 0;

protected:
  // ostream flushes reach sync through pubsync, so each flush adds one.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

TEST(EndLineTest, WritesNewlineThenFlushes) {
  SyncCountingBuffer buffer;
  std::ostream os(&buffer);
  printU8Field(os, 1);
  // A field alone never flushes; endLine flushes exactly once.
  EXPECT_EQ(buffer.syncs, 0);
  endLine(os);
  EXPECT_EQ(buffer.str(), "   1\n");
  EXPECT_EQ(buffer.syncs, 1);
}

TEST(PutDecimalTest, WritesTheShortestDecimalAndReturnsItsEnd) {
  // Group boundaries, zeros inside a group, each sign, the 32-bit edge and both ends of the range.
  const struct {
    std::int64_t value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {42, "42"},
      {999, "999"},
      {1000, "1000"},
      {1001, "1001"},
      {12005, "12005"},
      {999999, "999999"},
      {1000000, "1000000"},
      {1000001, "1000001"},
      {-1, "-1"},
      {-1000, "-1000"},
      {-32768, "-32768"},
      {-999999, "-999999"},
      {-1000000, "-1000000"},
      {4294967295, "4294967295"},
      {4294967296, "4294967296"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    char text[32];
    // putDecimal writes no terminator; the '#' fill gives the buffer known bytes, and only [text,
    // end) is compared.
    std::memset(text, '#', sizeof text);
    // The returned pointer is one past the last character, so end - text is the length: 5 for
    // -1000.
    char* const end = putDecimal(text, c.value);
    EXPECT_EQ(std::string(text, end), c.expected) << c.value;
  }
}

} // namespace
} // namespace ijvm
