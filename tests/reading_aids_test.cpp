// The listing's reading aids: each line's bytes before its text, and the listing as JSON Lines.
// Both read the decode record; without them the listing is the one the other options give.
#include "driver/disassembler.hpp"
#include "driver/instruction_reference.hpp"
#include "instructions/instruction_table.hpp"
#include "io/input_buffer.hpp"
#include "support/aimed_programs.hpp"
#include "support/annotated_oracle.hpp"
#include "support/capture.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ijvm {
namespace {

ListingOptions withBytes(bool addresses, bool labels) {
  ListingOptions options;
  options.addresses = addresses;
  options.labels = labels;
  options.bytes = true;
  return options;
}

TEST(BytesFieldTest, PutsEachLinesBytesBeforeItsText) {
  const struct {
    const char* name;
    const char* program;
    ListingOptions options;
    const char* text;
    DisassemblyStatus status;
  } cases[] = {
      {"one operand byte", "10 fb", withBytes(false, false), "10 fb       BIPUSH           -5\n",
       DisassemblyStatus::Complete},
      {"four bytes fill the field", "c4 15 01 2c", withBytes(false, false),
       "c4 15 01 2c WIDE          ILOAD            300\n", DisassemblyStatus::Complete},
      {"a WIDE line again, once its length is learnt", "c4 15 01 2c c4 15 00 05",
       withBytes(false, false),
       "c4 15 01 2c WIDE          ILOAD            300\nc4 15 00 05 WIDE          ILOAD            "
       "  5\n",
       DisassemblyStatus::Complete},
      {"a run of WIDEs is written whole", "c4 c4 15 00 01", withBytes(false, false),
       "c4 c4 15 00 01 WIDE          WIDE          ILOAD              1\n",
       DisassemblyStatus::Complete},
      {"after the address field", "00 ff", withBytes(true, false),
       "    0: 00          NOP           \n    1: ff          Unknown opcode: 0xff\n",
       DisassemblyStatus::Complete},
      {"with labels", "00 a7 ff ff", withBytes(true, true),
       "L0:\n    0: 00          NOP           \n    1: a7 ff ff    GOTO               L0\n",
       DisassemblyStatus::Complete},
      {"cut short: only the bytes that are there", "a7 00", withBytes(false, false),
       "a7 00       GOTO                0\n", DisassemblyStatus::InputCutShort},
      {"ending in WIDE", "00 c4", withBytes(false, false),
       "00          NOP           \nc4          WIDE          ",
       DisassemblyStatus::InputEndsAfterWide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::CapturedListing listed = test::listCaptured(test::parseHex(c.program), c.options);
    EXPECT_EQ(listed.text, c.text);
    EXPECT_EQ(listed.status, c.status);
  }
}

// `text` `count` times over.
std::string repeated(const std::string& text, int count) {
  std::string whole;
  for (int i = 0; i < count; ++i) {
    whole += text;
  }
  return whole;
}

// A line's run of WIDEs is held as one and a count, and written out a few KiB at a time: runs
// longer than such a part, after another line and at the end of the input, must come out whole,
// the bytes as long as the text, in every aid that holds a line.
TEST(LongLineTest, ARunOfWidesComesOutWholeInEveryAid) {
  constexpr int kRun = 1000;
  constexpr int kTrailing = 300;
  const std::string program = test::parseHex("00") + std::string(kRun, '\xc4') +
                              test::parseHex("15 00 01") + std::string(kTrailing, '\xc4');
  const std::string wides = repeated("WIDE          ", kRun);
  const std::string trailing = repeated("WIDE          ", kTrailing);
  ListingOptions json;
  json.format = ListingFormat::Json;
  ListingOptions graph;
  graph.controlFlowGraph = true;
  const std::string lastLine = std::to_string(kRun + 4);
  const struct {
    const char* name;
    ListingOptions options;
    std::string text;
  } cases[] = {
      {"bytes", withBytes(true, false),
       "    0: 00          NOP           \n    1: " + repeated("c4 ", kRun) + "15 00 01 " + wides +
           "ILOAD              1\n" + std::string(5 - lastLine.size(), ' ') + lastLine + ": " +
           repeated("c4 ", kTrailing) + trailing},
      {"json", json,
       "{\"offset\":0,\"length\":1,\"bytes\":\"00\",\"mnemonic\":\"NOP\",\"wide\":0,\"operands\":[]"
       ","
       "\"target\":null,\"label\":null}\n{\"offset\":1,\"length\":" +
           std::to_string(kRun + 3) + ",\"bytes\":\"" + repeated("c4", kRun) +
           "150001\",\"mnemonic\":\"ILOAD\",\"wide\":" + std::to_string(kRun) +
           ",\"operands\":[1],\"target\":null,\"label\":null}\n{\"offset\":" + lastLine +
           ",\"length\":" + std::to_string(kTrailing) + ",\"bytes\":\"" +
           repeated("c4", kTrailing) +
           "\",\"mnemonic\":null,\"wide\":" + std::to_string(kTrailing) +
           ",\"operands\":[],\"target\":null,\"label\":null,\"truncated\":true}\n"},
      {"graph", graph,
       "digraph ijdis {\n  node [shape=box, fontname=\"monospace\"];\n  block_0 [label=\"    0: "
       "NOP           \\l    1: " +
           wides + "ILOAD              1\\l " + lastLine + ": " + trailing +
           "\\l(input ends after WIDE)\\l\"];\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::CapturedListing listed = test::listCaptured(program, c.options);
    EXPECT_EQ(listed.text, c.text);
    EXPECT_EQ(listed.status, DisassemblyStatus::InputEndsAfterWide);
  }
}

// Cut the bytes field off each line and what is left is the line that the same options give
// without it, for programs of every kind of instruction, branch and ending.
TEST(BytesFieldTest, WithoutItsFieldEachLineIsTheListingsOwn) {
  std::mt19937 random(11);
  for (int program = 0; program < 200; ++program) {
    std::string bytes(1 + random() % 40, '\0');
    for (char& byte : bytes) {
      // Mostly opcodes the table knows, so that lines are of every kind.
      static const unsigned char kCommon[] = {0x10, 0x59, 0xa7, 0x99, 0x84, 0x15, 0xc4,
                                              0x36, 0x13, 0x00, 0xff, 0x60, 0xb6, 0x9f};
      byte = static_cast<char>(random() % 4 == 0 ? random() : kCommon[random() % 14]);
    }
    for (const bool addresses : {false, true}) {
      for (const bool labels : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "program " << program << " -" << (addresses ? "a" : "")
                                          << (labels ? "l" : ""));
        ListingOptions plain;
        plain.addresses = addresses;
        plain.labels = labels;
        const test::CapturedListing without = test::listCaptured(bytes, plain);
        const test::CapturedListing with = test::listCaptured(bytes, withBytes(addresses, labels));
        EXPECT_EQ(with.status, without.status);
        std::istringstream withLines(with.text);
        std::string cut;
        for (std::string line; std::getline(withLines, line);) {
          const bool labelLine = line.back() == ':' && line.front() == 'L';
          const std::size_t address = addresses && !labelLine ? line.find(": ") + 2 : 0;
          std::size_t field = address;
          if (!labelLine) {
            // Pairs of hex digits and a space each, at least four of them.
            std::size_t pairs = 0;
            while (field + 3 <= line.size() && line[field + 2] == ' ' &&
                   std::isxdigit(static_cast<unsigned char>(line[field])) != 0 &&
                   std::isxdigit(static_cast<unsigned char>(line[field + 1])) != 0) {
              field += 3;
              ++pairs;
            }
            field += pairs < 4 ? (4 - pairs) * 3 : 0;
          }
          cut += line.substr(0, address) + line.substr(field) + "\n";
        }
        if (!with.text.empty() && with.text.back() != '\n') {
          cut.pop_back();
        }
        EXPECT_EQ(cut, without.text);
      }
    }
  }
}

ListingOptions json() {
  ListingOptions options;
  options.format = ListingFormat::Json;
  return options;
}

TEST(JsonListingTest, WritesOneObjectPerListingLine) {
  const struct {
    const char* name;
    const char* program;
    const char* text;
    DisassemblyStatus status;
  } cases[] = {
      {"operands as stored, a branch's target and the label its line gets", "10 fb a7 ff fe",
       R"({"offset":0,"length":2,"bytes":"10fb","mnemonic":"BIPUSH","wide":0,"operands":[-5],"target":null,"label":"L0"})"
       "\n"
       R"({"offset":2,"length":3,"bytes":"a7fffe","mnemonic":"GOTO","wide":0,"operands":[-2],"target":0,"label":null})"
       "\n",
       DisassemblyStatus::Complete},
      {"WIDE fields and an unknown byte", "c4 c4 36 01 2c ff",
       R"({"offset":0,"length":5,"bytes":"c4c436012c","mnemonic":"ISTORE","wide":2,"operands":[300],"target":null,"label":null})"
       "\n"
       R"({"offset":5,"length":1,"bytes":"ff","mnemonic":null,"wide":0,"operands":[],"target":null,"label":null,"unknown":true})"
       "\n",
       DisassemblyStatus::Complete},
      {"cut short", "84 05",
       R"({"offset":0,"length":2,"bytes":"8405","mnemonic":"IINC","wide":0,"operands":[5,0],"target":null,"label":null,"truncated":true})"
       "\n",
       DisassemblyStatus::InputCutShort},
      {"ending in WIDE", "c4",
       R"({"offset":0,"length":1,"bytes":"c4","mnemonic":null,"wide":1,"operands":[],"target":null,"label":null,"truncated":true})"
       "\n",
       DisassemblyStatus::InputEndsAfterWide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::CapturedListing listed = test::listCaptured(test::parseHex(c.program), json());
    EXPECT_EQ(listed.text, c.text);
    EXPECT_EQ(listed.status, c.status);
  }
}

// Generated programs, every line as the instruction descriptions give it. A line of an opcode
// listed before in the same wide state is written from its bytes, so each kind of line comes many
// times, after WIDE and not, with branches aimed everywhere; the input is read from one buffer,
// and from chunks of a few bytes, which some lines lie across.
TEST(JsonListingTest, GeneratedProgramsListAsTheModelSays) {
  std::mt19937 random(23);
  for (int round = 0; round < 90; ++round) {
    const auto ending = static_cast<test::Ending>(round % 3);
    // Mostly short programs, and every tenth long enough for offsets of five digits.
    const int instructions = round % 10 == 9 ? 4000 : 1 + round % 60 * 3;
    const std::string program = test::generateAimedProgram(random, instructions, ending).program;
    const std::string expected = test::jsonListing(program);
    const test::ListingShape shape = test::listingShape(program);
    const DisassemblyStatus status = shape.cutShort     ? DisassemblyStatus::InputCutShort
                                     : shape.endsInWide ? DisassemblyStatus::InputEndsAfterWide
                                                        : DisassemblyStatus::Complete;
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const test::CapturedListing whole = test::listCaptured(program, json());
    EXPECT_EQ(whole.text, expected);
    EXPECT_EQ(whole.status, status);

    const std::size_t chunkSize = 1 + round % 7;
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < program.size(); at += chunkSize) {
      chunks.push_back(program.substr(at, chunkSize));
    }
    InputBuffer input(chunks);
    const test::CapturedStream out(std::cout);
    EXPECT_EQ(disassemble(input, json()).status, status) << "chunks of " << chunkSize;
    EXPECT_EQ(out.text(), expected) << "chunks of " << chunkSize;
  }
}

// Every line parsed by a real JSON parser (Python's), for generated programs: the objects cover
// the program's bytes in order, and each names the mnemonic the addressed listing shows at its
// offset.
TEST(JsonListingTest, ParsesAsJsonAndAgreesWithTheListing) {
  if (std::system("python3 -c '' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const test::TempDir dir;
  // One run of the parser over every listing: each file's lines, then its program's bytes.
  const std::string script =
      "import json, sys\n"
      "for path in sys.argv[1:]:\n"
      "    out, at, program = [], 0, ''\n"
      "    for line in open(path):\n"
      "        o = json.loads(line)\n"
      "        assert o['offset'] == at and o['length'] * 2 == len(o['bytes'])\n"
      "        at += o['length']; program += o['bytes']\n"
      "        name = 'Unknown' if o.get('unknown') else o['mnemonic'] or 'WIDE'\n"
      "        out.append('%d %s' % (o['offset'], name))\n"
      "    open(path + '.parsed', 'w').write('\\n'.join(out + [program]) + '\\n')\n";
  const std::string scriptPath = dir.write("parse.py", script);
  std::mt19937 random(5);
  std::string command = "python3 " + scriptPath;
  std::vector<std::string> expected;
  for (int program = 0; program < 20; ++program) {
    std::string bytes(1 + random() % 300, '\0');
    for (char& byte : bytes) {
      byte = static_cast<char>(random());
    }
    // Some end in a WIDE, whose line has no instruction of its own.
    if (program % 5 == 0) {
      bytes += '\xc4';
    }
    command += " " + dir.write("listing" + std::to_string(program),
                               test::listCaptured(bytes, json()).text);
    ListingOptions addressed;
    addressed.addresses = true;
    std::istringstream lines(test::listCaptured(bytes, addressed).text);
    std::string shown;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t colon = line.find(": ");
      // WIDE fields come first on a line; the line's instruction is the first word after them.
      std::istringstream words(line.substr(colon + 2));
      std::string word;
      while (words >> word && word == "WIDE") {
      }
      shown += std::to_string(std::stoul(line.substr(0, colon))) + " " + word + "\n";
    }
    static const char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
      shown += kHex[static_cast<unsigned char>(c) >> 4];
      shown += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    expected.push_back(shown + "\n");
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (int program = 0; program < 20; ++program) {
    SCOPED_TRACE(::testing::Message() << "program " << program);
    EXPECT_EQ(test::readFile(dir.path() + "/listing" + std::to_string(program) + ".parsed"),
              expected[program]);
  }
}

// The lines of `path` between the marker lines that contain `begin` and `end`, without the
// lines that are markup of the document around the table.
std::string markedBlock(const std::string& path, const std::string& begin, const std::string& end,
                        const std::string& markupPrefix) {
  std::istringstream lines(test::readFile(path));
  std::string block;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(end) != std::string::npos) {
      break;
    }
    if (inside && line.rfind(markupPrefix, 0) != 0) {
      block += line + "\n";
    }
    inside = inside || line.find(begin) != std::string::npos;
  }
  return block;
}

// The table in the user guide and in both manual pages is the one ijdis --instructions prints,
// which the instruction table and its decoding give.
TEST(InstructionReferenceTest, TheDocumentsHoldWhatTheToolsPrint) {
  const std::string reference = instructionReference();
  EXPECT_EQ(markedBlock(IJVM_SOURCE_DIR "/docs/user-guide.md", "instruction reference: begin",
                        "instruction reference: end", "```"),
            reference);
  for (const char* page : {IJVM_SOURCE_DIR "/man/ijdis.1", IJVM_SOURCE_DIR "/man/ijasm.1"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(markedBlock(page, "instruction reference: begin", "instruction reference: end", "."),
              reference);
  }
}

// One line per instruction of the table, each naming its opcode both ways and its mnemonic,
// and every instruction there.
TEST(InstructionReferenceTest, HasALineForEveryInstruction) {
  std::istringstream lines(instructionReference());
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header.rfind("opcode dec  mnemonic", 0), 0U);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::istringstream words(line);
    std::string hex, decimal, mnemonic;
    words >> hex >> decimal >> mnemonic;
    EXPECT_EQ(std::stoi(hex, nullptr, 16), std::stoi(decimal)) << line;
    ASSERT_NE(findByMnemonic(mnemonic.c_str()), nullptr) << line;
    EXPECT_EQ(findByMnemonic(mnemonic.c_str())->opcode, std::stoi(decimal)) << line;
  }
  EXPECT_EQ(count, instructionCount() - 1);
}

} // namespace
} // namespace ijvm
