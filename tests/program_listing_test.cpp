// Program files listed end to end: each form of the listing of a program with names and of one
// without, a program read from standard input, code cut short in a method, and the malformed
// files that list nothing, each with its exact message, which --raw lists as bytes.
#include "program/program_file.hpp"
#include "support/process.hpp"
#include "support/sample_programs.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {
namespace {

using test::inDirectory;
using test::maxProgram;
using test::parseHex;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

// The plain listing of the named maxProgram up to max's code, which has the only branch.
constexpr const char* kMaxProgramStart = ".const LIMIT 10\n"
                                         "\n"
                                         ".method main()\n"
                                         "BIPUSH            0\n"
                                         "BIPUSH            3\n"
                                         "BIPUSH            4\n"
                                         "INVOKEVIRTUAL    max\n"
                                         "IRETURN       \n"
                                         ".end\n"
                                         "\n"
                                         ".method max(a, b)\n"
                                         ".local t\n";

// This is what one run of ijdis must produce: standard output, standard error and exit status.
struct Expected {
  std::string out;
  std::string err;
  int exitStatus = 0;
};

// All three are compared, so a correct listing that came with a warning or a failing status still
// fails the case.
void expectRun(const ProcessResult& result, const Expected& expected) {
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.err, expected.err);
  EXPECT_EQ(result.exitStatus, expected.exitStatus);
}

TEST(ProgramListingCliTest, EachFormListsConstantsAndMethodBlocksWithTheirNames) {
  // Max's code continues the shared start. Operands show as names: ILOAD a for variable 1, LDC_W
  // LIMIT for pool entry 0, and smaller for IFLT's target 29.
  const std::string named = std::string(kMaxProgramStart) + "ILOAD            a\n"
                                                            "ILOAD            b\n"
                                                            "ISUB          \n"
                                                            "IFLT          smaller\n"
                                                            "ILOAD            a\n"
                                                            "IRETURN       \n"
                                                            "smaller:\n"
                                                            "ILOAD            b\n"
                                                            "ISTORE           t\n"
                                                            "LDC_W          LIMIT\n"
                                                            "IRETURN       \n"
                                                            ".end\n";
  // With -a each instruction is prefixed by its method area offset. Main's code starts at 4 after
  // its 4-byte header and ends at 14. Max's header then fills 14 to 17, so its code starts at 18.
  // Directives and label lines get no address.
  const std::string namedWithAddresses = ".const LIMIT 10\n"
                                         "\n"
                                         ".method main()\n"
                                         "    4: BIPUSH            0\n"
                                         "    6: BIPUSH            3\n"
                                         "    8: BIPUSH            4\n"
                                         "   10: INVOKEVIRTUAL    max\n"
                                         "   13: IRETURN       \n"
                                         ".end\n"
                                         "\n"
                                         ".method max(a, b)\n"
                                         ".local t\n"
                                         "   18: ILOAD            a\n"
                                         "   20: ILOAD            b\n"
                                         "   22: ISUB          \n"
                                         "   23: IFLT          smaller\n"
                                         "   26: ILOAD            a\n"
                                         "   28: IRETURN       \n"
                                         "smaller:\n"
                                         "   29: ILOAD            b\n"
                                         "   31: ISTORE           t\n"
                                         "   33: LDC_W          LIMIT\n"
                                         "   36: IRETURN       \n"
                                         ".end\n";
  // Without a names section every name is made up, the label from its offset.
  const std::string madeUp = ".const c0 10\n"
                             "\n"
                             ".method main()\n"
                             "BIPUSH            0\n"
                             "BIPUSH            3\n"
                             "BIPUSH            4\n"
                             "INVOKEVIRTUAL     m2\n"
                             "IRETURN       \n"
                             ".end\n"
                             "\n"
                             ".method m2(p1, p2)\n"
                             ".local v3\n"
                             "ILOAD           p1\n"
                             "ILOAD           p2\n"
                             "ISUB          \n"
                             "IFLT              L29\n"
                             "ILOAD           p1\n"
                             "IRETURN       \n"
                             "L29:\n"
                             "ILOAD           p2\n"
                             "ISTORE          v3\n"
                             "LDC_W             c0\n"
                             "IRETURN       \n"
                             ".end\n";
  const struct {
    bool named;
    const char* form;
    // This binds to the local strings above, which outlive the loop.
    const std::string& listing;
  } cases[] = {
      {true, "", named},
      {true, "-l", named},
      {true, "-a", namedWithAddresses},
      {true, "-al", namedWithAddresses},
      {false, "", madeUp},
      {false, "-l", madeUp},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named ? "named " : "unnamed ") + c.form);
    // The file is rewritten at the same path for each case, named or unnamed.
    const std::string path = dir.write("prog.ijp", writeProgramFile(maxProgram(c.named)));
    std::vector<std::string> command = {IJDIS_PATH, path};
    // An empty form adds no option. Otherwise the option goes between the program path and the
    // file's path.
    if (*c.form != '\0') {
      command.insert(command.begin() + 1, c.form);
    }
    // Every form must list without a word on standard error and exit with status 0.
    expectRun(runProcess(command), {c.listing, "", 0});
    ProcessOptions piped;
    piped.stdinPath = path;
    // "-" replaces the path, so the same bytes arrive through standard input from piped.stdinPath.
    // The listing must not depend on where the bytes came from.
    command.back() = "-";
    expectRun(runProcess(command, piped), {c.listing, "", 0});
  }
}

