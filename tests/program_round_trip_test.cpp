// Every form of a program file's listing (plain, -a, -l, -al) assembles back to the identical
// file: hand-made programs, and random programs of methods that call each other, with random
// names (or none), parameters, locals, constants and labels.
#include "program/program_file.hpp"
#include "support/process.hpp"
#include "support/sample_programs.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ijvm {
namespace {

using test::parseHex;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

const char* const kProgramForms[] = {"", "-a", "-l", "-al"};

// Lists `file` in each form and assembles each listing; every one must give `file` back.
void expectEveryFormAssemblesBack(const std::string& file, const std::string& what) {
  TempDir dir;
  const std::string path = dir.write("prog.ijp", file);
  for (const char* form : kProgramForms) {
    SCOPED_TRACE(what + ", form '" + form + "'");
    std::vector<std::string> list = {IJDIS_PATH, path};
    if (*form != '\0') {
      list.insert(list.begin() + 1, form);
    }
    const ProcessResult listed = runProcess(list);
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    const std::string source = dir.write("prog.jas", listed.out);
    const ProcessResult assembled = runProcess({IJASM_PATH, source, dir.path() + "/back.ijp"});
    ASSERT_EQ(assembled.exitStatus, 0) << assembled.err << "\nlisting:\n" << listed.out;
    EXPECT_EQ(test::readFile(dir.path() + "/back.ijp"), file) << "listing:\n" << listed.out;
  }
}

// Names that no default takes (defaults are a letter and digits, or main), no mnemonic or
// directive, and none of the made-up label form: `k`, then lower-case letters.
class NameSource {
public:
  explicit NameSource(std::mt19937& random) : random_(random) {}

  /// A name not handed out before.
  std::string fresh() {
    for (;;) {
      std::string name = "k";
      const int length = std::uniform_int_distribution<int>(1, 6)(random_);
      for (int i = 0; i < length; ++i) {
        name += static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random_));
      }
      if (used_.insert(name).second) {
        return name;
      }
    }
  }
  /// A fresh name, or empty (the default) about half the time when `named`.
  std::string maybe(bool named) { return named && random_() % 2 == 0 ? fresh() : std::string(); }

private:
  std::mt19937& random_;
  std::set<std::string> used_;
};

