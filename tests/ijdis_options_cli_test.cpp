// ijdis's command line end to end: options, FILE -, a listing sent into its own input, a
// program ending in WIDE, and names shown safely in messages. Each case checks standard
// output, standard error and the exit status.
#include "support/capture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace ijvm {
namespace {

using test::bytes;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;

// NOP, GOTO to the NOP, BIPUSH 7: one label, at offset 0.
const std::string kLoop = bytes({0x00, 0xA7, 0xFF, 0xFF, 0x10, 0x07});
// kLoop with no options. Each mnemonic takes 14 columns, and an operandless one keeps its trailing
// padding. The operand field follows: 7 wide for GOTO's signed offset -1 from the GOTO back to its
// target, and 5 wide for BIPUSH's 7.
const char* const kLoopPlain = "NOP           \nGOTO               -1\nBIPUSH            7\n";
// -a prefixes each line with its byte offset, right-aligned in 5 columns: 0, 1, then 4, because
// the GOTO takes three bytes.
const char* const kLoopAddressed =
    "    0: NOP           \n    1: GOTO               -1\n    4: BIPUSH            7\n";
// -l puts 'L0:' on its own line before the target and writes the label in place of the relative
// operand.
const char* const kLoopLabelled =
    "L0:\nNOP           \nGOTO               L0\nBIPUSH            7\n";
// With both options the label line comes first and gets no address field.
const char* const kLoopBoth =
    "L0:\n    0: NOP           \n    1: GOTO               L0\n    4: BIPUSH            7\n";
// Blocks are named by the offset of their first instruction. Their text carries the address and
// label forms even without -a or -l, and each line ends in dot's left-justify escape. The GOTO
// ends block_0 with a taken edge back to itself, and no edge leads into block_4.
const char* const kLoopGraph =
    "digraph ijdis {\n"
    "  node [shape=box, fontname=\"monospace\"];\n"
    "  block_0 [label=\"L0:\\l    0: NOP           \\l    1: GOTO               L0\\l\"];\n"
    "  block_0 -> block_0 [label=\"taken\"];\n"
    "  block_4 [label=\"    4: BIPUSH            7\\l\"];\n"
    "}\n";

// The whole help text is compared, so any change to ijdis's usage wording must be made here too;
// its exit-status table is what the cases below expect.
const char* const kHelpText =
    "Usage: ijdis [OPTION]... [FILE]\n"
    "List the IJVM bytecode in FILE, one instruction per line.\n"
    "With no FILE, read j.out; with FILE -, read standard input.\n"
    "A FILE that starts with the program magic number (7f 49 4a 50) is a program\n"
    "file, listed as its constants and methods; any other FILE is a method body.\n"
    "\n"
    "  -a, --addresses      start every line with the offset of its first byte\n"
    "  -l, --labels         name branch targets: a label line before each target,\n"
    "                         the label in the branch's operand\n"
    "  -b, --bytes          after the address field, each line's bytes in hexadecimal\n"
    "      --format=FORMAT  text (the default), or json: one JSON object per\n"
    "                         listing line in place of its text; not with -a, -b or -l\n"
    "      --check          list nothing: warn of faults in the control flow and\n"
    "                         the stack depths, one line each on standard error;\n"
    "                         not with -a, -b, -l, json, --visualize-jumps or --cfg\n"
    "      --visualize-jumps[=MODES]\n"
    "                       after the address field, a column where each branch is\n"
    "                         an arrow to its target; MODES, separated by commas:\n"
    "                         unicode (the default) or ascii; auto (the default:\n"
    "                         colour on a terminal, unless TERM=dumb or NO_COLOR is\n"
    "                         set), color or nocolor; or off; not with json\n"
    "      --cfg            the control-flow graph in Graphviz dot in place of the\n"
    "                         listing; not with -b, json, --visualize-jumps or --check\n"
    "      --raw            list FILE as a method body even when it starts with the\n"
    "                         program magic number\n"
    "      --instructions   print the instruction reference and exit\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  every byte of FILE was listed (with --check: checked, without a warning)\n"
    " 1  FILE could not be read, ended inside an instruction or after WIDE, is a\n"
    "    malformed program file, or standard output failed; with --check, also\n"
    "    when it warned\n"
    " 2  the command line was wrong\n";

// Every command-line error has this two-line shape on standard error and comes with exit status 2.
std::string usageError(const std::string& first) {
  return "ijdis: " + first + "\nTry 'ijdis --help' for more information.\n";
}

// Describes one run of ijdis: its files are written into a fresh folder, its args follow the
// program path, and out, err and exitStatus must match exactly.
struct Case {
  const char* name;
  std::map<std::string, std::string> files; ///< created in the working directory
  // Passed after the path of ijdis, in this order.
  std::vector<std::string> args;
  std::string stdinFile; ///< empty: /dev/null
  std::string out;
  std::string err;
  // 0 on success; 1 for an input or output failure, or for a --check warning; 2 for a command-line
  // error, as the help text states.
  int exitStatus;
};

// Makes gtest show a failing case by its name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the Options, EndsAfterWide, SafeNames and Check suites. In EndsAfterWide a trailing
// WIDE still gets its padded field, with no newline after it. In SafeNames a file name reaches
// messages with control and invalid bytes escaped, such as \r and \x9b, while valid UTF-8 passes
// through unchanged.
class IjdisOptionsCliTest : public testing::TestWithParam<Case> {};

// Each case gets its own folder and runs in it, so relative names such as prog.bin and the default
// j.out resolve inside it.
TEST_P(IjdisOptionsCliTest, WritesWhatTheCommandLineAsksFor) {
  const Case& c = GetParam();
  TempDir dir;
  // Every file is written before ijdis starts.
  for (const auto& [name, contents] : c.files) {
    dir.write(name, contents);
  }
  std::vector<std::string> argv{IJDIS_PATH};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // inDirectory sets the child's working folder; standard input stays /dev/null unless stdinFile
  // is set.
  ProcessOptions options = test::inDirectory(dir.path());
  // stdinFile names a file in that folder, which the '-' cases read as standard input.
  if (!c.stdinFile.empty()) {
    options.stdinPath = dir.path() + "/" + c.stdinFile;
  }
  const ProcessResult result = runProcess(argv, options);
  // All three results are checked with EXPECT, so one mismatch still reports the others.
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
}

// The usual input, under the name most cases pass. In the suite below, -b shows each line's bytes
// in a column padded to four bytes' width. json gives a branch's target and label without -l. A
// graph of an input cut short still ends its last block with a note of where the input ended.
const std::map<std::string, std::string> kLoopFile = {{"prog.bin", kLoop}};

// Short flags cluster in any order and may repeat, and options after FILE are still parsed. '--'
// ends the options, so an '-a' after it is a file name, and '-' is standard input. Among --help,
// --version and a bad option, the first one given decides the outcome, and --help wins even when
// FILE is missing. The last --visualize-jumps counts; its modes refuse conflicting pairs and an
// empty list. Control bytes in an unknown option are shown as escapes such as \033 and \007.
INSTANTIATE_TEST_SUITE_P(
    Options, IjdisOptionsCliTest,
    testing::Values(
        Case{"Addresses", kLoopFile, {"-a", "prog.bin"}, "", kLoopAddressed, "", 0},
        Case{"AddressesLong", kLoopFile, {"--addresses", "prog.bin"}, "", kLoopAddressed, "", 0},
        Case{"Labels", kLoopFile, {"-l", "prog.bin"}, "", kLoopLabelled, "", 0},
        Case{"Bytes",
             {{"prog.bin", std::string("\x10\xfb\xc4\x15\x01\x2c", 6)}},
             {"-b", "prog.bin"},
             "",
             "10 fb       BIPUSH           -5\nc4 15 01 2c WIDE          ILOAD            300\n",
             "",
             0},
        Case{
            "Json",
            {{"prog.bin", std::string("\xa7\x00\x00", 3)}},
            {"--format", "json", "prog.bin"},
            "",
            R"({"offset":0,"length":3,"bytes":"a70000","mnemonic":"GOTO","wide":0,"operands":[0],"target":0,"label":"L0"})"
            "\n",
            "",
            0},
        Case{"JsonWithAddressesIsRefused",
             kLoopFile,
             {"--format=json", "-a", "prog.bin"},
             "",
             "",
             "ijdis: --format=json cannot be combined with -a, -b or -l\n"
             "Try 'ijdis --help' for more information.\n",
             2},
        Case{"AnUnknownFormatIsRefused",
             kLoopFile,
             {"--format=xml", "prog.bin"},
             "",
             "",
             "ijdis: invalid argument 'xml' for '--format'\n"
             "Try 'ijdis --help' for more information.\n",
             2},
        Case{"VisualizeJumps",
             kLoopFile,
             {"--visualize-jumps", "prog.bin"},
             "",
             "┌─► NOP           \n└── GOTO               -1\n    BIPUSH            7\n",
             "",
             0},
        Case{"VisualizeJumpsInAsciiWithAddressesAndLabelsFromStandardInput",
             kLoopFile,
             {"-al", "--visualize-jumps=ascii", "-"},
             "prog.bin",
             "           L0:\n"
             "    0: +-> NOP           \n"
             "    1: +-- GOTO               L0\n"
             "    4:     BIPUSH            7\n",
             "",
             0},
        Case{"VisualizeJumpsInColour",
             kLoopFile,
             {"--visualize-jumps=color,ascii", "prog.bin"},
             "",
             "\033[32m+->\033[0m NOP           \n"
             "\033[32m+--\033[0m GOTO               -1\n"
             "    BIPUSH            7\n",
             "",
             0},
        Case{"VisualizeJumpsOff",
             kLoopFile,
             {"--visualize-jumps=off", "-l", "prog.bin"},
             "",
             kLoopLabelled,
             "",
             0},
        Case{"TheLastVisualizeJumpsCounts",
             kLoopFile,
             {"--visualize-jumps=ascii", "--visualize-jumps=off", "prog.bin"},
             "",
             kLoopPlain,
             "",
             0},
        Case{"VisualizeJumpsWithJsonIsRefused",
             kLoopFile,
             {"--visualize-jumps", "--format=json", "prog.bin"},
             "",
             "",
             usageError("--visualize-jumps cannot be combined with --format=json"),
             2},
        Case{
            "VisualizeJumpsOffWithJson",
            {{"prog.bin", std::string("\xa7\x00\x00", 3)}},
            {"--format=json", "--visualize-jumps=off", "prog.bin"},
            "",
            R"({"offset":0,"length":3,"bytes":"a70000","mnemonic":"GOTO","wide":0,"operands":[0],"target":0,"label":"L0"})"
            "\n",
            "",
            0},
        Case{"AnUnknownJumpModeIsRefused",
             kLoopFile,
             {"--visualize-jumps=ascii,fancy", "prog.bin"},
             "",
             "",
             usageError("invalid argument 'ascii,fancy' for '--visualize-jumps'"),
             2},
        Case{"UnicodeAndAsciiAreRefused",
             kLoopFile,
             {"--visualize-jumps=unicode,ascii", "prog.bin"},
             "",
             "",
             usageError("invalid argument 'unicode,ascii' for '--visualize-jumps'"),
             2},
        Case{"ColorAndNocolorAreRefused",
             kLoopFile,
             {"--visualize-jumps=color,nocolor", "prog.bin"},
             "",
             "",
             usageError("invalid argument 'color,nocolor' for '--visualize-jumps'"),
             2},
        Case{"AnEmptyJumpModeIsRefused",
             kLoopFile,
             {"--visualize-jumps=", "prog.bin"},
             "",
             "",
             usageError("invalid argument '' for '--visualize-jumps'"),
             2},
        Case{"Cfg", kLoopFile, {"--cfg", "prog.bin"}, "", kLoopGraph, "", 0},
        Case{"CfgFromStandardInputWithAddressesAndLabels",
             kLoopFile,
             {"--cfg", "-al", "--visualize-jumps=off", "-"},
             "prog.bin",
             kLoopGraph,
             "",
             0},
        Case{"CfgOfAnInputCutShort",
             {{"prog.bin", std::string("\x00\x99\x00", 3)}},
             {"--cfg", "prog.bin"},
             "",
             "digraph ijdis {\n"
             "  node [shape=box, fontname=\"monospace\"];\n"
             "  block_0 [label=\"    0: NOP           \\l    1: IFEQ                0\\l"
             "(input ends inside the operands of IFEQ)\\l\"];\n"
             "}\n",
             "ijdis: prog.bin: input ends inside the operands of IFEQ\n",
             1},
        Case{"CfgWithBytesIsRefused",
             kLoopFile,
             {"--cfg", "-b", "prog.bin"},
             "",
             "",
             usageError("--cfg cannot be combined with -b, --format=json or --visualize-jumps"),
             2},
        Case{"CfgWithJsonIsRefused",
             kLoopFile,
             {"--format=json", "--cfg", "prog.bin"},
             "",
             "",
             usageError("--cfg cannot be combined with -b, --format=json or --visualize-jumps"),
             2},
        Case{"CfgWithVisualizeJumpsIsRefused",
             kLoopFile,
             {"--cfg", "--visualize-jumps=ascii", "prog.bin"},
             "",
             "",
             usageError("--cfg cannot be combined with -b, --format=json or --visualize-jumps"),
             2},
        Case{"ArgumentToCfg",
             kLoopFile,
             {"--cfg=yes", "prog.bin"},
             "",
             "",
             usageError("option '--cfg' doesn't allow an argument"),
             2},
        Case{"LabelsLong", kLoopFile, {"--labels", "prog.bin"}, "", kLoopLabelled, "", 0},
        Case{"Combined", kLoopFile, {"-al", "prog.bin"}, "", kLoopBoth, "", 0},
        Case{"CombinedOtherOrder", kLoopFile, {"-la", "prog.bin"}, "", kLoopBoth, "", 0},
        Case{"Separate", kLoopFile, {"-l", "--addresses", "prog.bin"}, "", kLoopBoth, "", 0},
        Case{"Repeated", kLoopFile, {"-a", "-a", "prog.bin"}, "", kLoopAddressed, "", 0},
        Case{"OptionsWithDefaultInput", {{"j.out", kLoop}}, {"-al"}, "", kLoopBoth, "", 0},
        Case{"DoubleDashEndsOptions", {{"-a", kLoop}}, {"--", "-a"}, "", kLoopPlain, "", 0},
        Case{"DoubleDashAfterOptions",
             kLoopFile,
             {"-l", "--", "prog.bin"},
             "",
             kLoopLabelled,
             "",
             0},
        Case{"DashIsStandardInput", kLoopFile, {"-"}, "prog.bin", kLoopPlain, "", 0},
        Case{"DashAfterDoubleDash", kLoopFile, {"--", "-"}, "prog.bin", kLoopPlain, "", 0},
        Case{"LabelsFromStandardInput", kLoopFile, {"-al", "-"}, "prog.bin", kLoopBoth, "", 0},
        Case{"DotSlashDashIsAFile", {{"-", kLoop}}, {"-a", "./-"}, "", kLoopAddressed, "", 0},
        Case{"OptionsAfterTheFileAreRead",
             kLoopFile,
             {"prog.bin", "-l", "--bogus", "--help"},
             "",
             "",
             usageError("unrecognized option '--bogus'"),
             2},
        Case{"UnknownLong",
             kLoopFile,
             {"--bogus", "prog.bin"},
             "",
             "",
             usageError("unrecognized option '--bogus'"),
             2},
        Case{"LongNamesAreWhole",
             kLoopFile,
             {"--add", "prog.bin"},
             "",
             "",
             usageError("unrecognized option '--add'"),
             2},
        Case{"UnknownShort",
             kLoopFile,
             {"-x", "prog.bin"},
             "",
             "",
             usageError("invalid option -- 'x'"),
             2},
        Case{"UnknownInACluster",
             kLoopFile,
             {"-alv", "prog.bin"},
             "",
             "",
             usageError("invalid option -- 'v'"),
             2},
        Case{"ArgumentToAnOption",
             kLoopFile,
             {"--labels=yes", "prog.bin"},
             "",
             "",
             usageError("option '--labels' doesn't allow an argument"),
             2},
        Case{"UnknownOptionMadeSafe",
             kLoopFile,
             {"--\x1b]0;owned\a", "prog.bin"},
             "",
             "",
             usageError("unrecognized option '--\\033]0;owned\\007'"),
             2},
        Case{"UnknownBeforeHelp",
             {},
             {"--bogus", "--help"},
             "",
             "",
             usageError("unrecognized option '--bogus'"),
             2},
        Case{"Help", {}, {"--help"}, "", kHelpText, "", 0},
        Case{"HelpShort", {}, {"-h"}, "", kHelpText, "", 0},
        Case{"HelpInACluster", {}, {"-ah", "missing.bin"}, "", kHelpText, "", 0},
        Case{"HelpBeforeUnknown", {}, {"--help", "--bogus"}, "", kHelpText, "", 0},
        Case{"Version", {}, {"--version"}, "", "ijdis (ijvm-tools) " IJVM_VERSION "\n", "", 0},
        Case{"VersionBeforeHelp",
             {},
             {"--version", "--help"},
             "",
             "ijdis (ijvm-tools) " IJVM_VERSION "\n",
             "",
             0},
        Case{"MissingFileWithLabels",
             {},
             {"-l", "nope.bin"},
             "",
             "",
             "ijdis: nope.bin: No such file or directory\n",
             1},
        Case{"LabelsOfADirectory", {}, {"-al", "."}, "", "", "ijdis: .: Is a directory\n", 1}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A trailing WIDE: its field is listed as always, then the input is reported as cut short.
INSTANTIATE_TEST_SUITE_P(
    EndsAfterWide, IjdisOptionsCliTest,
    testing::Values(Case{"Plain",
                         {{"prog.bin", bytes({0x00, 0xC4})}},
                         {"prog.bin"},
                         "",
                         "NOP           \nWIDE          ",
                         "ijdis: prog.bin: input ends after WIDE\n",
                         1},
                    Case{"AfterAWideInstruction",
                         {{"prog.bin", bytes({0xC4, 0x15, 0x01, 0x2C, 0xC4})}},
                         {"-a", "prog.bin"},
                         "",
                         "    0: WIDE          ILOAD            300\n    4: WIDE          ",
                         "ijdis: prog.bin: input ends after WIDE\n",
                         1},
                    Case{"TwoWides",
                         {{"prog.bin", bytes({0xC4, 0xC4})}},
                         {"-l", "prog.bin"},
                         "",
                         "WIDE          WIDE          ",
                         "ijdis: prog.bin: input ends after WIDE\n",
                         1},
                    Case{"WithLabels",
                         {{"prog.bin", bytes({0xA7, 0x00, 0x03, 0xC4})}},
                         {"-al", "prog.bin"},
                         "",
                         "    0: GOTO               L3\nL3:\n    3: WIDE          ",
                         "ijdis: prog.bin: input ends after WIDE\n",
                         1},
                    Case{"FromStandardInput",
                         {{"prog.bin", bytes({0xC4})}},
                         {"-"},
                         "prog.bin",
                         "WIDE          ",
                         "ijdis: -: input ends after WIDE\n",
                         1},
                    Case{"WideThenAnInstructionIsComplete",
                         {{"prog.bin", bytes({0xC4, 0x60})}},
                         {"prog.bin"},
                         "",
                         "WIDE          IADD          \n",
                         "",
                         0}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every message names its file as typed, with control bytes and invalid UTF-8 escaped.
INSTANTIATE_TEST_SUITE_P(
    SafeNames, IjdisOptionsCliTest,
    testing::Values(Case{"MissingFile",
                         {},
                         {"\x1b[2J\x1b[H"},
                         "",
                         "",
                         "ijdis: \\033[2J\\033[H: No such file or directory\n",
                         1},
                    Case{"NewlineCannotForgeALine",
                         {},
                         {"a\nijdis: b"},
                         "",
                         "",
                         "ijdis: a\\nijdis: b: No such file or directory\n",
                         1},
                    Case{"CutShort",
                         {{"cut\rshort", bytes({0x10})}},
                         {"cut\rshort"},
                         "",
                         "BIPUSH            0\n",
                         "ijdis: cut\\rshort: input ends inside the operands of BIPUSH\n",
                         1},
                    Case{"EndsAfterWide",
                         {{"wide\x9b", bytes({0xC4})}},
                         {"-l", "wide\x9b"},
                         "",
                         "WIDE          ",
                         "ijdis: wide\\x9b: input ends after WIDE\n",
                         1},
                    Case{"Utf8IsKept",
                         {},
                         {"caf\xc3\xa9.bin"},
                         "",
                         "",
                         "ijdis: caf\xc3\xa9.bin: No such file or directory\n",
                         1}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// IADD on an empty stack, IFEQ to an unknown byte, GOTO to the NOP that a WIDE prefixes, and a
// byte between them that no path reaches: a warning of each kind the check has, sorted by offset.
const std::string kFaulty =
    bytes({0x60, 0x10, 0x05, 0x99, 0x00, 0x07, 0xA7, 0x00, 0x06, 0x00, 0xFF, 0xC4, 0x00, 0xAC});
// Warnings read NAME:OFFSET: warning: TEXT, with the name exactly as given and '-' for standard
// input, so one builder serves the file, standard-input and FIFO cases. The two warnings at offset
// 11 come in the order shown.
std::string faultyWarnings(const std::string& name) {
  // The offsets follow from the instruction sizes. IADD at 0 takes one byte, BIPUSH at 1 takes
  // two, and IFEQ at 3 and GOTO at 6 take three each. IFEQ's operand 7 reaches 3 + 7 = 10, the
  // unknown byte, and the GOTO's 6 reaches 12, just past the WIDE at 11.
  return name + ":0: warning: IADD takes 2 values, but the stack holds 0\n" + name +
         ":6: warning: branch target 12 is between a WIDE and the instruction it widens\n" + name +
         ":9: warning: no path from offset 0 reaches byte 9\n" + name +
         ":10: warning: execution can reach unknown opcode 0xff\n" + name +
         ":11: warning: no path from offset 0 reaches bytes 11..13\n" + name +
         ":11: warning: this WIDE widens nothing: no ILOAD or ISTORE follows\n";
}
// A program in which --check finds no fault, used by the cases that expect silence and status 0.
const std::string kSound = bytes({0x10, 0x01, 0xAC});
// Shared by the four cases that pair --check with -a, -b, -l or json; --visualize-jumps and --cfg
// get a message of their own. In the suite below, an input cut short still prints the warnings
// found before its end, then the usual error line, and exits 1.
const std::string kRefusedWithCheck =
    usageError("--check cannot be combined with -a, -b, -l or --format=json");

// --check lists nothing: its warnings go to standard error, and any of them makes the status 1.
INSTANTIATE_TEST_SUITE_P(
    Check, IjdisOptionsCliTest,
    testing::Values(
        Case{"SoundProgram", {{"prog.bin", kSound}}, {"--check", "prog.bin"}, "", "", "", 0},
        Case{"EveryKindOfWarning",
             {{"prog.bin", kFaulty}},
             {"prog.bin", "--check"},
             "",
             "",
             faultyWarnings("prog.bin"),
             1},
        Case{"FromStandardInput",
             {{"prog.bin", kFaulty}},
             {"--check", "-"},
             "prog.bin",
             "",
             faultyWarnings("-"),
             1},
        Case{"TheDefaultInput", {{"j.out", kSound}}, {"--check"}, "", "", "", 0},
        // GOTO to a branch back to the POP: the file is read again from there.
        Case{"FollowsABranchBackInAFile",
             {{"prog.bin",
               bytes({0xA7, 0x00, 0x08, 0x57, 0xAC, 0xFF, 0xFF, 0xFF, 0xA7, 0xFF, 0xFB})}},
             {"--check", "prog.bin"},
             "",
             "",
             "prog.bin:3: warning: POP takes 1 value, but the stack holds 0\n"
             "prog.bin:5: warning: no path from offset 0 reaches bytes 5..7\n",
             1},
        Case{"WithTheTextFormat",
             {{"prog.bin", kSound}},
             {"--check", "--format=text", "prog.bin"},
             "",
             "",
             "",
             0},
        Case{"CutShortAfterItsWarnings",
             {{"prog.bin", bytes({0x57, 0xA7, 0x00})}},
             {"--check", "prog.bin"},
             "",
             "",
             "prog.bin:0: warning: POP takes 1 value, but the stack holds 0\n"
             "ijdis: prog.bin: input ends inside the operands of GOTO\n",
             1},
        Case{"CutShortWithoutWarnings",
             {{"prog.bin", bytes({0x10, 0x01, 0xAC, 0xC4})}},
             {"--check", "prog.bin"},
             "",
             "",
             "ijdis: prog.bin: input ends after WIDE\n",
             1},
        Case{"MissingFile",
             {},
             {"--check", "nope.bin"},
             "",
             "",
             "ijdis: nope.bin: No such file or directory\n",
             1},
        Case{"NameShownSafely",
             {{"a\rb", bytes({0x00})}},
             {"--check", "a\rb"},
             "",
             "",
             "a\\rb:0: warning: execution can run past the last instruction\n",
             1},
        Case{"NotWithAddresses",
             kLoopFile,
             {"--check", "-a", "prog.bin"},
             "",
             "",
             kRefusedWithCheck,
             2},
        Case{"NotWithLabels",
             kLoopFile,
             {"-l", "prog.bin", "--check"},
             "",
             "",
             kRefusedWithCheck,
             2},
        Case{"NotWithBytes", kLoopFile, {"--check", "-b"}, "", "", kRefusedWithCheck, 2},
        Case{"NotWithJson", kLoopFile, {"--format=json", "--check"}, "", "", kRefusedWithCheck, 2},
        Case{"NotWithJumps",
             kLoopFile,
             {"--check", "--visualize-jumps"},
             "",
             "",
             usageError("--check cannot be combined with --visualize-jumps or --cfg"),
             2},
        Case{"NotWithTheGraph",
             kLoopFile,
             {"--cfg", "--check"},
             "",
             "",
             usageError("--check cannot be combined with --visualize-jumps or --cfg"),
             2}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every bundled example must pass --check with no output on either stream.
TEST(IjdisOptionsCliTest, TheBundledExamplesCheckClean) {
  for (const char* example : {"loop.bin", "demo.bin", "calls.bin"}) {
    SCOPED_TRACE(example);
    const ProcessResult result =
        runProcess({IJDIS_PATH, "--check", std::string(IJVM_EXAMPLES_DIR) + "/" + example});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// Each example's -a, -l and -al listings must match the golden file named EXAMPLE-FORM.lst, byte
// for byte.
TEST(IjdisOptionsCliTest, TheExamplesListAsTheirGoldenFilesInEveryForm) {
  for (const std::string example : {"demo", "calls"}) {
    for (const std::string form : {"a", "l", "al"}) {
      SCOPED_TRACE(example + " -" + form);
      const ProcessResult result = runProcess(
          {IJDIS_PATH, "-" + form, std::string(IJVM_EXAMPLES_DIR) + "/" + example + ".bin"});
      EXPECT_EQ(result.out,
                readFile(std::string(IJVM_GOLDEN_DIR) + "/" + example + "-" + form + ".lst"));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exitStatus, 0);
    }
  }
}

TEST(IjdisOptionsCliTest, HelpThatCannotBeWrittenIsAFailure) {
  ProcessOptions options;
  // /dev/full opens, but every write to it fails with ENOSPC, so the help text cannot be written;
  // ijdis must report that against 'standard output' and exit 1.
  options.stdoutPath = "/dev/full";
  const ProcessResult result = runProcess({IJDIS_PATH, "--help"}, options);
  EXPECT_EQ(result.err, "ijdis: standard output: No space left on device\n");
  EXPECT_EQ(result.exitStatus, 1);
}

// Runs `ijdis ARGS` as the shell script `script` runs "$@": for redirections that the process
// helper does not make, such as appending standard output to a file.
ProcessResult runThroughShell(const std::string& directory, const std::string& script,
                              const std::vector<std::string>& args) {
  // Each call builds its own wrapper, whose words() come before the ijdis command inside the
  // script.
  const test::WrapperForTheShell wrapper;
  // 'sh' fills $0, so "$@" in the script expands to the wrapper's words, then the ijdis path, then
  // args.
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), wrapper.words().begin(), wrapper.words().end());
  argv.push_back(IJDIS_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, test::inDirectory(directory));
}

// A listing appended to its own unread input would keep feeding itself, so ijdis must notice that
// standard output is the input file and refuse with status 1.
TEST(IjdisOptionsCliTest, AListingIsNeverSentIntoItsOwnUnreadInput) {
  // Refused runs exit 1 with this message and leave self.bin as kLoop, which shows nothing was
  // written before the refusal.
  const std::string refused = "ijdis: self.bin: input file is output file\n";
  // Appending, or opening read-write at offset 0, makes standard output the very file still to be
  // read, whether it is named directly, through another path, or through '-'. Truncation by '>'
  // leaves nothing to read, and a standard input already at its end has no unread bytes, so those
  // runs succeed; appending to another file is the ordinary case.
  const struct {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    std::string err;
    int exitStatus;
    std::string selfAfter; ///< self.bin afterwards
  } cases[] = {
      {"appended", "exec \"$@\" >> self.bin", {"self.bin"}, refused, 1, kLoop},
      {"appended, with labels", "exec \"$@\" >> self.bin", {"-al", "self.bin"}, refused, 1, kLoop},
      {"read-write from its start", "exec \"$@\" 1<> self.bin", {"self.bin"}, refused, 1, kLoop},
      {"through standard input",
       "exec \"$@\" < self.bin >> self.bin",
       {"-"},
       "ijdis: -: input file is output file\n",
       1,
       kLoop},
      {"through another name",
       "exec \"$@\" >> self.bin",
       {"./self.bin"},
       "ijdis: ./self.bin: input file is output file\n",
       1,
       kLoop},
      {"truncated by the shell first: nothing to read",
       "exec \"$@\" > self.bin",
       {"self.bin"},
       "",
       0,
       ""},
      {"standard input already read to its end",
       "{ cat > /dev/null; exec \"$@\" -l -; } < self.bin >> self.bin",
       {},
       "",
       0,
       kLoop},
      {"another file", "exec \"$@\" >> other.bin", {"self.bin"}, "", 0, kLoop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one run's writes out of the next.
    TempDir dir;
    dir.write("self.bin", kLoop);
    dir.write("other.bin", "old\n");
    // A listing feeding itself would only stop at the file size limit: keep that small.
    const ProcessResult result =
        runThroughShell(dir.path(), std::string("ulimit -f 64; ") + c.script, c.args);
    // The scripts redirect ijdis's standard output to a file, so nothing reaches the captured
    // stream.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(readFile(dir.path() + "/self.bin"), c.selfAfter);
    // Only the run that appends to other.bin may change it, adding the plain listing after its old
    // line.
    EXPECT_EQ(readFile(dir.path() + "/other.bin"),
              c.script == std::string("exec \"$@\" >> other.bin")
                  ? std::string("old\n") + kLoopPlain
                  : "old\n");
  }
}

// Standard input is read from its current offset, not rewound, whatever the listing form.
TEST(IjdisOptionsCliTest, StandardInputIsListedFromWhereItStands) {
  TempDir dir;
  // A leading byte that ijdis must never see, placed ahead of kLoop.
  dir.write("prog.bin", bytes({0xFF}) + kLoop);
  // dd takes exactly one byte, leaving the shared offset at 1 for ijdis.
  for (const auto& [form, expected] :
       {std::pair{"-a", kLoopAddressed}, {"-l", kLoopLabelled}, {"-al", kLoopBoth}}) {
    SCOPED_TRACE(form);
    // dd and ijdis share one open file description, so ijdis starts at byte 1. Its offsets and
    // labels count from there: L0 is kLoop's first byte, not the file's.
    const ProcessResult result = runThroughShell(
        dir.path(), "{ dd bs=1 count=1 of=/dev/null 2> /dev/null; exec \"$@\"; } < prog.bin",
        {form, "-"});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// Writes `contents` into the FIFO `path` from another thread once a reader opens it.
std::thread startFifoWriter(const std::string& path, std::string contents) {
  // A failed mkfifo throws with its errno, so the test fails before any thread starts.
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkfifo");
  }
  // The thread owns copies of path and contents. Opening a FIFO for writing blocks until a reader
  // opens it, so the bytes go out only once ijdis has the FIFO open.
  return std::thread([path, contents = std::move(contents)] {
    std::ofstream out(path, std::ios_base::binary);
    out << contents;
  });
}

// Runs ijdis with `option` on a FIFO that `contents` are written to, named or as standard input.
ProcessResult runOnFifo(const char* option, const std::string& contents, bool asStandardInput) {
  // The FIFO lives in this temporary folder, which outlives the writer thread because of the join
  // below.
  TempDir dir;
  // The writer starts first, since ijdis's open of the FIFO for reading blocks until a writer
  // opens it too.
  std::thread writer = startFifoWriter(dir.path() + "/prog.fifo", contents);
  ProcessOptions options = test::inDirectory(dir.path());
  // FILE is the FIFO's relative name, which resolves because the process runs in dir.
  std::vector<std::string> argv{IJDIS_PATH, option, "prog.fifo"};
  // As standard input, the FIFO is opened for ijdis and FILE becomes '-', so messages name it '-'.
  if (asStandardInput) {
    options.stdinPath = dir.path() + "/prog.fifo";
    argv.back() = "-";
  }
  const ProcessResult result = runProcess(argv, options);
  // The writer finishes when its ofstream closes; joining before returning keeps the thread from
  // outliving dir.
  writer.join();
  return result;
}

TEST(IjdisOptionsCliTest, LabelsOfAPipeComeFromTheBytesKeptInMemory) {
  // A FIFO yields its bytes once, yet -l needs the branch targets before printing; the output must
  // still equal the regular-file listing, both for a named FIFO and as standard input.
  for (const bool asStandardInput : {false, true}) {
    SCOPED_TRACE(asStandardInput ? "standard input" : "named FIFO");
    const ProcessResult result = runOnFifo("-al", kLoop, asStandardInput);
    EXPECT_EQ(result.out, kLoopBoth);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(IjdisOptionsCliTest, AStandardInputThatCannotBeReadIsNamedDash) {
  TempDir dir;
  for (const char* form : {"-a", "-l"}) {
    SCOPED_TRACE(form);
    ProcessOptions options = test::inDirectory(dir.path());
    // Standard input on a directory fails to read with EISDIR, and the error is reported under the
    // name '-' for both listing forms.
    options.stdinPath = dir.path();
    const ProcessResult result = runProcess({IJDIS_PATH, form, "-"}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ijdis: -: Is a directory\n");
    EXPECT_EQ(result.exitStatus, 1);
  }
}

TEST(IjdisOptionsCliTest, TheCheckOfAPipeReadsTheBytesKeptInMemory) {
  // A regular file is read again from a branch back, but a pipe cannot be; the same warnings as
  // for kFaulty must still come, named prog.fifo or '-'.
  for (const bool asStandardInput : {false, true}) {
    SCOPED_TRACE(asStandardInput ? "standard input" : "named FIFO");
    const ProcessResult result = runOnFifo("--check", kFaulty, asStandardInput);
    // --check lists nothing; every warning goes to standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, faultyWarnings(asStandardInput ? "-" : "prog.fifo"));
    EXPECT_EQ(result.exitStatus, 1);
  }
}

} // namespace
} // namespace ijvm