// main alone, whose labels stand where no branch goes (top), two at one line (loop and again),
// and, unnamed, at the end of its code, where a branch goes.
Program labelledProgram() {
  // The method area has the header at 0 to 3 and BIPUSH 1 at 4. IFEQ at 6 has operand 6, so its
  // target is 6 + 6 = 12. GOTO at 9 has operand -3 (ff fd), so its target is 9 - 3 = 6. Branch
  // operands count from the branch's own offset, as the JSON targets show.
  Program program;
  program.pool = {0};
  program.methodArea = parseHex("00 01 00 00  10 01  99 00 06  a7 ff fd");
  Method main;
  // End 12 is the area's length, so IFEQ's target is the end of main's code. No label is stored
  // there, so it lists as L12.
  main.end = 12;
  // Loop and again share offset 6 and list in this stored order. JSON gives the first of them as
  // the instruction's label.
  main.labels = {{4, "top"}, {6, "loop"}, {6, "again"}};
  program.methods = {main};
  program.hasNames = true;
  return program;
}

// Each form adds its own aid. -b adds each instruction's bytes in hex after its address.
// --visualize-jumps draws each branch from its source (+--) to its target (+->) in a gutter,
// widening it when arrows nest. --format=json writes one object per instruction, with no line for
// a label alone. --cfg writes a Graphviz digraph with one cluster per method and blocks split at
// branches and labels. It draws a call edge after the clusters and a dashed node for a target at a
// method's end.
TEST(ProgramListingCliTest, TheReadingAidsListEachMethodApart) {
  const struct {
    bool maxProgram;
    const char* form;
    std::string listing;
  } cases[] = {
      {true, "-ab",
       ".const LIMIT 10\n"
       "\n"
       ".method main()\n"
       "    4: 10 00       BIPUSH            0\n"
       "    6: 10 03       BIPUSH            3\n"
       "    8: 10 04       BIPUSH            4\n"
       "   10: b6 00 02    INVOKEVIRTUAL    max\n"
       "   13: ac          IRETURN       \n"
       ".end\n"
       "\n"
       ".method max(a, b)\n"
       ".local t\n"
       "   18: 15 01       ILOAD            a\n"
       "   20: 15 02       ILOAD            b\n"
       "   22: 64          ISUB          \n"
       "   23: 9b 00 06    IFLT          smaller\n"
       "   26: 15 01       ILOAD            a\n"
       "   28: ac          IRETURN       \n"
       "smaller:\n"
       "   29: 15 02       ILOAD            b\n"
       "   31: 36 03       ISTORE           t\n"
       "   33: 13 00 00    LDC_W          LIMIT\n"
       "   36: ac          IRETURN       \n"
       ".end\n"},
      {true, "--visualize-jumps=ascii,nocolor",
       std::string(kMaxProgramStart) + "    ILOAD            a\n"
                                       "    ILOAD            b\n"
                                       "    ISUB          \n"
                                       "+-- IFLT          smaller\n"
                                       "|   ILOAD            a\n"
                                       "|   IRETURN       \n"
                                       "|   smaller:\n"
                                       "+-> ILOAD            b\n"
                                       "    ISTORE           t\n"
                                       "    LDC_W          LIMIT\n"
                                       "    IRETURN       \n"
                                       ".end\n"},
      {true, "--format=json",
       "{\"offset\":4,\"length\":2,\"bytes\":\"1000\",\"mnemonic\":\"BIPUSH\",\"wide\":0,"
       "\"operands\":[0],\"target\":null,\"label\":null,\"method\":\"main\"}\n"
       "{\"offset\":6,\"length\":2,\"bytes\":\"1003\",\"mnemonic\":\"BIPUSH\",\"wide\":0,"
       "\"operands\":[3],\"target\":null,\"label\":null,\"method\":\"main\"}\n"
       "{\"offset\":8,\"length\":2,\"bytes\":\"1004\",\"mnemonic\":\"BIPUSH\",\"wide\":0,"
       "\"operands\":[4],\"target\":null,\"label\":null,\"method\":\"main\"}\n"
       "{\"offset\":10,\"length\":3,\"bytes\":\"b60002\",\"mnemonic\":\"INVOKEVIRTUAL\",\"wide\":0,"
       "\"operands\":[2],\"target\":null,\"label\":null,\"method\":\"main\"}\n"
       "{\"offset\":13,\"length\":1,\"bytes\":\"ac\",\"mnemonic\":\"IRETURN\",\"wide\":0,"
       "\"operands\":[],\"target\":null,\"label\":null,\"method\":\"main\"}\n"
       "{\"offset\":18,\"length\":2,\"bytes\":\"1501\",\"mnemonic\":\"ILOAD\",\"wide\":0,"
       "\"operands\":[1],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":20,\"length\":2,\"bytes\":\"1502\",\"mnemonic\":\"ILOAD\",\"wide\":0,"
       "\"operands\":[2],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":22,\"length\":1,\"bytes\":\"64\",\"mnemonic\":\"ISUB\",\"wide\":0,\"operands\":"
       "[],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":23,\"length\":3,\"bytes\":\"9b0006\",\"mnemonic\":\"IFLT\",\"wide\":0,"
       "\"operands\":[6],\"target\":29,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":26,\"length\":2,\"bytes\":\"1501\",\"mnemonic\":\"ILOAD\",\"wide\":0,"
       "\"operands\":[1],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":28,\"length\":1,\"bytes\":\"ac\",\"mnemonic\":\"IRETURN\",\"wide\":0,"
       "\"operands\":[],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":29,\"length\":2,\"bytes\":\"1502\",\"mnemonic\":\"ILOAD\",\"wide\":0,"
       "\"operands\":[2],\"target\":null,\"label\":\"smaller\",\"method\":\"max\"}\n"
       "{\"offset\":31,\"length\":2,\"bytes\":\"3603\",\"mnemonic\":\"ISTORE\",\"wide\":0,"
       "\"operands\":[3],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":33,\"length\":3,\"bytes\":\"130000\",\"mnemonic\":\"LDC_W\",\"wide\":0,"
       "\"operands\":[0],\"target\":null,\"label\":null,\"method\":\"max\"}\n"
       "{\"offset\":36,\"length\":1,\"bytes\":\"ac\",\"mnemonic\":\"IRETURN\",\"wide\":0,"
       "\"operands\":[],\"target\":null,\"label\":null,\"method\":\"max\"}\n"},
      {true, "--cfg",
       "digraph ijdis {\n"
       "  node [shape=box, fontname=\"monospace\"];\n"
       "  subgraph cluster_main {\n"
       "    label=\"main\";\n"
       "  block_4 [label=\"    4: BIPUSH            0\\l    6: BIPUSH            3\\l    8: BIPUSH "
       "           4\\l   10: INVOKEVIRTUAL    max\\l   13: IRETURN       \\l\"];\n"
       "  }\n"
       "  subgraph cluster_max {\n"
       "    label=\"max\";\n"
       "  block_18 [label=\"   18: ILOAD            a\\l   20: ILOAD            b\\l   22: ISUB    "
       "      \\l   23: IFLT          smaller\\l\"];\n"
       "  block_18 -> block_29 [label=\"taken\"];\n"
       "  block_18 -> block_26 [label=\"fall through\"];\n"
       "  block_26 [label=\"   26: ILOAD            a\\l   28: IRETURN       \\l\"];\n"
       "  block_29 [label=\"smaller:\\l   29: ILOAD            b\\l   31: ISTORE           t\\l   "
       "33: LDC_W          LIMIT\\l   36: IRETURN       \\l\"];\n"
       "  }\n"
       "  block_4 -> block_18 [label=\"call\"];\n"
       "}\n"},
      {false, "",
       ".method main()\n"
       "top:\n"
       "BIPUSH            1\n"
       "loop:\n"
       "again:\n"
       "IFEQ              L12\n"
       "GOTO             loop\n"
       "L12:\n"
       ".end\n"},
      {false, "-a --visualize-jumps=ascii,nocolor",
       ".method main()\n"
       "            top:\n"
       "    4:      BIPUSH            1\n"
       "            loop:\n"
       "            again:\n"
       "    6: ++-> IFEQ              L12\n"
       "    9: |+-- GOTO             loop\n"
       "       +--> L12:\n"
       ".end\n"},
      {false, "--format=json",
       "{\"offset\":4,\"length\":2,\"bytes\":\"1001\",\"mnemonic\":\"BIPUSH\",\"wide\":0,"
       "\"operands\":[1],\"target\":null,\"label\":\"top\",\"method\":\"main\"}\n"
       "{\"offset\":6,\"length\":3,\"bytes\":\"990006\",\"mnemonic\":\"IFEQ\",\"wide\":0,"
       "\"operands\":[6],\"target\":12,\"label\":\"loop\",\"method\":\"main\"}\n"
       "{\"offset\":9,\"length\":3,\"bytes\":\"a7fffd\",\"mnemonic\":\"GOTO\",\"wide\":0,"
       "\"operands\":[-3],\"target\":6,\"label\":null,\"method\":\"main\"}\n"},
      {false, "--cfg",
       "digraph ijdis {\n"
       "  node [shape=box, fontname=\"monospace\"];\n"
       "  subgraph cluster_main {\n"
       "    label=\"main\";\n"
       "  block_4 [label=\"top:\\l    4: BIPUSH            1\\l\"];\n"
       "  block_4 -> block_6 [label=\"fall through\"];\n"
       "  block_6 [label=\"loop:\\lagain:\\l    6: IFEQ              L12\\l\"];\n"
       "  block_6 -> \"target_12\" [label=\"taken\"];\n"
       "  block_6 -> block_9 [label=\"fall through\"];\n"
       "  block_9 [label=\"    9: GOTO             loop\\l\"];\n"
       "  block_9 -> block_6 [label=\"taken\"];\n"
       "  \"target_12\" [style=dashed, label=\"offset 12: the end of the method\"];\n"
       "  }\n"
       "}\n"},

  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // Max's program is written with its names. The labelled program tests labels no branch needs,
    // two at one place, and a target at the code's end.
    const std::string path = dir.write(
        "prog.ijp", writeProgramFile(c.maxProgram ? maxProgram(true) : labelledProgram()));
    std::vector<std::string> command = {IJDIS_PATH};
    // The form is split at single spaces into separate arguments, so "-a
    // --visualize-jumps=ascii,nocolor" gives "-a" and then the visualize option. The empty form
    // adds none, because start 0 is not below length 0. At the last word, end becomes the length,
    // so start passes it and the loop stops.
    for (std::size_t start = 0, end = 0; start < std::strlen(c.form); start = end + 1) {
      end = std::string_view(c.form).find(' ', start);
      end = end == std::string_view::npos ? std::strlen(c.form) : end;
      command.emplace_back(c.form + start, end - start);
    }
    command.push_back(path);
    expectRun(runProcess(command), {c.listing, "", 0});
  }
}

