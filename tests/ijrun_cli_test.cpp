/*
 * Tests the ijrun command-line program end to end by launching its built executable as a child
 * process and checking standard output, standard error and exit status exactly. Each IjrunCase
 * writes its fixture into a fresh TempDir as prog.bin. runIjrun then puts IJRUN_PATH in front of
 * the case's arguments and runs it inside that directory, so relative names such as prog.bin
 * resolve there. Four parameterized suites cover successful runs, usage errors, faults and traces,
 * and two standalone tests cover --trace-file. Fixtures come either from example files under
 * IJVM_EXAMPLES_DIR or from inline byte strings built with bytes.
 */
#include "support/capture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace ijvm {
namespace {

using test::bytes;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

// Reads an example file whole as raw bytes, with binary mode so no byte is translated. If the file
// cannot be opened, the stream starts failed and the iterator range is empty, so the result is an
// empty string rather than an error.
std::string example(const char* name) {
  std::ifstream in(std::string(IJVM_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each case runs ijrun in a fresh directory holding the fixture as "prog.bin" and compares
// everything a user sees.
struct IjrunCase {
  // Label printed by PrintTo, so a failing case is reported by this name.
  const char* name;
  // Bytes written to prog.bin; may be empty, as in MissingFile, where the run names a different
  // file anyway.
  std::string fixture;
  // Arguments after the executable path, passed in this order.
  std::vector<std::string> args;
  const char* out;
  // Compared exactly; an empty string means the run must write nothing to that stream.
  const char* err;
  // The cases use 0 for success, 2 for usage errors and 1 for faults.
  int exitStatus;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name a case in
// failure messages instead of dumping the struct's bytes.
void PrintTo(const IjrunCase& c, std::ostream* os) {
  *os << c.name;
}

// For example, {"prog.bin", "4", "1"} becomes {IJRUN_PATH, "prog.bin", "4", "1"}, run with
// dir.path() as the working directory.
ProcessResult runIjrun(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{IJRUN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, test::inDirectory(dir.path()));
}

class IjrunCliTest : public testing::TestWithParam<IjrunCase> {};

// A fresh TempDir per case keeps files written by one run from being seen by another.
TEST_P(IjrunCliTest, WritesTheResultDiagnosticAndStatus) {
  const IjrunCase& c = GetParam();
  TempDir dir;
  dir.write("prog.bin", c.fixture);
  const ProcessResult result = runIjrun(dir, c.args);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
}

// Shared two-argument fixture; the expected outputs show it prints the first argument minus the
// second: -5 and 3 give -8, 4 and 1 give 3, and -2147483648 minus 0 stays within 32 bits.
const std::string kSubtract = bytes({0x15, 0, 0x15, 1, 0x64, 0xAC});
constexpr const char* kTryHelp = "Try 'ijrun --help' for more information.\n";

// Successful runs print the result and a newline with an empty standard error, and options or "--"
// are accepted only before FILE. The last case shows that leaving out FILE is a usage error rather
// than a read from standard input.
INSTANTIATE_TEST_SUITE_P(
    Runs, IjrunCliTest,
    testing::Values(
        IjrunCase{"CountingLoop", example("loop.bin"), {"prog.bin"}, "55\n", "", 0},
        IjrunCase{"CallsProgram", example("calls.bin"), {"prog.bin"}, "127\n", "", 0},
        IjrunCase{"NegativeArguments", kSubtract, {"prog.bin", "-5", "3"}, "-8\n", "", 0},
        IjrunCase{"SmallestArgument",
                  kSubtract,
                  {"prog.bin", "-2147483648", "0"},
                  "-2147483648\n",
                  "",
                  0},
        IjrunCase{"DoubleDashBeforeFile", kSubtract, {"--", "prog.bin", "4", "1"}, "3\n", "", 0},
        IjrunCase{"OptionsBeforeFile",
                  kSubtract,
                  {"--max-steps", "4", "prog.bin", "4", "1"},
                  "3\n",
                  "",
                  0},
        IjrunCase{"StandardInputIsNotTheDefault",
                  kSubtract,
                  {},
                  "",
                  "ijrun: missing FILE\nTry 'ijrun --help' for more information.\n",
                  2}));

// Every message here ends with the help hint and exit status 2. After FILE, each word, including
// "--" and option-like words, must parse as a signed 32-bit decimal: 2147483648 is one past the
// largest value, and a leading plus sign is rejected.
INSTANTIATE_TEST_SUITE_P(
    UsageErrors, IjrunCliTest,
    testing::Values(
        IjrunCase{"DoubleDashAfterFileIsAnArgument",
                  kSubtract,
                  {"prog.bin", "--", "1"},
                  "",
                  "ijrun: '--' is not a decimal integer of 32 bits\nTry 'ijrun --help' for more "
                  "information.\n",
                  2},
        IjrunCase{"OptionAfterFileIsAnArgument",
                  kSubtract,
                  {"prog.bin", "--trace"},
                  "",
                  "ijrun: '--trace' is not a decimal integer of 32 bits\nTry 'ijrun --help' for "
                  "more information.\n",
                  2},
        IjrunCase{"ArgumentTooLarge",
                  kSubtract,
                  {"prog.bin", "2147483648"},
                  "",
                  "ijrun: '2147483648' is not a decimal integer of 32 bits\nTry 'ijrun --help' "
                  "for more information.\n",
                  2},
        IjrunCase{"ArgumentWithPlusSign",
                  kSubtract,
                  {"prog.bin", "+1"},
                  "",
                  "ijrun: '+1' is not a decimal integer of 32 bits\nTry 'ijrun --help' for more "
                  "information.\n",
                  2},
        IjrunCase{"ArgumentNotANumber",
                  kSubtract,
                  {"prog.bin", "1", "x"},
                  "",
                  "ijrun: 'x' is not a decimal integer of 32 bits\nTry 'ijrun --help' for more "
                  "information.\n",
                  2},
        IjrunCase{"WrongArgumentCountForMain",
                  example("calls.bin"),
                  {"prog.bin", "1"},
                  "",
                  "ijrun: prog.bin: main takes 0 arguments, but 1 was given\nTry 'ijrun --help' "
                  "for more information.\n",
                  2},
        IjrunCase{"BadStepLimit",
                  kSubtract,
                  {"--max-steps=-1", "prog.bin"},
                  "",
                  "ijrun: --max-steps takes a decimal number, not '-1'\nTry 'ijrun --help' for "
                  "more information.\n",
                  2},
        IjrunCase{"ZeroStackLimit",
                  kSubtract,
                  {"--max-stack=0", "prog.bin"},
                  "",
                  "ijrun: --max-stack takes a positive decimal number, not '0'\nTry 'ijrun "
                  "--help' for more information.\n",
                  2},
        IjrunCase{"UnknownTraceFormat",
                  kSubtract,
                  {"--trace=xml", "prog.bin"},
                  "",
                  "ijrun: --trace takes text or json, not 'xml'\nTry 'ijrun --help' for more "
                  "information.\n",
                  2},
        IjrunCase{"UnknownOption",
                  kSubtract,
                  {"--fast", "prog.bin"},
                  "",
                  "ijrun: unrecognized option '--fast'\nTry 'ijrun --help' for more "
                  "information.\n",
                  2}));

INSTANTIATE_TEST_SUITE_P(
    Faults, IjrunCliTest,
    testing::Values(
        IjrunCase{"EmptyStack",
                  bytes({0x10, 1, 0x60}),
                  {"prog.bin"},
                  "",
                  "ijrun: prog.bin: offset 2: IADD pops from an empty stack\n",
                  1},
        IjrunCase{"StepLimitNamesTheOption",
                  example("loop.bin"),
                  {"--max-steps=3", "prog.bin"},
                  "",
                  "ijrun: prog.bin: offset 6: the step limit of 3 steps (--max-steps) is reached\n",
                  1},
        IjrunCase{"FaultInAProgramNamesTheMethod",
                  example("calls.bin"),
                  {"--max-stack=8", "prog.bin"},
                  "",
                  "ijrun: prog.bin: method fact, offset 54: stack overflow: the stack limit of 8 "
                  "words (--max-stack) is reached\n",
                  1},
        IjrunCase{"MissingFile",
                  "",
                  {"nothing.bin"},
                  "",
                  "ijrun: nothing.bin: No such file or directory\n",
                  1},
        IjrunCase{"MalformedProgramFile",
                  std::string("\x7FIJP\x00\x02", 6),
                  {"prog.bin"},
                  "",
                  "ijrun: prog.bin: malformed program file: offset 4: version 2 is unknown; this "
                  "reader knows version 1\n",
                  1}));

// Traces go to standard error, one line per executed step, while the result still goes to standard
// output. The JSON cases fix the field names and their order, and the method field appears for
// calls.bin but not for the inline byte programs. The last two cases show that the trace lines for
// steps that did run are written before the step-limit message.
INSTANTIATE_TEST_SUITE_P(
    Traces, IjrunCliTest,
    testing::Values(
        IjrunCase{"TextOnStandardError",
                  bytes({0x10, 5, 0xC4, 0x36, 1, 0x2C, 0x10, 7, 0xAC}),
                  {"--trace", "prog.bin"},
                  "7\n",
                  "1:     0: BIPUSH            5 | 5\n"
                  "2:     2: WIDE          ISTORE           300 |\n"
                  "3:     6: BIPUSH            7 | 7\n"
                  "4:     8: IRETURN        |\n",
                  0},
        IjrunCase{"JsonFields",
                  bytes({0x10, 5, 0x36, 3, 0x15, 3, 0xAC}),
                  {"--trace=json", "prog.bin"},
                  "5\n",
                  "{\"step\":1,\"offset\":0,\"instruction\":\"BIPUSH            5\",\"stack\":[5],"
                  "\"locals\":{}}\n"
                  "{\"step\":2,\"offset\":2,\"instruction\":\"ISTORE           3\",\"stack\":[],"
                  "\"locals\":{\"3\":5}}\n"
                  "{\"step\":3,\"offset\":4,\"instruction\":\"ILOAD            3\",\"stack\":[5],"
                  "\"locals\":{}}\n"
                  "{\"step\":4,\"offset\":6,\"instruction\":\"IRETURN\",\"stack\":[],\"locals\":{}"
                  "}\n",
                  0},
        IjrunCase{"JsonNamesTheMethod",
                  example("calls.bin"),
                  {"--trace=json", "--max-steps=1", "prog.bin"},
                  "",
                  "{\"step\":1,\"method\":\"main\",\"offset\":4,\"instruction\":\"BIPUSH          "
                  "  0\",\"stack\":[0],\"locals\":{}}\n"
                  "ijrun: prog.bin: method main, offset 6: the step limit of 1 steps "
                  "(--max-steps) is reached\n",
                  1},
        IjrunCase{"TraceStopsAtTheStepLimit",
                  example("loop.bin"),
                  {"--trace", "--max-steps=2", "prog.bin"},
                  "",
                  "1:     0: BIPUSH           10 | 10\n"
                  "2:     2: ISTORE           1 |\n"
                  "ijrun: prog.bin: offset 4: the step limit of 2 steps (--max-steps) is reached\n",
                  1}));

// Runs the same program twice in one directory, once tracing to standard error and once to
// trace.txt. The file must match the standard-error trace byte for byte, while the file run leaves
// standard error empty and standard output holding only the result.
TEST(IjrunTraceFileTest, HoldsTheTraceThatStandardErrorWouldAndLeavesStandardOutputTheResult) {
  TempDir dir;
  dir.write("prog.bin", example("calls.bin"));
  const ProcessResult toStandardError = runIjrun(dir, {"--trace", "prog.bin"});
  const ProcessResult toFile = runIjrun(dir, {"--trace-file=trace.txt", "prog.bin"});
  EXPECT_EQ(toFile.out, "127\n");
  EXPECT_EQ(toFile.err, "");
  EXPECT_EQ(toFile.exitStatus, 0);
  EXPECT_EQ(test::readFile(dir.path() + "/trace.txt"), toStandardError.err);
  EXPECT_EQ(toStandardError.out, "127\n");
}

// The directory missing is never created, so opening the trace file fails. The empty standard
// output shows that the program's result was never printed.
TEST(IjrunTraceFileTest, UnwritableTraceFileFailsBeforeTheRun) {
  TempDir dir;
  dir.write("prog.bin", example("loop.bin"));
  const ProcessResult result = runIjrun(dir, {"--trace-file=missing/trace.txt", "prog.bin"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "ijrun: missing/trace.txt: No such file or directory\n");
  EXPECT_EQ(result.exitStatus, 1);
}

} // namespace
} // namespace ijvm
