// The jump column of --visualize-jumps: worked cases for every kind of target, lanes that
// overlap, share a target or run out, and generated programs whose column, once cut off, leaves
// exactly the listing that the same options give without it.
#include "decode/records.hpp"
#include "driver/disassembler.hpp"
#include "driver/jump_column.hpp"
#include "io/input_buffer.hpp"
#include "io/offset_set.hpp"
#include "support/aimed_programs.hpp"
#include "support/capture.hpp"
#include "support/process.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ijvm {
namespace {

// The options named by `form`: `a`, `l` and `b` as on the command line, `j` for the jump column,
// `s` for ASCII, `c` for colour.
ListingOptions formOptions(const std::string& form) {
  ListingOptions options;
  options.addresses = form.find('a') != std::string::npos;
  options.labels = form.find('l') != std::string::npos;
  options.bytes = form.find('b') != std::string::npos;
  if (form.find('j') != std::string::npos) {
    options.jumps =
        JumpColumnStyle{form.find('s') != std::string::npos, form.find('c') != std::string::npos};
  }
  return options;
}

// The survey finds a branch's line as the last line start up to its opcode, across words.
TEST(OffsetSetTest, FindsTheLastOffsetUpToAnother) {
  OffsetSet set;
  EXPECT_EQ(set.previous(5), UINT64_MAX);
  for (const std::uint64_t offset : {3, 64, 130}) {
    set.insert(offset);
  }
  const struct {
    std::uint64_t from;
    std::uint64_t previous;
  } cases[] = {{0, UINT64_MAX}, {2, UINT64_MAX}, {3, 3},     {63, 3},    {64, 64},
               {65, 64},        {129, 64},       {130, 130}, {191, 130}, {1000000, 130}};
  for (const auto& c : cases) {
    EXPECT_EQ(set.previous(c.from), c.previous) << c.from;
  }
}

// The lanes find a span's neighbours through summary words, three levels of them here: every
// answer agrees with an ordered set's, at word and summary boundaries, in empty stretches
// longer than a summary word covers, and at both ends.
TEST(PositionSetTest, FindsTheNeighboursThatAnOrderedSetFinds) {
  constexpr std::size_t kSize = 64 * 64 * 64 + 70;
  std::set<std::size_t> oracle = {0, 63, 64, 4095, 4096, 200000, kSize - 1};
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) {
    oracle.insert(random() % 5000);
  }
  PositionSet set(kSize);
  EXPECT_EQ(set.next(0), PositionSet::kNone);
  EXPECT_EQ(set.previous(kSize - 1), PositionSet::kNone);
  for (const std::size_t position : oracle) {
    set.insert(position);
  }
  std::vector<std::size_t> probes = {0,      1,      62,        63,       64,   65,
                                     4094,   4095,   4096,      4097,     5000, 199999,
                                     200000, 200001, kSize - 2, kSize - 1};
  for (int i = 0; i < 2000; ++i) {
    probes.push_back(random() % kSize);
  }
  for (const std::size_t probe : probes) {
    const auto after = oracle.lower_bound(probe);
    const auto upTo = oracle.upper_bound(probe);
    EXPECT_EQ(set.next(probe), after == oracle.end() ? PositionSet::kNone : *after) << probe;
    EXPECT_EQ(set.previous(probe), upTo == oracle.begin() ? PositionSet::kNone : *std::prev(upTo))
        << probe;
  }
}

