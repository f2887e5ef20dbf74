/*
 * Checks the bytecode machine through table-driven gtest suites. Raw method bodies run through
 * runRawBody and hand-built programs through runProgram, and each RunOutcome is compared with
 * either a returned word or a MachineFault (offset, optional method index, message). In a raw case
 * the arguments become locals from 0. In a program case, makeProgram lays out headers and code,
 * fills the pool with method offsets, and round-trips the result through writeProgramFile and
 * readProgramFile before the run. Limits carry per-case step and stack caps, and example files
 * plus a recording TraceSink cover whole programs and the per-step trace.
 */
#include "machine/machine.hpp"

#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <variant>

namespace ijvm {
// Lets gtest print a fault in failure messages as its method index, or '-' when the fault carries
// no method as a raw body's does, then its offset and text.
void PrintTo(const MachineFault& fault, std::ostream* os) {
  *os << "method " << (fault.method ? std::to_string(*fault.method) : "-") << ", offset "
      << fault.offset << ": " << fault.what;
}

namespace {

using test::bytes;

// Per-case caps on executed steps and stack words. Aggregate initialisation lets a case set only
// the leading ones, e.g. {5} changes steps and keeps the default stack cap.
struct Limits {
  std::uint64_t steps = kDefaultMaxSteps;
  std::uint64_t stack = kDefaultMaxStackWords;
};

// A raw body, its arguments, and either its result or its fault.
struct RawCase {
  const char* name;
  std::string code;
  std::vector<std::int32_t> arguments;
  RunOutcome expected;
  Limits limits = {};
};

// Prints only the case name when gtest reports a failing parameter.
void PrintTo(const RawCase& c, std::ostream* os) {
  *os << c.name;
}

// A raw body's fault carries no method index, only the offset within the body.
MachineFault rawFault(std::uint32_t offset, const char* what) {
  return {offset, std::nullopt, what};
}

class MachineRawBodyTest : public testing::TestWithParam<RawCase> {};

TEST_P(MachineRawBodyTest, ReturnsTheValueOrFaults) {
  const RawCase& c = GetParam();
  // The Limits fields are passed in step-then-stack order.
  EXPECT_EQ(runRawBody(c.code, c.arguments, {c.limits.steps, c.limits.stack}), c.expected);
}

// Branch offsets count from the branch's own opcode: in GotoBackwardFromItsOwnOpcode the GOTO at 0
// jumps +6 to 6, whose 0xFFFD (-3) lands on BIPUSH 8 at 3. WIDE stays set across NOP and IINC
// (IINC keeps its one-byte index) until an ILOAD takes a two-byte index, 0x012C being 300, and
// clears it. In WideIsStateInExecutionOrder the WIDE at 5 runs, the GOTO goes back to the IRETURN
// at 4 and the 0xC4 at 3 never executes. IincAddsItsSignedByte adds 0xFD as -3, so 10 becomes 7.
INSTANTIATE_TEST_SUITE_P(
    Instructions, MachineRawBodyTest,
    testing::Values(
        RawCase{"Nop", bytes({0x00, 0x10, 0x05, 0xAC}), {}, 5},
        RawCase{"BipushSignExtends", bytes({0x10, 0xFF, 0xAC}), {}, -1},
        RawCase{"IaddWraps", bytes({0x15, 0, 0x15, 1, 0x60, 0xAC}), {INT_MAX, 1}, INT_MIN},
        RawCase{"IsubWrapsAndTakesTheTopFromTheOneBelow",
                bytes({0x15, 0, 0x15, 1, 0x64, 0xAC}),
                {INT_MIN, 1},
                INT_MAX},
        RawCase{"IsubOrder", bytes({0x15, 0, 0x15, 1, 0x64, 0xAC}), {10, 3}, 7},
        RawCase{"Iand", bytes({0x15, 0, 0x15, 1, 0x7E, 0xAC}), {12, 10}, 8},
        RawCase{"Ior", bytes({0x15, 0, 0x15, 1, 0x80, 0xAC}), {12, 10}, 14},
        RawCase{"Dup", bytes({0x10, 3, 0x59, 0x60, 0xAC}), {}, 6},
        RawCase{"Pop", bytes({0x10, 1, 0x10, 2, 0x57, 0xAC}), {}, 1},
        RawCase{"Swap", bytes({0x10, 1, 0x10, 2, 0x5F, 0x64, 0xAC}), {}, 1},
        RawCase{"IstoreThenIload", bytes({0x10, 7, 0x36, 5, 0x15, 5, 0xAC}), {}, 7},
        RawCase{"UnsetLocalIsZero", bytes({0x15, 200, 0xAC}), {4}, 0},
        RawCase{"IincAddsItsSignedByte", bytes({0x84, 0, 0xFD, 0x15, 0, 0xAC}), {10}, 7},
        RawCase{"IincWraps", bytes({0x84, 0, 1, 0x15, 0, 0xAC}), {INT_MAX}, INT_MIN},
        RawCase{"IfeqTakenOnZero", bytes({0x15, 0, 0x99, 0, 5, 0x10, 1, 0x10, 2, 0xAC}), {0}, 2},
        RawCase{"IfeqFallsThroughOtherwise",
                bytes({0x15, 0, 0x99, 0, 6, 0x10, 1, 0xAC, 0x10, 2, 0xAC}),
                {3},
                1},
        RawCase{"IfltTakenOnNegative",
                bytes({0x15, 0, 0x9B, 0, 6, 0x10, 1, 0xAC, 0x10, 2, 0xAC}),
                {-1},
                2},
        RawCase{"IfltNotTakenOnZero",
                bytes({0x15, 0, 0x9B, 0, 6, 0x10, 1, 0xAC, 0x10, 2, 0xAC}),
                {0},
                1},
        RawCase{"IfIcmpeqTakenOnEqual",
                bytes({0x15, 0, 0x15, 1, 0x9F, 0, 6, 0x10, 1, 0xAC, 0x10, 2, 0xAC}),
                {4, 4},
                2},
        RawCase{"IfIcmpeqPopsBothWhenNotEqual",
                bytes({0x10, 9, 0x15, 0, 0x15, 1, 0x9F, 0, 4, 0xAC}),
                {4, 5},
                9},
        RawCase{"GotoBackwardFromItsOwnOpcode",
                bytes({0xA7, 0, 6, 0x10, 8, 0xAC, 0xA7, 0xFF, 0xFD}),
                {},
                8},
        RawCase{"IreturnReturnsTheTop", bytes({0x10, 1, 0x10, 2, 0xAC}), {}, 2},
        RawCase{"WideIloadAndIstoreTakeTwoByteIndexes",
                bytes({0x10, 9, 0xC4, 0x36, 0x01, 0x2C, 0xC4, 0x15, 0x01, 0x2C, 0xAC}),
                {},
                9},
        RawCase{"WideReachesTheNextIloadPastNopAndIinc",
                bytes({0x10, 9, 0xC4, 0x36, 0x01, 0x2C, 0xC4, 0x00, 0x84, 0, 1, 0x15, 0x01, 0x2C,
                       0xAC}),
                {},
                9},
        RawCase{"WideIsClearedByTheIloadThatUsesIt",
                bytes({0xC4, 0x15, 0, 0, 0x15, 1, 0x60, 0xAC}),
                {3, 4},
                7},
        RawCase{"WideIsStateInExecutionOrder",
                bytes({0xA7, 0, 5, 0xC4, 0xAC, 0xC4, 0xA7, 0xFF, 0xFE}),
                {},
                rawFault(4, "IRETURN pops from an empty stack")},
        RawCase{"BranchIntoTheMiddleOfAnInstruction",
                bytes({0xA7, 0, 4, 0x10, 0x10, 42, 0xAC}),
                {},
                42},
        RawCase{"ArgumentsBecomeLocals", bytes({0x15, 2, 0xAC}), {1, 2, -3}, -3}));

// Fault offsets name the failing instruction. BranchPastTheCode's GOTO at 1 jumps +3 to 4, which
// equals the code length and so is outside. A BIPUSH cut by the end differs from one that
// completes with nothing after it. With a step limit of 1, WIDE ILOAD is the one step and the
// IRETURN at 4 is refused; with 2 it returns. At 65537 words only one operand fits beside the raw
// body's locals, so the second BIPUSH at 2 overflows, while 100 words cannot even hold the frame.
INSTANTIATE_TEST_SUITE_P(
    Faults, MachineRawBodyTest,
    testing::Values(
        RawCase{
            "PopFromEmptyStack", bytes({0x60}), {}, rawFault(0, "IADD pops from an empty stack")},
        RawCase{"PopOneTooMany",
                bytes({0x10, 1, 0x60}),
                {},
                rawFault(2, "IADD pops from an empty stack")},
        RawCase{"IreturnOnEmptyStack",
                bytes({0xAC}),
                {},
                rawFault(0, "IRETURN pops from an empty stack")},
        RawCase{"BranchBeforeTheCode",
                bytes({0xA7, 0xFF, 0xFF}),
                {},
                rawFault(0, "branch to offset -1, outside the code")},
        RawCase{"BranchPastTheCode",
                bytes({0x00, 0xA7, 0, 3}),
                {},
                rawFault(1, "branch to offset 4, outside the code")},
        RawCase{"FallThroughOutOfTheCode",
                bytes({0x10, 1}),
                {},
                rawFault(0, "execution runs past the end of the code")},
        RawCase{"WideAtTheEnd",
                bytes({0xC4}),
                {},
                rawFault(0, "execution runs past the end of the code")},
        RawCase{"InstructionCutByTheEnd",
                bytes({0x00, 0x10}),
                {},
                rawFault(1, "the instruction runs past the end of the code")},
        RawCase{"UnknownOpcode", bytes({0x00, 0xFF}), {}, rawFault(1, "unknown opcode 0xff")},
        RawCase{
            "LdcWithoutPool", bytes({0x13, 0, 2}), {}, rawFault(0, "LDC_W 2: no constant pool")},
        RawCase{"InvokeWithoutPool",
                bytes({0x10, 0, 0xB6, 0, 1}),
                {},
                rawFault(2, "INVOKEVIRTUAL 1: no constant pool")},
        RawCase{"StepLimit",
                bytes({0xA7, 0, 0}),
                {},
                rawFault(0, "the step limit of 5 steps (--max-steps) is reached"),
                {5}},
        RawCase{"WideAndItsInstructionAreOneStep", bytes({0xC4, 0x15, 0, 0, 0xAC}), {7}, 7, {2}},
        RawCase{"StepLimitBeforeTheStepAfterAWidenedOne",
                bytes({0xC4, 0x15, 0, 0, 0xAC}),
                {7},
                rawFault(4, "the step limit of 1 steps (--max-steps) is reached"),
                {1}},
        RawCase{
            "StackLimitCountsTheLocals",
            bytes({0x10, 1, 0x10, 2, 0xAC}),
            {},
            rawFault(2, "stack overflow: the stack limit of 65537 words (--max-stack) is reached"),
            {kDefaultMaxSteps, 65537}},
        RawCase{
            "StackLimitBelowTheFrame",
            bytes({0xAC}),
            {},
            rawFault(0, "stack overflow: the stack limit of 100 words (--max-stack) is reached"),
            {kDefaultMaxSteps, 100}}));

// Reads the whole example file as bytes. A file that cannot be opened reads as an empty string, so
// the test then fails on its outcome rather than throwing.
std::string readExample(const char* name) {
  std::ifstream in(std::string(IJVM_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MachineExampleTest, CountingLoopReturns55) {
  EXPECT_EQ(runRawBody(readExample("loop.bin"), {}, {}), RunOutcome{55});
}

TEST(MachineExampleTest, CallsProgramReturns127) {
  const auto program = readProgramFile(readExample("calls.bin"));
  // ASSERT stops the test when the file does not parse as a Program, so std::get below cannot
  // throw.
  ASSERT_TRUE(std::holds_alternative<Program>(program));
  EXPECT_EQ(runProgram(std::get<Program>(program), {}, {}), RunOutcome{127});
}

// A method of a hand-made program: its parameter count (object reference included), its other
// locals and its code.
struct MethodCode {
  std::uint16_t parameters;
  std::uint16_t locals;
  // Body bytes only; makeProgram puts the four-byte header of parameters and locals in front.
  std::string code;
};

std::string bigEndian16(unsigned value) {
  // Two bytes, high first: 300 gives 0x01 then 0x2C.
  return bytes({value >> 8u, value & 0xFFu});
}

// Methods at pool indexes 0, 1, ..., then `constants`; the first method is the entry. Checked by
// writing and reading it back, so that every case runs a valid program.
Program makeProgram(const std::vector<MethodCode>& methods,
                    std::vector<std::int32_t> constants = {}) {
  Program program;
  for (std::size_t index = 0; index < methods.size(); ++index) {
    Method method;
    method.poolIndex = static_cast<std::uint16_t>(index);
    // Each method starts where the area currently ends, with its header there. The first method's
    // code therefore begins at 4, which is why program fault offsets sit 4 past a method's start.
    method.offset = static_cast<std::uint32_t>(program.methodArea.size());
    method.parameterCount = methods[index].parameters;
    method.localCount = methods[index].locals;
    program.methodArea +=
        bigEndian16(methods[index].parameters) + bigEndian16(methods[index].locals);
    program.methodArea += methods[index].code;
    // end is one past the method's last code byte.
    method.end = static_cast<std::uint32_t>(program.methodArea.size());
    // A method's pool entry is its offset in the area. Constants are appended after all methods,
    // so with one method the first constant is at pool index 1.
    program.pool.push_back(static_cast<std::int32_t>(method.offset));
    program.methods.push_back(method);
  }
  program.pool.insert(program.pool.end(), constants.begin(), constants.end());
  const auto read = readProgramFile(writeProgramFile(program));
  EXPECT_TRUE(std::holds_alternative<Program>(read));
  // Falls back to the hand-built program when reading it back fails, after EXPECT_TRUE has already
  // marked the test failed, so the case still runs.
  return std::holds_alternative<Program>(read) ? std::get<Program>(read) : program;
}

struct ProgramCase {
  const char* name;
  std::vector<MethodCode> methods;
  std::vector<std::int32_t> constants;
  std::vector<std::int32_t> arguments;
  RunOutcome expected;
  Limits limits = {};
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class MachineProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(MachineProgramTest, ReturnsTheValueOrFaults) {
  const ProgramCase& c = GetParam();
  EXPECT_EQ(runProgram(makeProgram(c.methods, c.constants), c.arguments,
                       {c.limits.steps, c.limits.stack}),
            c.expected);
}

// fact(n) = n == 0 ? 1 : n * fact(n - 1), with the product made by adding (method 1).
// clang-format off
const MethodCode kFactorial{2, 2, bytes({
    0x15, 1, 0x99, 0, 40,             // ILOAD n; IFEQ one
    0x10, 0, 0x15, 1, 0x10, 1, 0x64,  // this, n - 1
    0xB6, 0, 1, 0x36, 2,              // INVOKEVIRTUAL fact; ISTORE rest
    0x10, 0, 0x36, 3,                 // product = 0
    0x15, 3, 0x15, 2, 0x60, 0x36, 3,  // times: product += rest
    0x84, 1, 0xFF, 0x15, 1,           // n -= 1; ILOAD n
    0x99, 0, 6, 0xA7, 0xFF, 0xF1,     // IFEQ done; GOTO times
    0x15, 3, 0xAC,                    // done: return product
    0x10, 1, 0xAC})};                 // one: return 1
// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2) (method 1).
const MethodCode kFibonacci{2, 0, bytes({
    0x15, 1, 0x10, 2, 0x64, 0x9B, 0, 25,               // n - 2 < 0: small
    0x10, 0, 0x15, 1, 0x10, 1, 0x64, 0xB6, 0, 1,       // fib(n - 1)
    0x10, 0, 0x15, 1, 0x10, 2, 0x64, 0xB6, 0, 1,       // fib(n - 2)
    0x60, 0xAC,                                        // their sum
    0x15, 1, 0xAC})};                                  // small: n
// clang-format on
MethodCode callerOf(std::uint16_t parameters, std::uint16_t poolIndex) {
  // Builds an entry that pushes 0 as the object reference, then its own locals 1 to parameters-1
  // as arguments, invokes the method at poolIndex and returns its result. callerOf(2, 1) forwards
  // one argument to method 1.
  std::string code = bytes({0x10, 0});
  for (std::uint16_t parameter = 1; parameter < parameters; ++parameter) {
    code += bytes({0x15, parameter});
  }
  return {parameters, 0, code + bytes({0xB6}) + bigEndian16(poolIndex) + bytes({0xAC})};
}

// Program faults carry the method's index in the list given to makeProgram, alongside an offset
// counted through the whole method area.
MachineFault programFault(std::uint32_t offset, std::size_t method, const char* what) {
  return {offset, method, what};
}

// kFactorial's IFEQ at 2 jumps +40 to its 'one' block at 42, and its GOTO at 36 jumps 0xFFF1 (-15)
// back to 'times' at 21. kFibonacci's IFLT at 5 jumps +25 to 'small' at 30. A program's entry
// receives its arguments from local 1, so MainTakesItsArguments computes 9 - 4 = 5.
// ReturnDropsTheCalleesFrame pushes 5, then 0 and 7 as the callee's two parameters, and the
// callee's 7 lands on the caller's stack for 5 + 7 = 12.
INSTANTIATE_TEST_SUITE_P(
    Calls, MachineProgramTest,
    testing::Values(ProgramCase{"Factorial", {callerOf(2, 1), kFactorial}, {}, {6}, 720},
                    ProgramCase{"FactorialOfZero", {callerOf(2, 1), kFactorial}, {}, {0}, 1},
                    ProgramCase{"Fibonacci", {callerOf(2, 1), kFibonacci}, {}, {15}, 610},
                    ProgramCase{"MainTakesItsArguments",
                                {{3, 0, bytes({0x15, 1, 0x15, 2, 0x64, 0xAC})}},
                                {},
                                {9, 4},
                                5},
                    ProgramCase{
                        "LdcPushesAPoolWord", {{1, 0, bytes({0x13, 0, 1, 0xAC})}}, {-77}, {}, -77},
                    ProgramCase{"CalleeLocalsStartAtZero",
                                {callerOf(1, 1), {1, 1, bytes({0x84, 1, 0, 0x15, 1, 0xAC})}},
                                {},
                                {},
                                0},
                    ProgramCase{"ReturnDropsTheCalleesFrame",
                                {{1, 0, bytes({0x10, 5, 0x10, 0, 0x10, 7, 0xB6, 0, 1, 0x60, 0xAC})},
                                 {2, 0, bytes({0x15, 1, 0xAC})}},
                                {},
                                {},
                                12}));

// Offsets include headers. In FaultInACalleeNamesTheCallee the caller takes bytes 0 to 9 (4
// header, 6 code), so the callee's IADD is at 14. A frame holds parameters plus locals, so {2, 1}
// has 3 and ILOAD 3 faults. BranchOutOfItsMethod's GOTO at 4 reaches 9, inside method 1's code yet
// outside method 0. One method plus one constant make a 2-entry pool. Every frame counts toward
// the stack limit, so fact(40) overflows 100 words inside method 1, at offset 25, nine bytes into
// its code.
INSTANTIATE_TEST_SUITE_P(
    Faults, MachineProgramTest,
    testing::Values(
        ProgramCase{"LocalBeyondTheFrame",
                    {{2, 1, bytes({0x15, 3, 0xAC})}},
                    {},
                    {1},
                    programFault(4, 0, "local 3 is beyond the frame's 3 locals")},
        ProgramCase{"IincBeyondTheFrame",
                    {{1, 0, bytes({0x84, 1, 1})}},
                    {},
                    {},
                    programFault(4, 0, "local 1 is beyond the frame's 1 locals")},
        ProgramCase{"LdcPastThePool",
                    {{1, 0, bytes({0x13, 0, 3, 0xAC})}},
                    {5},
                    {},
                    programFault(4, 0, "LDC_W 3: the constant pool has 2 entries")},
        ProgramCase{"InvokePastThePool",
                    {{1, 0, bytes({0x10, 0, 0xB6, 0, 2, 0xAC})}},
                    {},
                    {},
                    programFault(6, 0, "INVOKEVIRTUAL 2: the constant pool has 1 entries")},
        ProgramCase{"InvokeOfAnAddressThatBeginsNoMethod",
                    {{1, 0, bytes({0x10, 0, 0xB6, 0, 1, 0xAC})}},
                    {5},
                    {},
                    programFault(6, 0, "INVOKEVIRTUAL 1: offset 5 does not begin a method")},
        ProgramCase{"InvokeWithTooFewParametersOnTheStack",
                    {{1, 0, bytes({0x10, 0, 0xB6, 0, 1, 0xAC})}, {2, 0, bytes({0x15, 1, 0xAC})}},
                    {},
                    {},
                    programFault(6, 0, "INVOKEVIRTUAL pops from an empty stack")},
        ProgramCase{"BranchOutOfItsMethod",
                    {{1, 0, bytes({0xA7, 0, 5, 0xAC})}, {1, 0, bytes({0x10, 1, 0xAC})}},
                    {},
                    {},
                    programFault(4, 0, "branch to offset 9, outside the code")},
        ProgramCase{"FallThroughIntoTheNextMethod",
                    {{1, 0, bytes({0x10, 1})}, {1, 0, bytes({0x10, 1, 0xAC})}},
                    {},
                    {},
                    programFault(4, 0, "execution runs past the end of the code")},
        ProgramCase{"FaultInACalleeNamesTheCallee",
                    {callerOf(1, 1), {1, 0, bytes({0x60})}},
                    {},
                    {},
                    programFault(14, 1, "IADD pops from an empty stack")},
        ProgramCase{"UnboundedRecursionOverflowsTheStack",
                    {callerOf(1, 0)},
                    {},
                    {},
                    programFault(4, 0,
                                 "stack overflow: the stack limit of 1048576 words (--max-stack) "
                                 "is reached")},
        ProgramCase{"StackLimitCountsEveryFrame",
                    {callerOf(2, 1), kFactorial},
                    {},
                    {40},
                    programFault(25, 1,
                                 "stack overflow: the stack limit of 100 words (--max-stack) "
                                 "is reached"),
                    {kDefaultMaxSteps, 100}}));

// Each traced step: its number, offset, instruction text, stack and changed local.
class RecordingTrace : public TraceSink {
public:
  // Formats one line per reported step: step number, offset, instructionText of the step's bytes
  // with its wideIndex, the stack words in brackets, and the changed local as vINDEX=VALUE when
  // there is one.
  void step(const TraceStep& step) override {
    std::ostringstream line;
    line << step.step << ' ' << step.offset << ' ' << instructionText(step.bytes, step.wideIndex)
         << " [";
    for (const std::int32_t word : step.stack) {
      line << ' ' << word;
    }
    line << " ]";
    if (step.changedLocal) {
      line << " v" << step.changedLocal->first << '=' << step.changedLocal->second;
    }
    lines.push_back(line.str());
  }
  // The formatted lines, in the order the machine reported the steps.
  std::vector<std::string> lines;
};

TEST(MachineTraceTest, ShowsEachStepWithItsWidePrefixStackAndLocal) {
  RecordingTrace trace;
  // 0xFB is BIPUSH -5, WIDE ISTORE 0x012C stores into local 300 as a single step, and IINC 0 by 2
  // turns argument 3 into 5. Each line shows the stack after its step, so IRETURN shows it empty.
  const RunOutcome outcome =
      runRawBody(bytes({0x10, 0xFB, 0xC4, 0x36, 0x01, 0x2C, 0x84, 0, 2, 0x15, 0, 0xAC}),
                 std::vector<std::int32_t>{3}, {}, &trace);
  EXPECT_EQ(outcome, RunOutcome{5});
  EXPECT_EQ(trace.lines, (std::vector<std::string>{
                             "1 0 BIPUSH           -5 [ -5 ]",
                             "2 2 WIDE          ISTORE           300 [ ] v300=-5",
                             "3 6 IINC             0    2 [ ] v0=5",
                             "4 9 ILOAD            0 [ 5 ]",
                             "5 11 IRETURN        [ ]",
                         }));
}

TEST(MachineTraceTest, TracedRunGivesTheUntracedResult) {
  RecordingTrace trace;
  EXPECT_EQ(runRawBody(readExample("loop.bin"), {}, {}, &trace), RunOutcome{55});
  // Tracing must leave the result unchanged, and the recorder gets one line for each step that
  // loop.bin's run executes.
  EXPECT_EQ(trace.lines.size(), 4u + 10u * 8u + 2u + 2u);
}

} // namespace
} // namespace ijvm