TEST(ProgramListingCliTest, CheckWarnsOfEachMethodAtMethodAreaOffsets) {
  // main calls m2, which takes three values, with two, then calls the constant c0.
  Program faulty;
  // Constant c0 = 10 is at index 0, main at index 1 (offset 0), and the callee at index 2 (offset
  // 15).
  faulty.pool = {10, 0, 15};
  // Main is a header, BIPUSH 0 at 4, BIPUSH 3 at 6, INVOKEVIRTUAL 2 at 8, INVOKEVIRTUAL 0 at 11
  // and IRETURN at 14. The callee at 15 is a header of 3 parameters, ILOAD 1 at 19 and IRETURN at
  // 21, ending at 22.
  faulty.methodArea = parseHex("00 01 00 00  10 00  10 03  b6 00 02  b6 00 00  ac "
                               "00 03 00 00  15 01  ac");
  Method main;
  main.poolIndex = 1;
  main.end = 15;
  Method callee;
  callee.poolIndex = 2;
  callee.offset = 15;
  callee.end = 22;
  // The object reference counts among these three, so a call needs three values on the stack. Main
  // pushes only two before its call at 8.
  callee.parameterCount = 3;
  faulty.methods = {main, callee};
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    // Warnings cite the method area offsets of the instructions, 8 and 11, not file offsets, and
    // any warning makes the status 1. The raw case reads all 56 file bytes as code from 0 (4 + 2 +
    // 2 + 12 + 2 + 4 + 4 + 22 + 4). Byte 0x7f is no opcode and nothing follows from it, so bytes 1
    // to 55 are unreached.
    Expected expected;
  } cases[] = {
      {"clean", writeProgramFile(maxProgram(true)), {"--check"}, {"", "", 0}},
      {"faulty",
       writeProgramFile(faulty),
       {"--check"},
       {"",
        "prog.ijp:8: warning: INVOKEVIRTUAL m2 takes 3 values, but the stack holds 2\n"
        "prog.ijp:11: warning: INVOKEVIRTUAL calls pool entry 0, which holds a constant, not a "
        "method\n",
        1}},
      // As raw bytes, the header is code that is never reached.
      {"raw",
       writeProgramFile(faulty),
       {"--check", "--raw"},
       {"",
        "prog.ijp:0: warning: execution can reach unknown opcode 0x7f\n"
        "prog.ijp:1: warning: no path from offset 0 reaches bytes 1..55\n",
        1}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("prog.ijp", c.file);
    std::vector<std::string> command = {IJDIS_PATH};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back("prog.ijp");
    // Running inside the temporary directory with a relative name makes every message start with
    // "prog.ijp:".
    expectRun(runProcess(command, inDirectory(dir.path())), c.expected);
  }
}