TEST(JumpModesTest, ReadsACommaListOfModes) {
  using Colour = JumpModes::Colour;
  const struct {
    const char* modes;
    bool valid;
    bool off;
    bool ascii;
    Colour colour;
  } cases[] = {
      {"auto", true, false, false, Colour::Auto},
      {"unicode", true, false, false, Colour::Auto},
      {"ascii", true, false, true, Colour::Auto},
      {"color", true, false, false, Colour::Always},
      {"nocolor", true, false, false, Colour::Never},
      {"ascii,color", true, false, true, Colour::Always},
      {"nocolor,unicode", true, false, false, Colour::Never},
      {"ascii,ascii,auto,auto", true, false, true, Colour::Auto},
      {"off", true, true, false, Colour::Auto},
      {"off,off", true, true, false, Colour::Auto},
      {"", false, false, false, Colour::Auto},
      {"ascii,", false, false, false, Colour::Auto},
      {",ascii", false, false, false, Colour::Auto},
      {"fancy", false, false, false, Colour::Auto},
      {"ASCII", false, false, false, Colour::Auto},
      {"colour", false, false, false, Colour::Auto},
      {"unicode,ascii", false, false, false, Colour::Auto},
      {"color,nocolor", false, false, false, Colour::Auto},
      {"auto,color", false, false, false, Colour::Auto},
      {"nocolor,auto", false, false, false, Colour::Auto},
      {"off,ascii", false, false, false, Colour::Auto},
      {"color,off", false, false, false, Colour::Auto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modes);
    const std::optional<JumpModes> modes = parseJumpModes(c.modes);
    ASSERT_EQ(modes.has_value(), c.valid);
    if (modes) {
      EXPECT_EQ(modes->off, c.off);
      EXPECT_EQ(modes->ascii, c.ascii);
      EXPECT_EQ(modes->colour, c.colour);
    }
  }
}

