#include "assembler/assembler.hpp"
#include "assembler/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultOutput = "j.out";
constexpr const char* kStandardInputName = "-";

void reportSystemError(const std::string& subject, int error) {
  std::cerr << "ijasm: " << subject << ": " << std::strerror(error) << '\n';
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "ijasm: usage: ijasm SOURCE [OUTPUT]\n";
    return kExitUsage;
  }
  const std::string sourcePath = argv[1];
  const std::string outputPath = argc == 3 ? argv[2] : kDefaultOutput;

  ijvm::Assembly assembly;
  if (sourcePath == kStandardInputName) {
    assembly = ijvm::assemble(std::cin, sourcePath);
  } else {
    errno = 0;
    std::ifstream source(sourcePath, std::ios_base::in | std::ios_base::binary);
    if (!source.is_open()) {
      reportSystemError(sourcePath, errno != 0 ? errno : ENOENT);
      return kExitFailure;
    }
    assembly = ijvm::assemble(source, sourcePath);
  }
  if (assembly.readError != 0) {
    reportSystemError(sourcePath, assembly.readError);
    return kExitFailure;
  }
  for (const std::string& error : assembly.errors) {
    std::cerr << error << '\n';
  }
  if (!assembly.errors.empty()) {
    return kExitFailure;
  }
  if (const ijvm::OutputOutcome outcome = ijvm::replaceFile(outputPath, assembly.bytes);
      !outcome.ok()) {
    std::cerr << "ijasm: " << ijvm::describeOutputFailure(outcome, outputPath) << '\n';
    return kExitFailure;
  }
  return kExitSuccess;
}
