#include "cli/message_text.hpp"
#include "cli/unicode_table.hpp"

#include <gtest/gtest.h>

namespace ijvm {
namespace {

TEST(MessageTextTest, EscapesWhatWouldNotShowAsOneVisibleLine) {
  const struct {
    std::string_view text;
    const char* shown;
  } cases[] = {
      {"prog.bin", "prog.bin"},
      {"a b\\c", "a b\\c"},
      {"\x1b[2J", "\\033[2J"},
      {"\x1b]0;owned\a", "\\033]0;owned\\007"},
      {"BIPUSH 1\rIADD", "BIPUSH 1\\rIADD"},
      {"two\nlines\tand tab", "two\\nlines\\tand tab"},
      {std::string_view("nul\0byte", 8), "nul\\000byte"},
      {"del\x7f", "del\\177"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"csi \x9b single", "csi \\x9b single"},
      {"c1 \xc2\x9b encoded", "c1 \\xc2\\x9b encoded"},
      {"nbsp \xc2\xa0", "nbsp \\xc2\\xa0"},
      {"BIPUSH\xc2\xa0"
       "5",
       "BIPUSH\\xc2\\xa0"
       "5"},
      {"NOP\xe2\x80\x8b", "NOP\\xe2\\x80\\x8b"},
      {"rlm \xe2\x80\x8f", "rlm \\xe2\\x80\\x8f"},
      {"line \xe2\x80\xa8 paragraph \xe2\x80\xa9",
       "line \\xe2\\x80\\xa8 paragraph \\xe2\\x80\\xa9"},
      {"lre \xe2\x80\xaa", "lre \\xe2\\x80\\xaa"},
      {"bidi\xe2\x80\xaegnp.jas", "bidi\\xe2\\x80\\xaegnp.jas"},
      {"word joiner \xe2\x81\xa0", "word joiner \\xe2\\x81\\xa0"},
      {"invisible plus \xe2\x81\xa4", "invisible plus \\xe2\\x81\\xa4"},
      {"isolates \xe2\x81\xa6 \xe2\x81\xa9", "isolates \\xe2\\x81\\xa6 \\xe2\\x81\\xa9"},
      {"IADD\xef\xbb\xbf", "IADD\\xef\\xbb\\xbf"},
      // Their neighbours are kept as they are.
      {"\xc2\xa1 \xe2\x80\x8a \xe2\x80\x90 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xef\xbb\xbe",
       "\xc2\xa1 \xe2\x80\x8a \xe2\x80\x90 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xef\xbb\xbe"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"too high \xf4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageText(c.text), c.shown) << c.shown;
  }
}

TEST(UnicodeTableTest, RangesAreSortedAndApart) {
  for (const auto ranges : {invisibleRanges(), combiningMarkRanges()}) {
    ASSERT_FALSE(ranges.empty());
    EXPECT_LE(ranges.back().last, U'\U0010FFFF');
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last) << i;
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
      }
    }
  }
}

} // namespace
} // namespace ijvm