TEST(JumpColumnTest, DrawsEveryKindOfTarget) {
  // NOP; IFEQ to 8; NOP; GOTO to 0; NOP: two jumps that overlap.
  const char* const overlapping = "00 99 00 07 00 a7 ff fb 00";
  // GOTO to the NOP after it, then branches to an operand byte, to the byte after a WIDE, before
  // the input, past it and to its end.
  const char* const everyTarget =
      "a7 00 03 00 a7 00 01 c4 15 01 2c a7 ff fd a7 ff f1 a7 00 64 a7 00 03";
  const struct {
    const char* name;
    const char* program;
    const char* form;
    const char* text;
    DisassemblyStatus status;
  } cases[] = {
      {"overlapping jumps take a lane each, the shorter nearer the text", overlapping, "j",
       " ┌─► NOP           \n"
       "┌┼── IFEQ                7\n"
       "││   NOP           \n"
       "│└── GOTO               -5\n"
       "└──► NOP           \n",
       DisassemblyStatus::Complete},
      {"in ASCII", overlapping, "js",
       " +-> NOP           \n"
       "+|-- IFEQ                7\n"
       "||   NOP           \n"
       "|+-- GOTO               -5\n"
       "+--> NOP           \n",
       DisassemblyStatus::Complete},
      {"in colour, a colour for each lane", overlapping, "jc",
       " \033[32m┌─►\033[0m NOP           \n"
       "\033[33m┌\033[32m┼\033[33m──\033[0m IFEQ                7\n"
       "\033[33m│\033[32m│\033[0m   NOP           \n"
       "\033[33m│\033[32m└──\033[0m GOTO               -5\n"
       "\033[33m└──►\033[0m NOP           \n",
       DisassemblyStatus::Complete},
      {"a jump to a WIDE line listed again, once learnt", "c4 15 01 2c a7 00 03 c4 15 00 05", "j",
       "    WIDE          ILOAD            300\n"
       "┌── GOTO                3\n"
       "└─► WIDE          ILOAD              5\n",
       DisassemblyStatus::Complete},
      {"targets that start no line are crosses that end in the column", everyTarget, "j",
       "┌── GOTO                3\n"
       "└─► NOP           \n"
       " ×─ GOTO                1\n"
       "    WIDE          ILOAD            300\n"
       " ×─ GOTO               -3\n"
       " ×─ GOTO              -15\n"
       " ×─ GOTO              100\n"
       " ×─ GOTO                3\n",
       DisassemblyStatus::Complete},
      {"with labels, lanes pass label lines and the end's label line is a target", everyTarget,
       "jl",
       "┌── GOTO               L3\n"
       "│   L3:\n"
       "└─► NOP           \n"
       " ×─ GOTO                1\n"
       "    WIDE          ILOAD            300\n"
       " ×─ GOTO               -3\n"
       " ×─ GOTO              -15\n"
       " ×─ GOTO              100\n"
       "┌── GOTO              L23\n"
       "└─► L23:\n",
       DisassemblyStatus::Complete},
      {"after the address field; label lines keep the lanes in line", everyTarget, "jal",
       "    0: ┌── GOTO               L3\n"
       "       │   L3:\n"
       "    3: └─► NOP           \n"
       "    4:  ×─ GOTO                1\n"
       "    7:     WIDE          ILOAD            300\n"
       "   11:  ×─ GOTO               -3\n"
       "   14:  ×─ GOTO              -15\n"
       "   17:  ×─ GOTO              100\n"
       "   20: ┌── GOTO              L23\n"
       "       └─► L23:\n",
       DisassemblyStatus::Complete},
      {"before the bytes field", "a7 00 03 00", "jab",
       "    0: ┌── a7 00 03    GOTO                3\n"
       "    3: └─► 00          NOP           \n",
       DisassemblyStatus::Complete},
      {"a line that is a target and branches to no line start", "a7 00 03 a7 00 01", "j",
       "┌── GOTO                3\n"
       "└×► GOTO                1\n",
       DisassemblyStatus::Complete},
      {"a jump to its own line needs no lane", "a7 00 00 00", "j",
       "↺► GOTO                0\n"
       "   NOP           \n",
       DisassemblyStatus::Complete},
      {"jumps to one target share its lane", "99 00 04 00 00 a7 ff ff a7 ff fc", "j",
       "┌── IFEQ                4\n"
       "│   NOP           \n"
       "├─► NOP           \n"
       "├── GOTO               -1\n"
       "└── GOTO               -4\n",
       DisassemblyStatus::Complete},
      {"a branch after WIDEs leaves from the first WIDE's line", "c4 c4 a7 00 05 00 00 00", "ja",
       "    0: ┌── WIDE          WIDE          GOTO                5\n"
       "    5: │   NOP           \n"
       "    6: │   NOP           \n"
       "    7: └─► NOP           \n",
       DisassemblyStatus::Complete},
      {"unknown bytes are lines like any other; a branch cut short draws nothing",
       "ff a7 ff ff 99 00", "j",
       "┌─► Unknown opcode: 0xff\n"
       "└── GOTO               -1\n"
       "    IFEQ                0\n",
       DisassemblyStatus::InputCutShort},
      {"ending in WIDE", "a7 00 03 c4", "j", "┌── GOTO                3\n└─► WIDE          ",
       DisassemblyStatus::InputEndsAfterWide},
      {"without branches there is no column", "10 05 c4 15 01 2c ff", "ja",
       "    0: BIPUSH            5\n"
       "    2: WIDE          ILOAD            300\n"
       "    6: Unknown opcode: 0xff\n",
       DisassemblyStatus::Complete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::CapturedListing listed =
        test::listCaptured(test::parseHex(c.program), formOptions(c.form));
    EXPECT_EQ(listed.text, c.text);
    EXPECT_EQ(listed.status, c.status);
  }
}

// Seventeen jumps nested inside each other need one lane more than there are: the longest is
// drawn without a lane, an arrow that ends in the column at its branch and an arrowhead alone
// at its target.
TEST(JumpColumnTest, AJumpThatFindsNoLaneIsDrawnWithoutOne) {
  constexpr int kJumps = JumpLanes::kMaxLanes + 1;
  std::string program;
  // GOTO i, at offset 3i, goes to the NOP at offset 3 * kJumps + (kJumps - 1 - i).
  for (int i = 0; i < kJumps; ++i) {
    const int offset = 3 * kJumps + (kJumps - 1 - i) - 3 * i;
    program += {'\xa7', static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF)};
  }
  program += std::string(kJumps, '\0');
  std::istringstream lines(test::listCaptured(program, formOptions("j")).text);
  std::vector<std::string> column;
  for (std::string line; std::getline(lines, line);) {
    column.push_back(line.substr(0, line.find_first_of("GN")));
  }
  ASSERT_EQ(column.size(), 2U * kJumps);
  const std::string lanes(JumpLanes::kMaxLanes, ' ');
  EXPECT_EQ(column.front(), lanes + "◄─ ");
  EXPECT_EQ(column.back(), lanes + " ► ");
  // The next one has the outermost lane.
  std::string outermost = "┌";
  for (int cell = 1; cell < JumpLanes::kMaxLanes + 2; ++cell) {
    outermost += "─";
  }
  EXPECT_EQ(column[1], outermost + " ");
}