// A header of one parameter and no locals, then `code`, as the whole method area of main.
std::string mainOnly(const std::string& code) {
  // The pool's one entry is main's offset 0, and main is the only method.
  Program program;
  program.pool = {0};
  program.methodArea = parseHex("00 01 00 00") + code;
  Method main;
  // The end covers the whole area, so the code reaches its last byte even when that byte falls
  // inside an instruction.
  main.end = static_cast<std::uint32_t>(program.methodArea.size());
  program.methods = {main};
  return writeProgramFile(program);
}

TEST(ProgramListingCliTest, CodeThatEndsInsideAnInstructionIsListedAndReported) {
  const struct {
    const char* code;
    const char* listed;
    const char* err;
  } cases[] = {
      {"10 05  15", "BIPUSH            5\nILOAD            0\n",
       "ijdis: prog.ijp: the code of method main ends inside the operands of ILOAD\n"},
      {"00  c4", "NOP           \nWIDE          ",
       "ijdis: prog.ijp: the code of method main ends after WIDE\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    dir.write("prog.ijp", mainOnly(parseHex(c.code)));
    expectRun(runProcess({IJDIS_PATH, "prog.ijp"}, inDirectory(dir.path())),
              {std::string(".method main()\n") + c.listed, c.err, 1});
  }
}

// The raw listing of the four magic bytes, each no opcode.
constexpr const char* kMagicListed = "Unknown opcode: 0x7f\n"
                                     "Unknown opcode: 0x49\n"
                                     "Unknown opcode: 0x4a\n"
                                     "Unknown opcode: 0x50\n";

TEST(IjdisBadInputTest, AMalformedProgramFileListsNothingAndRawListsItsBytes) {
  // main alone, its code at offsets 4 to 7; its names section would start at offset 31.
  const std::string good = mainOnly(parseHex("10 01 ac"));
  // The replacement has the same length as LIMIT, so the length byte and every later offset stay
  // valid and only the space makes the name bad.
  std::string badName = writeProgramFile(maxProgram(true));
  badName.replace(badName.find("LIMIT"), 5, "LI MT");
  const struct {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"magic number alone", parseHex("7f 49 4a 50"),
       "offset 4: the version needs 2 bytes, but the file has 0 left"},
      {"pool count beyond the file", parseHex("7f 49 4a 50  00 01  00 05  00 00 00"),
       "offset 6: the pool count 5 needs 20 bytes, but the file has 3 left"},
      {"method count beyond the file", parseHex("7f 49 4a 50  00 01  00 01  00 00 00 00  00 03 00"),
       "offset 12: the method count 3 needs 6 bytes, but the file has 1 left"},
      {"method area beyond the file",
       parseHex("7f 49 4a 50  00 01  00 01  00 00 00 00  00 01 00 00  00 00 00 09  00 01"),
       "offset 16: the method area length 9 needs 9 bytes, but the file has 2 left"},
      {"first method's pool entry past the start",
       parseHex("7f 49 4a 50  00 01  00 01  00 00 00 08  00 01 00 00  00 00 00 04  00 01 00 00 "
                "00 00 00 00"),
       "offset 8: method 0 starts at offset 8 (pool entry 0); the first method starts at 0"},
      {"pool entry past the method area",
       parseHex("7f 49 4a 50  00 01  00 02  00 00 00 00  00 00 00 09  00 02 00 00 00 01 "
                "00 00 00 07  00 01 00 00  10 01 ac  00 00 00 00"),
       "offset 12: method 1 starts at offset 9 (pool entry 1), outside the method area of 7 bytes"},
      {"entry outside the method area", good.substr(0, good.size() - 4) + parseHex("00 00 00 09"),
       "offset 27: entry 9 is not the offset of a method"},
      {"header past the end of its method",
       parseHex("7f 49 4a 50  00 01  00 01  00 00 00 00  00 01 00 00  00 00 00 03  00 01 00 "
                "00 00 00 00"),
       "offset 20: method 0 at offset 0 has a 3-byte header; a method begins with 4"},
      {"names section with a bad name", badName,
       "offset 71: names section: the constant at pool index 0: 'LI MT' is not a name"},
      {"names section cut short", good + parseHex("00"),
       "offset 32: names section: the label count of method 0 needs 2 bytes, but the file has 0 "
       "left"},
      {"names section with a byte over", good + parseHex("00  00 00  00"),
       "offset 34: names section: 1 byte left over after the last method's labels"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("prog.ijp", c.bytes);
    // With -al a malformed file lists nothing. Standard error gives the file, the reader's offset
    // and its message, and the status is 1.
    expectRun(runProcess({IJDIS_PATH, "-al", "prog.ijp"}, inDirectory(dir.path())),
              {"", std::string("ijdis: prog.ijp: malformed program file: ") + c.fault + "\n", 1});
    // Past the magic number, the raw listing goes on as that of the bytes alone.
    dir.write("rest.bin", c.bytes.substr(4));
    const ProcessResult rest = runProcess({IJDIS_PATH, "rest.bin"}, inDirectory(dir.path()));
    const ProcessResult raw =
        runProcess({IJDIS_PATH, "--raw", "prog.ijp"}, inDirectory(dir.path()));
    EXPECT_EQ(raw.out, kMagicListed + rest.out);
    EXPECT_EQ(raw.exitStatus, rest.exitStatus);
  }
}

// A file shorter than the magic number, or one that differs in its fourth byte, is not a program
// file. Without --raw, ijdis lists it as bytes exactly as --raw does, with nothing on standard
// error and status 0.
TEST(IjdisBadInputTest, AFileThatOnlyStartsLikeTheMagicNumberIsRawBytes) {
  TempDir dir;
  for (const char* hex : {"7f", "7f 49 4a", "7f 49 4a 51 00"}) {
    SCOPED_TRACE(hex);
    dir.write("prog.bin", parseHex(hex));
    const ProcessResult raw =
        runProcess({IJDIS_PATH, "--raw", "prog.bin"}, inDirectory(dir.path()));
    // The 21 characters are the first line, "Unknown opcode: 0x7f" and its newline, which shows
    // the raw listing starts at byte 0.
    EXPECT_EQ(raw.out.substr(0, 21), "Unknown opcode: 0x7f\n");
    expectRun(runProcess({IJDIS_PATH, "prog.bin"}, inDirectory(dir.path())), {raw.out, "", 0});
  }
}

} // namespace
} // namespace ijvm
