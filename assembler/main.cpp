#include "assembler/assembler.hpp"
#include "assembler/output_file.hpp"
#include "assembler/source_buffer.hpp"
#include "cli/message_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultOutput = "j.out";
constexpr const char* kStandardStream = "-";

// One line on standard error, written whole at once.
void printMessage(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void reportSystemError(const std::string& subject, int error) {
  printMessage("ijasm: " + ijvm::messageText(subject) + ": " + std::strerror(error));
}

class StandardErrorDiagnostics : public ijvm::Diagnostics {
public:
  void report(Kind, std::string_view line) override { printMessage(std::string(line)); }
};

int writeToStandardOutput(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    written += static_cast<std::size_t>(count);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    printMessage("ijasm: usage: ijasm SOURCE [OUTPUT]");
    return kExitUsage;
  }
  const std::string sourcePath = argv[1];
  const std::string outputPath = argc == 3 ? argv[2] : kDefaultOutput;
  const bool toStandardOutput = outputPath == kStandardStream;
  if (toStandardOutput && ::isatty(STDOUT_FILENO) == 1) {
    printMessage("ijasm: standard output is a terminal: not writing bytecode there "
                 "(redirect it, or name an output file)");
    return kExitFailure;
  }

  int sourceFd = STDIN_FILENO;
  if (sourcePath != kStandardStream) {
    sourceFd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (sourceFd < 0) {
      reportSystemError(sourcePath, errno);
      return kExitFailure;
    }
  }
  ijvm::SourceBuffer source(sourceFd);
  StandardErrorDiagnostics diagnostics;
  const ijvm::AssemblyResult result = ijvm::assemble(source, sourcePath, diagnostics);
  if (sourceFd != STDIN_FILENO) {
    ::close(sourceFd);
  }
  if (source.error() != 0) {
    reportSystemError(sourcePath, source.error());
    return kExitFailure;
  }
  if (result.gaveUp) {
    printMessage("ijasm: too many errors, stopping");
  }
  if (result.errorCount > 0) {
    return kExitFailure;
  }
  if (toStandardOutput) {
    if (const int error = writeToStandardOutput(result.bytes); error != 0) {
      reportSystemError("standard output", error);
      return kExitFailure;
    }
    return kExitSuccess;
  }
  if (const ijvm::OutputOutcome outcome = ijvm::replaceFile(outputPath, result.bytes);
      !outcome.ok()) {
    printMessage("ijasm: " + ijvm::describeOutputFailure(outcome, outputPath));
    return kExitFailure;
  }
  return kExitSuccess;
}