// `line` without its SGR sequences, decoded from UTF-8.
std::u32string shownText(const std::string& line) {
  std::u32string shown;
  for (std::size_t at = 0; at < line.size();) {
    const auto lead = static_cast<unsigned char>(line[at]);
    if (lead == '\033') {
      at = line.find('m', at) + 1;
      continue;
    }
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t character = size == 1 ? lead : lead & (0x7F >> size);
    for (std::size_t next = 1; next < size; ++next) {
      character = character << 6 | (static_cast<unsigned char>(line[at + next]) & 0x3F);
    }
    shown += character;
    at += size;
  }
  return shown;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

bool isLabelLine(const std::string& line) {
  return line.size() > 2 && line.front() == 'L' && line.back() == ':';
}

// One line of a listing with the column, taken apart.
struct ColumnLine {
  std::u32string cells; ///< the column
  bool labelLine = false;
  std::uint64_t offset = 0; ///< for a label line, the offset it names
};

// Cuts the column off every line of `with`, checks that what is left is the line of `without`
// at the same place, and returns the columns. Label lines with addresses start with as many
// spaces as the address field of the offset they name.
std::vector<ColumnLine> cutColumns(const std::string& with, const std::string& without,
                                   bool addresses) {
  const std::vector<std::string> withLines = linesOf(with);
  const std::vector<std::string> withoutLines = linesOf(without);
  EXPECT_EQ(withLines.size(), withoutLines.size());
  std::vector<ColumnLine> columns;
  std::size_t width = std::string::npos;
  for (std::size_t i = 0; i < std::min(withLines.size(), withoutLines.size()); ++i) {
    const std::string& plain = withoutLines[i];
    const std::u32string shown = shownText(withLines[i]);
    ColumnLine column;
    column.labelLine = isLabelLine(plain);
    std::size_t before = 0;
    if (column.labelLine) {
      column.offset = std::stoull(plain.substr(1));
      before = addresses ? std::max<std::size_t>(std::to_string(column.offset).size(), 5) + 2 : 0;
    } else if (addresses) {
      before = plain.find(": ") + 2;
    }
    if (width == std::string::npos) {
      width = shown.size() - plain.size() - (column.labelLine ? before : 0);
    }
    column.cells = shown.substr(before, width);
    const std::u32string kept = column.labelLine
                                    ? shown.substr(before + width)
                                    : shown.substr(0, before) + shown.substr(before + width);
    // The listing without the column is ASCII.
    const std::u32string expected(plain.begin(), plain.end());
    if (kept != expected ||
        (column.labelLine && shown.substr(0, before) != std::u32string(before, U' '))) {
      ADD_FAILURE() << "line " << i << " is\n"
                    << withLines[i] << "\nwithout the column:\n"
                    << plain;
      return {};
    }
    columns.push_back(column);
  }
  return columns;
}

// What each line's column shows, against what the decode records say: an arrowhead exactly
// on the lines that a whole branch reaches, a cross exactly for a branch to no line start, and
// lanes that run unbroken from each branch drawn in one to its target.
struct Seen {
  std::map<char32_t, int> marks;
  int lanes = 0; ///< branches drawn in a lane
};

void checkDrawing(const std::string& program, const std::vector<ColumnLine>& columns, bool labels,
                  Seen& seen) {
  // Without a branch there is no column.
  if (columns.empty() || columns.front().cells.empty()) {
    return;
  }
  std::vector<DecodeRecord> records;
  InputBuffer input{std::string_view(program)};
  const DisassemblyStatus status =
      decodeRecords(input, [&](const DecodeRecord& record) { records.push_back(record); }).status;
  // WIDE fields that the input ends after are a line of their own, with no record.
  if (status == DisassemblyStatus::InputEndsAfterWide) {
    DecodeRecord trailing;
    trailing.offset = records.empty() ? 0 : records.back().offset + records.back().length;
    records.push_back(trailing);
  }
  std::set<std::int64_t> lineStarts;
  for (const DecodeRecord& record : records) {
    lineStarts.insert(static_cast<std::int64_t>(record.offset));
  }
  // A label line at the end stands for the end of a complete input.
  if (labels && status == DisassemblyStatus::Complete) {
    lineStarts.insert(static_cast<std::int64_t>(program.size()));
  }
  std::set<std::int64_t> reached;
  for (const DecodeRecord& record : records) {
    if (record.target && lineStarts.count(*record.target) != 0) {
      reached.insert(*record.target);
    }
  }
  // The row of each line start among the columns.
  const std::size_t lanes = columns.front().cells.size() - 3;
  std::map<std::uint64_t, std::size_t> rowOf;
  std::size_t record = 0;
  for (std::size_t row = 0; row < columns.size(); ++row) {
    const ColumnLine& column = columns[row];
    const bool endLabel = column.labelLine && column.offset == program.size();
    if (column.labelLine && !endLabel) {
      continue;
    }
    const char32_t mark = column.cells[lanes];
    const char32_t head = column.cells[lanes + 1];
    const std::uint64_t offset = endLabel ? program.size() : records[record].offset;
    rowOf[offset] = row;
    EXPECT_EQ(head == U'►', reached.count(static_cast<std::int64_t>(offset)) != 0) << offset;
    ++seen.marks[head];
    if (!endLabel) {
      const std::optional<std::int64_t> target = records[record++].target;
      const bool lineStart = target && lineStarts.count(*target) != 0;
      EXPECT_EQ(mark == U'×', target && !lineStart) << offset;
      if (lineStart) {
        EXPECT_TRUE(mark == U'─' || mark == U'◄' || mark == U'↺') << offset;
      }
      ++seen.marks[mark];
    }
  }
  // Each lane, top to bottom: a segment opens at a top corner and closes at a bottom one.
  const std::u32string tops = U"┌┬", bottoms = U"└┴", middles = U"│┼├", touches = U"┌┬└┴├┼";
  const auto in = [](const std::u32string& set, char32_t cell) {
    return set.find(cell) != std::u32string::npos;
  };
  std::vector<std::vector<int>> segmentAt(lanes, std::vector<int>(columns.size(), -1));
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    int segment = -1;
    int segments = 0;
    for (std::size_t row = 0; row < columns.size(); ++row) {
      const char32_t cell = columns[row].cells[lane];
      if (segment < 0) {
        ASSERT_TRUE(cell == U' ' || cell == U'─' || in(tops, cell)) << "row " << row;
        segment = in(tops, cell) ? segments++ : -1;
        segmentAt[lane][row] = segment;
      } else {
        ASSERT_TRUE(in(middles, cell) || in(bottoms, cell)) << "row " << row;
        segmentAt[lane][row] = segment;
        segment = in(bottoms, cell) ? -1 : segment;
      }
    }
    EXPECT_EQ(segment, -1) << "lane " << lane << " is left open";
  }
  // A branch drawn in a lane touches, at its own line and at its target's, one segment.
  for (const DecodeRecord& line : records) {
    const std::size_t row = rowOf[line.offset];
    if (!line.target || columns[row].cells[lanes] != U'─' || lineStarts.count(*line.target) == 0) {
      continue;
    }
    const std::size_t targetRow = rowOf[static_cast<std::uint64_t>(*line.target)];
    bool connected = false;
    for (std::size_t lane = 0; lane < lanes && !connected; ++lane) {
      connected = segmentAt[lane][row] >= 0 && segmentAt[lane][row] == segmentAt[lane][targetRow] &&
                  in(touches, columns[row].cells[lane]) &&
                  in(touches, columns[targetRow].cells[lane]);
    }
    EXPECT_TRUE(connected) << "the branch at " << line.offset << " to " << *line.target;
    ++seen.lanes;
  }
}