// Random code for a method of `variables` locals (parameters included), calling the methods
// whose pool entries are `methodEntries` and loading the constants at `constantEntries`; its
// branches go to line starts of its own code, its end included. Returns the code and its line
// starts, relative to the code's first byte.
std::pair<std::string, std::vector<std::uint32_t>>
randomCode(std::mt19937& random, unsigned variables,
           const std::vector<std::uint16_t>& methodEntries,
           const std::vector<std::uint16_t>& constantEntries) {
  const auto pick = [&](std::size_t count) {
    return static_cast<std::size_t>(
        std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
  };
  const auto variable = [&] {
    // Now and then past the declared ones, where the number is shown.
    return static_cast<unsigned>(pick(variables + 3));
  };
  std::string code;
  std::vector<std::uint32_t> starts;
  std::vector<std::size_t> branches; // offsets of branch opcodes, targets set afterwards
  const int length = std::uniform_int_distribution<int>(1, 30)(random);
  for (int i = 0; i < length; ++i) {
    starts.push_back(static_cast<std::uint32_t>(code.size()));
    const auto byte = [&](unsigned value) { code += static_cast<char>(value & 0xFF); };
    switch (random() % 12) {
    case 0:
      byte(0x10); // BIPUSH
      byte(random());
      break;
    case 1:
      byte(random() % 2 == 0 ? 0x15 : 0x36); // ILOAD, ISTORE
      byte(variable());
      break;
    case 2: { // WIDE ILOAD or ISTORE
      const unsigned index = random() % 2 == 0 ? variable() : 256 + random() % 1000;
      byte(0xC4);
      byte(random() % 2 == 0 ? 0x15 : 0x36);
      byte(index >> 8);
      byte(index);
      break;
    }
    case 3:
      byte(0x84); // IINC
      byte(variable());
      byte(random());
      break;
    case 4:
      if (!constantEntries.empty()) {
        const unsigned entry = constantEntries[pick(constantEntries.size())];
        byte(0x13); // LDC_W
        byte(entry >> 8);
        byte(entry);
        break;
      }
      [[fallthrough]];
    case 5: {
      const unsigned entry = methodEntries[pick(methodEntries.size())];
      byte(0xB6); // INVOKEVIRTUAL
      byte(entry >> 8);
      byte(entry);
      break;
    }
    case 6:
    case 7:
      branches.push_back(code.size());
      byte(std::vector<unsigned>{0xA7, 0x99, 0x9B, 0x9F}[pick(4)]); // GOTO, IFEQ, IFLT, IF_ICMPEQ
      byte(0);
      byte(0);
      break;
    default:
      byte(std::vector<unsigned>{0x59, 0x60, 0x7E, 0x80, 0xAC, 0x64, 0x00, 0x57, 0x5F}[pick(9)]);
      break;
    }
  }
  starts.push_back(static_cast<std::uint32_t>(code.size()));
  for (const std::size_t branch : branches) {
    const auto offset = static_cast<std::int16_t>(
        static_cast<std::int64_t>(starts[pick(starts.size())]) - static_cast<std::int64_t>(branch));
    code[branch + 1] = static_cast<char>(static_cast<std::uint16_t>(offset) >> 8);
    code[branch + 2] = static_cast<char>(offset & 0xFF);
  }
  return {code, starts};
}

// A random program: constants and methods mixed in the pool, methods that call each other, and,
// when `named`, names for about half of what can have one and labels at random line starts.
Program randomProgram(std::mt19937& random, bool named) {
  NameSource names(random);
  Program program;
  const int methodCount = std::uniform_int_distribution<int>(1, 5)(random);
  const int constantCount = std::uniform_int_distribution<int>(0, 4)(random);
  std::vector<bool> isMethod(static_cast<std::size_t>(methodCount + constantCount), false);
  std::fill_n(isMethod.begin(), methodCount, true);
  std::shuffle(isMethod.begin(), isMethod.end(), random);
  std::vector<std::uint16_t> methodEntries;
  std::vector<std::uint16_t> constantEntries;
  for (std::size_t index = 0; index < isMethod.size(); ++index) {
    (isMethod[index] ? methodEntries : constantEntries)
        .push_back(static_cast<std::uint16_t>(index));
  }
  program.pool.assign(isMethod.size(), 0);
  for (const std::uint16_t entry : constantEntries) {
    program.pool[entry] = static_cast<std::int32_t>(random());
    if (named) {
      program.constantNames.push_back(names.maybe(true));
    }
  }
  program.entry = static_cast<std::size_t>(random() % static_cast<unsigned>(methodCount));
  for (std::size_t index = 0; index < methodEntries.size(); ++index) {
    Method method;
    method.poolIndex = methodEntries[index];
    method.offset = static_cast<std::uint32_t>(program.methodArea.size());
    method.parameterCount = static_cast<std::uint16_t>(1 + random() % 4);
    method.localCount = static_cast<std::uint16_t>(random() % 4);
    const auto [code, starts] = randomCode(random, method.parameterCount + method.localCount,
                                           methodEntries, constantEntries);
    program.methodArea += parseHex("00") + static_cast<char>(method.parameterCount) +
                          parseHex("00") + static_cast<char>(method.localCount) + code;
    method.end = static_cast<std::uint32_t>(program.methodArea.size());
    if (named) {
      method.name = index == program.entry ? "" : names.maybe(true);
      for (int parameter = 1; parameter < method.parameterCount; ++parameter) {
        method.parameterNames.push_back(names.maybe(true));
      }
      for (int local = 0; local < method.localCount; ++local) {
        method.localNames.push_back(names.maybe(true));
      }
      for (const std::uint32_t start : starts) {
        for (int more = static_cast<int>(random() % 5) - 2; more > 0; --more) {
          method.labels.push_back({method.codeBegin() + start, names.fresh()});
        }
      }
    }
    program.pool[method.poolIndex] = static_cast<std::int32_t>(method.offset);
    program.methods.push_back(method);
  }
  program.hasNames = named;
  return program;
}

TEST(ProgramRoundTripCliTest, EveryFormOfAHandMadeProgramAssemblesBack) {
  expectEveryFormAssemblesBack(writeProgramFile(test::maxProgram(false)), "unnamed");
  // Two labels at one line, and one at the end of the code, where no branch goes.
  Program program = test::maxProgram(true);
  program.methods[1].labels = {{29, "smaller"}, {29, "other"}, {37, "done"}};
  expectEveryFormAssemblesBack(writeProgramFile(program), "named");
}

TEST(ProgramRoundTripCliTest, EveryFormOfRandomProgramsAssemblesBack) {
  std::mt19937 random(2026);
  for (int round = 0; round < 24; ++round) {
    const bool named = round % 3 != 0;
    const Program program = randomProgram(random, named);
    // The writer stores a name equal to its default as none; a program with nothing stored
    // has no names section.
    const std::string file = writeProgramFile(program);
    ASSERT_TRUE(std::holds_alternative<Program>(readProgramFile(file))) << "round " << round;
    expectEveryFormAssemblesBack(file, "round " + std::to_string(round));
  }
}

} // namespace
} // namespace ijvm
