/*
 * Runs the built ijdis binary as a child process in a fresh temporary directory and compares its
 * standard output, standard error and exit status with fixed expectations. The CliCase table
 * covers usage errors, notes, missing or unreadable inputs and inputs cut short, and its PrintTo
 * names each case in test output. Separate tests cover reading j.out when no file is named and
 * listing the bundled examples against their committed listings. The output-failure table points
 * standard output at /dev/full or at a size-limited file and checks that the message gives the
 * reason of the write that failed, with status 1.
 */
#include "support/capture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>

namespace ijvm {
namespace {

using test::bytes;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;

// Each case runs the real ijdis in a fresh directory holding the fixture as "prog.bin" (when
// there is one) and compares everything a user sees.
struct CliCase {
  const char* name;
  const char* guards; ///< what the case guards against
  // The bytes written as prog.bin; none leaves the directory empty.
  std::optional<std::string> fixture;
  // Arguments after the program's path.
  std::vector<std::string> args;
  const char* out;
  const char* err;
  // In the table, 0 is a listing, 1 input or read trouble, 2 a usage error.
  int exitStatus;
};

// Lets gtest print a case by its name instead of dumping every field, fixture bytes included.
void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name;
}

class IjdisCliTest : public testing::TestWithParam<CliCase> {};

TEST_P(IjdisCliTest, WritesTheListingDiagnosticAndStatus) {
  const CliCase& c = GetParam();
  SCOPED_TRACE(c.guards);
  // Each run gets its own directory, so no file from another case can be read.
  TempDir dir;
  if (c.fixture) {
    dir.write("prog.bin", *c.fixture);
  }
  // argv[0] is the binary's path; the case's arguments follow it unchanged.
  std::vector<std::string> argv{IJDIS_PATH};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // Runs inside the temporary directory so relative names such as prog.bin and the default j.out
  // resolve there.
  const ProcessResult result = runProcess(argv, test::inDirectory(dir.path()));
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  // Fails only when no fixture was written and j.out exists afterwards; cases with a fixture skip
  // the check.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/j.out") && !c.fixture)
      << "reading must never create the input";
}

// Exit status 2 marks the extra operand, 1 a missing, directory or cut-short input, and 0 a
// listing even with unknown opcodes or a note. Cut-short inputs list what is there: BipushCutShort
// shows its missing operand as 0, GotoMissingLowByte keeps the high byte 0x12 and shows 0x12 × 256
// = 4608, and WideLast leaves the WIDE field without a newline. The bytes 0x0D, 0x0A and 0x1A must
// each list as an unknown opcode, so reading must not translate or drop them.
INSTANTIATE_TEST_SUITE_P(
    Cases, IjdisCliTest,
    testing::Values(
        CliCase{"WorkedExample",
                "the sample program of the listing format",
                bytes({0x10, 0xFB, 0xC4, 0x15, 0x01, 0x2C, 0x84, 0x02, 0x80, 0xA7, 0xFF, 0xF6, 0xB6,
                       0x00, 0x03, 0xFF}),
                {"prog.bin"},
                "BIPUSH           -5\n"
                "WIDE          ILOAD            300\n"
                "IINC             2 -128\n"
                "GOTO              -10\n"
                "INVOKEVIRTUAL      3\n"
                "Unknown opcode: 0xff\n",
                "",
                0},
        CliCase{"AnExtraOperandIsAUsageError",
                "an argument after the file ignored without a word",
                bytes({0x00}),
                {"prog.bin", "more", "args"},
                "",
                "ijdis: extra operand 'more'\nTry 'ijdis --help' for more information.\n",
                2},
        CliCase{"AnOptionAfterTheFileCounts",
                "an option after the file ignored",
                bytes({0x00}),
                {"prog.bin", "-a"},
                "    0: NOP           \n",
                "",
                0},
        CliCase{"AClassFileGetsANote",
                "a Java class file listed as if it were a program, without a word",
                bytes({0xCA, 0xFE, 0xBA, 0xBE, 0x00}),
                {"prog.bin"},
                "Unknown opcode: 0xca\nUnknown opcode: 0xfe\nUnknown opcode: 0xba\n"
                "Unknown opcode: 0xbe\nNOP           \n",
                "ijdis: note: prog.bin looks like a Java class file; ijdis lists raw bytecode\n",
                0},
        CliCase{"EmptyFile", "an empty program counted as a failure", "", {"prog.bin"}, "", "", 0},
        CliCase{
            "LineEndBytesAreOpcodes",
            "text-mode reading eating or translating bytes",
            bytes({0x0D, 0x0A, 0x1A, 0x00}),
            {"prog.bin"},
            "Unknown opcode: 0x0d\nUnknown opcode: 0x0a\nUnknown opcode: 0x1a\nNOP           \n",
            "",
            0},
        CliCase{"WideLast",
                "a trailing WIDE losing its field, gaining a newline, or passing for complete",
                bytes({0xC4}),
                {"prog.bin"},
                "WIDE          ",
                "ijdis: prog.bin: input ends after WIDE\n",
                1},
        CliCase{"MissingDefaultInput",
                "a silent success when j.out is not there",
                std::nullopt,
                {},
                "",
                // Standard input is /dev/null here, no terminal: the bytes may be meant there.
                "ijdis: j.out: No such file or directory\n"
                "ijdis: to list standard input, name it '-'\n",
                1},
        CliCase{"MissingNamedInput",
                "a silent success for a mistyped name",
                std::nullopt,
                {"nope.bin"},
                "",
                "ijdis: nope.bin: No such file or directory\n",
                1},
        CliCase{"DirectoryAsInput",
                "a directory read as an empty program",
                std::nullopt,
                {"."},
                "",
                "ijdis: .: Is a directory\n",
                1},
        CliCase{"BipushCutShort",
                "a missing operand shown as garbage or reported as success",
                bytes({0x10}),
                {"prog.bin"},
                "BIPUSH            0\n",
                "ijdis: prog.bin: input ends inside the operands of BIPUSH\n",
                1},
        CliCase{"GotoMissingLowByte",
                "the present high byte lost when the low one is missing",
                bytes({0x60, 0xA7, 0x12}),
                {"prog.bin"},
                "IADD          \nGOTO             4608\n",
                "ijdis: prog.bin: input ends inside the operands of GOTO\n",
                1}),
    [](const testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// With no arguments the program reads j.out from its current directory, here the temporary one.
TEST(IjdisCliTest, ReadsJOutByDefault) {
  TempDir dir;
  dir.write("j.out", bytes({0x59}));
  const ProcessResult result = runProcess({IJDIS_PATH}, test::inDirectory(dir.path()));
  EXPECT_EQ(result.out, "DUP           \n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
}

// A method body and a program file, each against the listing committed beside it.
TEST(IjdisCliTest, ListsTheBundledExamplesAsCommitted) {
  // Each name has a .bin program and a committed .lst listing in the examples directory.
  for (const std::string example : {"demo", "calls"}) {
    SCOPED_TRACE(example);
    const std::string stem = std::string(IJVM_EXAMPLES_DIR) + "/" + example;
    // No directory option here, so the file is named by its full path.
    const ProcessResult result = runProcess({IJDIS_PATH, stem + ".bin"});
    // The output must match the committed listing byte for byte, with nothing on standard error.
    EXPECT_EQ(result.out, readFile(stem + ".lst"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// Standard output that stops taking the listing: /dev/full from the first byte, or a file that
// reaches its size limit. Whatever the listing does after the write that failed, the message
// gives that write's reason.
struct OutputFailureCase {
  const char* name;
  const char* guards; ///< what the case guards against
  // Bytes written as prog.bin.
  std::string fixture;
  // Options placed before the file name.
  std::vector<std::string> options;
  std::optional<std::size_t> sizeLimit; ///< none: standard output is /dev/full
  const char* written;                  ///< what the file holds in the end, with a size limit
  const char* err;
};

// Names the case in test output, as for CliCase.
void PrintTo(const OutputFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class IjdisOutputFailureTest : public testing::TestWithParam<OutputFailureCase> {};

TEST_P(IjdisOutputFailureTest, GivesTheReasonOfTheWriteThatFailed) {
  const OutputFailureCase& c = GetParam();
  SCOPED_TRACE(c.guards);
  TempDir dir;
  dir.write("prog.bin", c.fixture);
  std::vector<std::string> argv{IJDIS_PATH};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  // The file name goes last, after the options.
  argv.emplace_back("prog.bin");
  ProcessOptions options = test::inDirectory(dir.path());
  // With a limit the output goes to out.txt so what got written can be read back; without one
  // every write fails with no space left on the device.
  options.stdoutPath = c.sizeLimit ? dir.path() + "/out.txt" : "/dev/full";
  // Passed to the child so that writes past that many bytes fail.
  options.fileSizeLimit = c.sizeLimit;
  // Ignored here, SIGXFSZ is ignored in the program too, so a write past the limit fails (EFBIG).
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  const ProcessResult result = runProcess(argv, options);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(result.err, c.err);
  // Every output failure must end with status 1, whatever the input did.
  EXPECT_EQ(result.exitStatus, 1);
  if (c.sizeLimit) {
    // Only a size-limited file can be read back; /dev/full keeps nothing.
    EXPECT_EQ(readFile(dir.path() + "/out.txt"), c.written);
  }
}

// "GOTO               L3" is 21 bytes, 22 with its newline: a limit of 21 cuts the write before
// the newline, and a limit of 22 lets the line through, so the write that fails is the next label
// line. For a7 00 03 that is the L3: which -l writes for the end of the input; for a7 00 03 15 it
// is the L3: before the ILOAD that is then cut short.
INSTANTIATE_TEST_SUITE_P(
    Cases, IjdisOutputFailureTest,
    testing::Values(
        OutputFailureCase{"FullFromTheFirstLine",
                          "a listing that cannot be written passing for success",
                          bytes({0x00, 0x00}),
                          {},
                          std::nullopt,
                          "",
                          "ijdis: standard output: No space left on device\n"},
        OutputFailureCase{"LimitReachedInsideALine",
                          "the rest of a short write lost without a word",
                          bytes({0xA7, 0x00, 0x03}),
                          {"-l"},
                          21,
                          "GOTO               L3",
                          "ijdis: standard output: File too large\n"},
        // The failed write comes before the input's end is met in the same instruction: the
        // flush of a full buffer in the middle of an ILOAD line, or of a label line.
        OutputFailureCase{"FullBeforeAnInstructionCutShort",
                          "the end of the input, met after the write failed, taking its reason",
                          std::string(292, '\xC4') + '\x15',
                          {},
                          std::nullopt,
                          "",
                          "ijdis: standard output: No space left on device\n"},
        OutputFailureCase{"LimitReachedAtALabelLineBeforeAnInstructionCutShort",
                          "the end of the input, met after the write failed, taking its reason",
                          bytes({0xA7, 0x00, 0x03, 0x15}),
                          {"-l"},
                          22,
                          "GOTO               L3\n",
                          "ijdis: standard output: File too large\n"},
        OutputFailureCase{"LimitReachedAtTheEndLabel",
                          "the label line after the last line failing without its reason",
                          bytes({0xA7, 0x00, 0x03}),
                          {"-l"},
                          22,
                          "GOTO               L3\n",
                          "ijdis: standard output: File too large\n"}),
    [](const testing::TestParamInfo<OutputFailureCase>& info) { return info.param.name; });

} // namespace
} // namespace ijvm