TEST(JumpColumnTest, CutOffTheColumnEachLineIsTheListingsOwn) {
  std::mt19937 random(4242);
  Seen seen;
  for (int round = 0; round < 100; ++round) {
    const auto ending = static_cast<test::Ending>(round % 3);
    // Mostly short programs; a few long enough for more jumps than lanes.
    const int instructions = round % 25 == 24 ? 1200 : 1 + round % 50;
    const std::string program = test::generateAimedProgram(random, instructions, ending).program;
    for (const char* form : {"", "a", "l", "al", "alb"}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " -" << form << ": "
                                      << (program.size() < 200 ? test::toHex(program) : ""));
      const test::CapturedListing without = test::listCaptured(program, formOptions(form));
      // Box drawing in every round; ASCII and colour, which only change characters, in turns.
      for (const char* style : {"j", round % 2 == 0 ? "js" : "jc"}) {
        SCOPED_TRACE(style);
        const test::CapturedListing with =
            test::listCaptured(program, formOptions(std::string(form) + style));
        EXPECT_EQ(with.status, without.status);
        // A listing that ends in WIDE has no newline after its last line.
        EXPECT_EQ(with.text.empty() || with.text.back() == '\n',
                  without.text.empty() || without.text.back() == '\n');
        const std::vector<ColumnLine> columns =
            cutColumns(with.text, without.text, formOptions(form).addresses);
        if (std::string(style) == "j" && !HasFailure()) {
          checkDrawing(program, columns, formOptions(form).labels, seen);
        }
      }
      ASSERT_FALSE(HasFailure());
    }
  }
  // Every kind of mark was drawn, many times.
  for (const char32_t mark : std::u32string_view(U"►×◄↺")) {
    EXPECT_GE(seen.marks[mark], 10) << static_cast<std::uint32_t>(mark);
  }
  EXPECT_GE(seen.lanes, 100);
}

