// Arbitrary bytes through the program file reader. Beyond not crashing: a fault is reported at a
// place inside the file (at its start when the magic number is missing) in text that is safe to
// show; a program read has the shape the file describes, and, since the reader accepts only
// canonical files, writing it gives the input back. Writing it without its names gives the file
// cut after the entry, which reads back as that program; writing it with every default name
// spelled out, and a made-up label added to each method, gives the input again.
#include "fuzz/fuzz_check.hpp"
#include "program/program_file.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

using ijvm::Method;
using ijvm::Program;

void checkShape(const Program& program) {
  FUZZ_CHECK(!program.methods.empty() && program.entry < program.methods.size());
  FUZZ_CHECK(program.methods.front().offset == 0);
  FUZZ_CHECK(program.methods.back().end == program.methodArea.size());
  std::size_t constants = program.pool.size();
  for (std::size_t index = 0; index < program.methods.size(); ++index) {
    const Method& method = program.methods[index];
    FUZZ_CHECK(method.poolIndex < program.pool.size());
    FUZZ_CHECK(static_cast<std::uint32_t>(program.pool[method.poolIndex]) == method.offset);
    FUZZ_CHECK(method.end >= method.codeBegin() && method.parameterCount >= 1);
    if (index + 1 < program.methods.size()) {
      FUZZ_CHECK(method.end == program.methods[index + 1].offset);
      FUZZ_CHECK(method.poolIndex < program.methods[index + 1].poolIndex);
    }
    const auto header = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(program.methodArea[at]) << 8 |
                                   static_cast<unsigned char>(program.methodArea[at + 1]));
    };
    FUZZ_CHECK(header(method.offset) == method.parameterCount);
    FUZZ_CHECK(header(method.offset + 2) == method.localCount);
    const bool named = program.hasNames;
    FUZZ_CHECK(method.parameterNames.size() == (named ? method.parameterCount - 1U : 0U));
    FUZZ_CHECK(method.localNames.size() == (named ? method.localCount : 0U));
    FUZZ_CHECK(std::is_sorted(
        method.labels.begin(), method.labels.end(),
        [](const ijvm::NamedLabel& a, const ijvm::NamedLabel& b) { return a.offset < b.offset; }));
    for (const ijvm::NamedLabel& label : method.labels) {
      FUZZ_CHECK(label.offset >= method.codeBegin() && label.offset <= method.end);
    }
    --constants;
  }
  FUZZ_CHECK(program.constantNames.size() == (program.hasNames ? constants : 0U));
}

// The program with no name stored: the file without its names section.
Program withoutNames(Program program) {
  program.hasNames = false;
  program.constantNames.clear();
  for (Method& method : program.methods) {
    method.name.clear();
    method.parameterNames.clear();
    method.localNames.clear();
    method.labels.clear();
  }
  return program;
}

// The number of parameters and locals that `program`'s methods name, the object references
// left out.
std::size_t variableCount(const Program& program) {
  std::size_t count = 0;
  for (const Method& method : program.methods) {
    count += method.parameterCount - 1U + method.localCount;
  }
  return count;
}

// The program with every name it resolves to stored, and a made-up label first in each method.
Program withDefaultsSpelledOut(const Program& original) {
  Program program = original;
  program.hasNames = true;
  program.constantNames.clear();
  for (std::size_t poolIndex = 0; poolIndex < program.pool.size(); ++poolIndex) {
    if (!ijvm::methodOfPoolEntry(program, poolIndex)) {
      program.constantNames.push_back(ijvm::constantName(original, poolIndex));
    }
  }
  for (std::size_t index = 0; index < program.methods.size(); ++index) {
    Method& method = program.methods[index];
    const Method& before = original.methods[index];
    method.name = ijvm::methodName(original, index);
    method.parameterNames.clear();
    method.localNames.clear();
    const std::size_t variables = std::size_t{method.parameterCount} + method.localCount;
    for (std::size_t variable = 1; variable < variables; ++variable) {
      (variable < method.parameterCount ? method.parameterNames : method.localNames)
          .push_back(ijvm::variableName(before, variable));
    }
    method.labels.insert(
        method.labels.begin(),
        ijvm::NamedLabel{method.codeBegin(), ijvm::defaultLabelName(method.codeBegin())});
  }
  return program;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto read = ijvm::readProgramFile(file);
  if (const auto* error = std::get_if<ijvm::ProgramFileError>(&read)) {
    FUZZ_CHECK(error->offset <= size && !error->what.empty());
    FUZZ_CHECK(ijvm::hasProgramMagic(file) || error->offset == 0);
    FUZZ_CHECK(std::none_of(error->what.begin(), error->what.end(), [](char byte) {
      return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F;
    }));
    return 0;
  }
  const Program& program = std::get<Program>(read);
  checkShape(program);
  FUZZ_CHECK(ijvm::writeProgramFile(program) == file);

  const Program nameless = withoutNames(program);
  const std::string namelessFile = ijvm::writeProgramFile(nameless);
  FUZZ_CHECK(file.starts_with(namelessFile));
  FUZZ_CHECK(program.hasNames == (namelessFile.size() < size));
  const auto namelessRead = ijvm::readProgramFile(namelessFile);
  FUZZ_CHECK(std::holds_alternative<Program>(namelessRead) &&
             std::get<Program>(namelessRead) == nameless);

  // Without names, a header may count far more variables than the file has bytes: spelling out
  // their names is left to files that hold them.
  if (variableCount(program) <= 16 * size) {
    FUZZ_CHECK(ijvm::writeProgramFile(withDefaultsSpelledOut(program)) == file);
  }
  return 0;
}
