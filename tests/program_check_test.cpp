// The control-flow check of a program: each method checked on its own with method-area offsets,
// calls that pop their callee's parameters and push its result, and the pool entries that a
// method takes wrongly.
#include "analysis/program_check.hpp"
#include "program/program_file.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ijvm {
namespace {

// A method as a test writes it: the pool entry that holds its offset, its bytes in hex, header
// included, and its name (empty: the default).
struct MethodBytes {
  std::uint16_t poolIndex;
  const char* hex;
  const char* name = "";
};

// The program of `methods`, laid out in their order, with `pool` as its pool but for the entries
// that hold their offsets; the entry is the last method. Only methods are named.
Program programOf(std::vector<std::int32_t> pool, const std::vector<MethodBytes>& methods) {
  Program program;
  for (const MethodBytes& bytes : methods) {
    Method method;
    method.poolIndex = bytes.poolIndex;
    method.offset = static_cast<std::uint32_t>(program.methodArea.size());
    program.methodArea += test::parseHex(bytes.hex);
    method.end = static_cast<std::uint32_t>(program.methodArea.size());
    const auto* header = reinterpret_cast<const unsigned char*>(program.methodArea.data());
    method.parameterCount =
        static_cast<std::uint16_t>(header[method.offset] << 8 | header[method.offset + 1]);
    method.localCount =
        static_cast<std::uint16_t>(header[method.offset + 2] << 8 | header[method.offset + 3]);
    method.name = bytes.name;
    method.parameterNames.resize(method.parameterCount - 1U);
    method.localNames.resize(method.localCount);
    pool[bytes.poolIndex] = static_cast<std::int32_t>(method.offset);
    program.methods.push_back(method);
  }
  program.constantNames.resize(pool.size() - methods.size());
  program.hasNames = true;
  program.pool = std::move(pool);
  program.entry = program.methods.size() - 1;
  return program;
}

// Every finding as "METHOD OFFSET: text", in the order reported.
std::vector<std::string> findingsOf(const Program& program,
                                    FindingKinds wanted = FindingKinds::all()) {
  std::vector<std::string> findings;
  checkProgram(
      program,
      [&](std::size_t method, const Finding& finding) {
        findings.push_back(std::to_string(method) + " " + std::to_string(finding.offset) + ": " +
                           finding.text);
      },
      wanted);
  return findings;
}

// max(a, b) at offset 0, whose code adds its two parameters (it starts at 4, ends at 10); pool
// entry 0 holds it.
constexpr MethodBytes kMax{0, "00 03 00 00  15 01 15 02 60 ac", "max"};

TEST(ProgramCheckTest, ChecksEachMethodWithItsCallsAndPoolEntries) {
  const struct {
    const char* what;
    std::vector<std::int32_t> pool;
    const char* main; ///< at offset 10, its code from 14; the last pool entry holds it
    std::vector<std::string> findings;
  } cases[] = {
      {"a call with its object reference and arguments",
       {0, 0},
       "00 01 00 00  10 00 10 03 10 04 b6 00 00 ac",
       {}},
      // Three values taken and one left: the second POP finds the stack empty.
      {"a call pops its parameters and pushes one word",
       {0, 0},
       "00 01 00 00  10 00 10 03 10 04 b6 00 00 57 57 ac",
       {"1 24: POP takes 1 value, but the stack holds 0"}},
      {"a call with too few words on the stack",
       {0, 0},
       "00 01 00 00  10 00 10 03 b6 00 00 ac",
       {"1 18: INVOKEVIRTUAL max takes 3 values, but the stack holds 2"}},
      // Entry 1 holds 0, max's offset, but the method table does not name it: a constant.
      {"a call of a constant, after which the depth is unknown",
       {0, 0, 0},
       "00 01 00 00  10 00 b6 00 01 57 57 57 ac",
       {"1 16: INVOKEVIRTUAL calls pool entry 1, which holds a constant, not a method"}},
      {"a call past the pool",
       {0, 0},
       "00 01 00 00  b6 00 02 ac",
       {"1 14: INVOKEVIRTUAL calls pool entry 2, but the pool has 2 entries"}},
      {"a constant past the pool",
       {0, 5, 0},
       "00 01 00 00  13 00 01 13 00 03 60 ac",
       {"1 17: LDC_W takes pool entry 3, but the pool has 3 entries"}},
      {"a pool entry taken where no path goes is not looked at",
       {0, 0},
       "00 01 00 00  10 07 ac 13 00 09",
       {"1 17: no path from offset 14 reaches bytes 17..19"}},
      {"a branch into the method before is outside the method",
       {0, 0},
       "00 01 00 00  10 01 99 ff f8 10 02 ac",
       {"1 16: branch target 8 is outside the method"}},
      {"offsets in the texts are method-area offsets",
       {0, 0},
       "00 01 00 00  10 00 59 a7 ff ff",
       {"1 17: GOTO reaches 16 with stack depth 2, another path with 1"}},
      {"running past the end of a method",
       {0, 0},
       "00 01 00 00  10 01",
       {"1 14: execution can run past the last instruction"}},
  };
  for (const auto& c : cases) {
    const Program program =
        programOf(c.pool, {kMax, {static_cast<std::uint16_t>(c.pool.size() - 1), c.main}});
    EXPECT_EQ(findingsOf(program), c.findings) << c.what;
  }
}

// Methods come in order, each from its own first code byte with an empty stack; the kinds not
// wanted are left out.
TEST(ProgramCheckTest, ReportsMethodByMethodAndOnlyTheKindsAskedFor) {
  const Program program = programOf({0, 0, 4, 0}, {{0, "00 02 00 00  57 57 ac"},
                                                   {1, "00 01 00 00  b6 00 02 b6 00 09 00"},
                                                   {3, "00 01 00 00  10 00 10 01 b6 00 00 ac"}});
  const std::vector<std::string> all{
      "0 4: POP takes 1 value, but the stack holds 0",
      "1 11: INVOKEVIRTUAL calls pool entry 2, which holds a constant, not a method",
      "1 14: INVOKEVIRTUAL calls pool entry 9, but the pool has 4 entries",
      "1 17: execution can run past the last instruction"};
  EXPECT_EQ(findingsOf(program), all);
  EXPECT_EQ(findingsOf(program, FindingKinds::all()
                                    .without(FindingKind::CallOfNoMethod)
                                    .without(FindingKind::PoolIndexOutsidePool)),
            (std::vector<std::string>{all[0], all[3]}));
}

} // namespace
} // namespace ijvm