// Two passes over a pipe: the real binary keeps what it reads for the listing, which is the one
// it writes for the same program in a file.
TEST(JumpColumnCliTest, AProgramFromAPipeListsAsFromAFile) {
  std::mt19937 random(99);
  const std::string program =
      test::generateAimedProgram(random, 60'000, test::Ending::Complete).program;
  const std::string expected = test::listCaptured(program, formOptions("alj")).text;
  const test::TempDir dir;
  dir.write("prog.bin", program);
  const std::string fifo = dir.path() + "/prog.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const bool fromPipe : {false, true}) {
    SCOPED_TRACE(fromPipe ? "pipe" : "file");
    test::ProcessOptions options = test::inDirectory(dir.path());
    std::thread writer;
    if (fromPipe) {
      writer =
          std::thread([&fifo, &program] { std::ofstream(fifo, std::ios_base::binary) << program; });
      options.stdinPath = fifo;
    }
    const test::ProcessResult result = test::runProcess(
        {IJDIS_PATH, "-al", "--visualize-jumps", fromPipe ? "-" : "prog.bin"}, options);
    if (writer.joinable()) {
      writer.join();
    }
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == expected) << "the listings differ";
  }
}

// The colour that `auto` chooses, with standard output a terminal: a pseudo-terminal here.
TEST(JumpColumnCliTest, AutoColoursOnATerminalUnlessTold) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const test::TempDir dir;
  const std::string program = dir.write("prog.bin", test::parseHex("00 a7 ff ff"));
  struct Case {
    const char* name;
    const char* term;    ///< null: unset
    const char* noColor; ///< null: unset
    const char* mode;
    bool coloured;
  } cases[] = {
      {"a terminal", "xterm", nullptr, "--visualize-jumps", true},
      {"TERM unset", nullptr, nullptr, "--visualize-jumps", true},
      {"TERM=dumb", "dumb", nullptr, "--visualize-jumps", false},
      {"NO_COLOR set", "xterm", "1", "--visualize-jumps=auto", false},
      {"NO_COLOR set but empty", "xterm", "", "--visualize-jumps", false},
      {"nocolor", "xterm", nullptr, "--visualize-jumps=nocolor", false},
      {"color whatever NO_COLOR says", "dumb", "1", "--visualize-jumps=color", true},
  };
  const char* const savedTerm = std::getenv("TERM");
  const char* const savedNoColor = std::getenv("NO_COLOR");
  const std::string term = savedTerm != nullptr ? savedTerm : "";
  const std::string noColor = savedNoColor != nullptr ? savedNoColor : "";
  const auto setOrUnset = [](const char* name, const char* value) {
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setOrUnset("TERM", c.term);
    setOrUnset("NO_COLOR", c.noColor);
    test::ProcessOptions options;
    options.stdoutPath = terminal;
    const test::ProcessResult result = test::runProcess({IJDIS_PATH, c.mode, program}, options);
    EXPECT_EQ(result.exitStatus, 0);
    // The terminal may hand the listing over in pieces, a line at a time on a busy machine: read
    // until its last line is whole, or until nothing more comes for a long while.
    std::string shown;
    while (shown.find("GOTO") == std::string::npos || shown.back() != '\n') {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) {
        break;
      }
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(shown.find("\033[") != std::string::npos, c.coloured) << shown;
    EXPECT_NE(shownText(shown).find(U"└── GOTO"), std::u32string::npos) << shown;
  }
  setOrUnset("TERM", savedTerm != nullptr ? term.c_str() : nullptr);
  setOrUnset("NO_COLOR", savedNoColor != nullptr ? noColor.c_str() : nullptr);
  ::close(master);
}

} // namespace
} // namespace ijvm
