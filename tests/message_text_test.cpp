/*
 * Tests messageText and appendMessageText, which turn arbitrary bytes into text that shows as one
 * visible line, and checks the invisible and combining-mark range tables. ASCII controls become
 * named or octal escapes and a backslash is doubled. Malformed UTF-8 and characters the invisible
 * table lists are escaped byte by byte as \xNN, and combining marks past the third in a row are
 * escaped too; other UTF-8 is copied unchanged. appendMessageText appends under a byte limit and
 * never splits an escape or a character from its marks.
 */
#include "cli/message_text.hpp"
#include "cli/unicode_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace ijvm {
namespace {

// Control bytes use \r, \n and \t where shown and three-digit octal otherwise: ESC is \033, NUL
// \000 and DEL \177. A lone 0x9b byte is not valid UTF-8 and gets a hex escape. Overlong,
// surrogate, cut-short and above-U+10FFFF sequences are also escaped byte by byte.
TEST(MessageTextTest, EscapesWhatWouldNotShowAsOneVisibleLine) {
  const struct {
    std::string_view text;
    const char* shown;
  } cases[] = {
      {"prog.bin", "prog.bin"},
      // A backslash of the text is doubled, so that what follows it cannot pass for an escape.
      {"a b\\c", "a b\\\\c"},
      {"\\033[2J", "\\\\033[2J"},
      {"\\x9b\\", "\\\\x9b\\\\"},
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
      // Their visible neighbours are kept as they are: U+00A1, U+2010, U+2027, U+2070, U+FEFC.
      {"\xc2\xa1 \xe2\x80\x90 \xe2\x80\xa7 \xe2\x81\xb0 \xef\xbb\xbc",
       "\xc2\xa1 \xe2\x80\x90 \xe2\x80\xa7 \xe2\x81\xb0 \xef\xbb\xbc"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"too high \xf4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    // Streams the expected text as the failure message, so a failure shows which case it came
    // from.
    EXPECT_EQ(messageText(c.text), c.shown) << c.shown;
  }
}

// Each case's name gives the code point it covers. A combining mark is kept at most three in a
// row, and escaped marks still count: in 'an escaped mark still counts' the e carries an acute
// (1), an escaped U+034F (2) and an acute (3), so the fourth, another acute, is escaped.
TEST(MessageTextTest, EscapesEveryCharacterThatDoesNotShowOnItsOwn) {
  const struct {
    const char* name;
    std::string_view text;
    const char* shown;
  } cases[] = {
      {"U+061C arabic letter mark", "[\xd8\x9c]", "[\\xd8\\x9c]"},
      {"U+00AD soft hyphen", "[\xc2\xad]", "[\\xc2\\xad]"},
      {"U+034F combining grapheme joiner, alone on its base", "a\xcd\x8f", "a\\xcd\\x8f"},
      {"U+115F hangul choseong filler", "[\xe1\x85\x9f]", "[\\xe1\\x85\\x9f]"},
      {"U+3164 hangul filler", "[\xe3\x85\xa4]", "[\\xe3\\x85\\xa4]"},
      {"U+180E mongolian vowel separator", "[\xe1\xa0\x8e]", "[\\xe1\\xa0\\x8e]"},
      {"U+2000 and U+200A, the first and last of the sized spaces", "[\xe2\x80\x80\xe2\x80\x8a]",
       "[\\xe2\\x80\\x80\\xe2\\x80\\x8a]"},
      {"U+202F narrow no-break space", "[\xe2\x80\xaf]", "[\\xe2\\x80\\xaf]"},
      {"U+205F medium mathematical space", "[\xe2\x81\x9f]", "[\\xe2\\x81\\x9f]"},
      {"U+3000 ideographic space", "[\xe3\x80\x80]", "[\\xe3\\x80\\x80]"},
      {"U+2800 braille blank", "[\xe2\xa0\x80]", "[\\xe2\\xa0\\x80]"},
      {"U+206A and U+206F, deprecated format characters", "[\xe2\x81\xaa\xe2\x81\xaf]",
       "[\\xe2\\x81\\xaa\\xe2\\x81\\xaf]"},
      {"U+FE00 and U+FE0F variation selectors, even on an emoji",
       "\xe2\x9c\x8c\xef\xb8\x80\xe2\x9d\xa4\xef\xb8\x8f",
       "\xe2\x9c\x8c\\xef\\xb8\\x80\xe2\x9d\xa4\\xef\\xb8\\x8f"},
      {"U+FFF9 and U+FFFB interlinear annotation marks", "[\xef\xbf\xb9\xef\xbf\xbb]",
       "[\\xef\\xbf\\xb9\\xef\\xbf\\xbb]"},
      {"U+E0001 language tag", "[\xf3\xa0\x80\x81]", "[\\xf3\\xa0\\x80\\x81]"},
      {"U+E007F cancel tag", "[\xf3\xa0\x81\xbf]", "[\\xf3\\xa0\\x81\\xbf]"},
      {"U+E000 and U+F0000 private use", "[\xee\x80\x80\xf3\xb0\x80\x80]",
       "[\\xee\\x80\\x80\\xf3\\xb0\\x80\\x80]"},
      {"U+0378, U+2065 and U+FEFE unassigned, U+FFFF a noncharacter",
       "[\xcd\xb8\xe2\x81\xa5\xef\xbb\xbe\xef\xbf\xbf]",
       "[\\xcd\\xb8\\xe2\\x81\\xa5\\xef\\xbb\\xbe\\xef\\xbf\\xbf]"},
      {"U+1680 ogham space mark", "[\xe1\x9a\x80]", "[\\xe1\\x9a\\x80]"},
      // Combining marks past the third in a row, which would stack over the lines around.
      {"six acute accents on one letter", "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81",
       "e\xcc\x81\xcc\x81\xcc\x81\\xcc\\x81\\xcc\\x81\\xcc\\x81"},
      {"each letter gets its own three", "e\xcc\x81\xcc\x81\xcc\x81o\xcc\x88\xcc\x88\xcc\x88",
       "e\xcc\x81\xcc\x81\xcc\x81o\xcc\x88\xcc\x88\xcc\x88"},
      {"an escaped mark still counts", "e\xcc\x81\xcd\x8f\xcc\x81\xcc\x81",
       "e\xcc\x81\\xcd\\x8f\xcc\x81\\xcc\\x81"},
      {"marks with no letter before them", "\xcc\x81\xcc\x81\xcc\x81\xcc\x81",
       "\xcc\x81\xcc\x81\xcc\x81\\xcc\\x81"},
      {"an enclosing mark", "1\xe2\x83\x9d\xe2\x83\x9d\xe2\x83\x9d\xe2\x83\x9d",
       "1\xe2\x83\x9d\xe2\x83\x9d\xe2\x83\x9d\\xe2\\x83\\x9d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageText(c.text), c.shown) << c.name;
  }
}

TEST(MessageTextTest, KeepsTextThatShows) {
  // Non-Latin scripts, emoji, up to three marks on a letter and a non-blank braille pattern must
  // come back unchanged.
  const char* const cases[] = {
      "cafe\xcc\x81 with one combining accent",
      "\xe1\xbb\x87 and e\xcc\xa3\xcc\x82, three marks on one letter: a\xcc\x81\xcc\xa3\xcc\x88",
      "日本語のファイル.jas",
      "😀 🎉",
      "سلام.jas",
      "नमस्ते",
      "한글 \xe2\xa0\x81 braille that is not blank",
  };
  for (const char* text : cases) {
    EXPECT_EQ(messageText(text), text);
  }
}

// The limit counts only the bytes appended, not what out already held, and the result tells
// whether all the text fitted. For 'ab' then ESC with limit 5, 'ab' takes 2 and \033 needs 4 more
// (6 > 5), so only 'ab' is appended and false returned; with 6 it all fits. Sixteen 0x80 bytes at
// 4 bytes per escape fit five in 22. In 'ae' plus two acutes (1 + 1 + 2 + 2 = 6 bytes), limit 5
// keeps only 'a' because the e goes with its marks.
TEST(MessageTextTest, CutsOnlyBetweenWholeCharactersAndEscapes) {
  const struct {
    const char* name;
    std::string_view text;
    std::size_t limit;
    const char* shown;
    bool whole;
  } cases[] = {
      {"stray bytes show their escapes up to the cut",
       std::string_view("\x80\x80\x80\x80\x80\x80\x80\x80\x80"
                        "\x80\x80\x80\x80\x80\x80\x80"),
       22, "\\x80\\x80\\x80\\x80\\x80", false},
      {"an escape is never split", "ab\x1b", 5, "ab", false},
      {"a doubled backslash is never split", "abc\\", 4, "abc", false},
      {"a character's bytes are never split", "日本語", 8, "日本", false},
      {"a letter keeps its marks", "ae\xcc\x81\xcc\x81", 5, "a", false},
      {"an escaped character's bytes go whole", "a\xe2\x80\x8b", 10, "a", false},
      {"exactly the limit is whole", "ab\x1b", 6, "ab\\033", true},
      {"nothing fits", "abc", 0, "", false},
      {"empty text always fits", "", 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before: ";
    EXPECT_EQ(appendMessageText(out, c.text, c.limit), c.whole);
    EXPECT_EQ(out, std::string("before: ") + c.shown);
  }
}

// Both tables must be sorted, in range and neither overlapping nor touching: the gap check
// rejects, say, 10 to 12 followed by 13 to 15.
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

// `code` in UTF-8, written into `bytes`.
void encodeUtf8(char32_t code, std::string& bytes) {
  // Clears first so one buffer can be reused for every code point; surrogates are encoded like any
  // other value.
  bytes.clear();
  if (code < 0x80) {
    bytes += static_cast<char>(code);
    return;
  }
  // Six payload bits per continuation byte. For U+00E9 there is one continuation: lead 0xC0 |
  // (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
  std::size_t continuations = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  bytes += static_cast<char>(kLead[continuations] | (code >> (6 * continuations)));
  while (continuations-- > 0) {
    bytes += static_cast<char>(0x80 | ((code >> (6 * continuations)) & 0x3F));
  }
}

// Every code point alone, surrogates written as if they were characters: what the table calls
// invisible comes out as escapes, the rest as it went in.
TEST(MessageTextTest, AgreesWithTheTableOnEveryCodePoint) {
  std::string bytes;
  std::string escapes;
  // The ranges are sorted, so the one that may hold each next code point is found by walking.
  const auto ranges = invisibleRanges();
  std::size_t range = 0;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    encodeUtf8(code, bytes);
    const std::string shown = messageText(bytes);
    while (range < ranges.size() && ranges[range].last < code) {
      ++range;
    }
    // A code point below the current range's first lies in a gap between ranges.
    const bool invisible = range < ranges.size() && ranges[range].first <= code;
    if (code < 0x80) {
      // ASCII is kept unless invisible, and the backslash is never kept because it is doubled.
      const bool kept = !invisible && code != '\\';
      ASSERT_EQ(shown == bytes, kept) << static_cast<std::uint32_t>(code);
      // Anything not kept must begin with a backslash and have at least one character after it.
      ASSERT_TRUE(kept || (shown[0] == '\\' && shown.size() >= 2))
          << static_cast<std::uint32_t>(code);
    } else if (invisible) {
      escapes.clear();
      // Expected escapes are lowercase hex, one \xNN per byte of the encoding, e.g. the three
      // bytes of U+200B give \xe2\x80\x8b.
      for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        const char escape[] = {'\\', 'x', "0123456789abcdef"[value >> 4],
                               "0123456789abcdef"[value & 0xF]};
        escapes.append(escape, sizeof escape);
      }
      ASSERT_EQ(shown, escapes) << static_cast<std::uint32_t>(code);
    } else {
      ASSERT_EQ(shown, bytes) << static_cast<std::uint32_t>(code);
    }
  }
}

} // namespace
} // namespace ijvm
