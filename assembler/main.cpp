#include "analysis/control_flow.hpp"
#include "assembler/assembler.hpp"
#include "cli/diagnostic.hpp"
#include "cli/exhausted_memory.hpp"
#include "cli/message_text.hpp"
#include "cli/options.hpp"
#include "io/input_buffer.hpp"
#include "io/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultOutput = "j.out";
constexpr const char* kStandardStream = "-";

enum Option { kListing, kHelp, kVersion };

constexpr ijvm::OptionSpec kOptions[] = {
    {'L', "listing", kListing, true},
    {'h', "help", kHelp},
    {0, "version", kVersion},
};

constexpr const char* kHelpText =
    "Usage: ijasm [OPTION]... SOURCE [OUTPUT]\n"
    "Assemble IJVM source, or a listing written by ijdis, from SOURCE into bytecode in OUTPUT.\n"
    "With no OUTPUT, write j.out; with SOURCE -, read standard input; with OUTPUT -,\n"
    "write standard output (never a terminal).\n"
    "\n"
    "  -L, --listing=FILE  write the assembler listing to FILE (- for standard\n"
    "                      output, when OUTPUT is not -): each source line with\n"
    "                      the offset and the bytes it produced\n"
    "  -h, --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  OUTPUT was written\n"
    " 1  SOURCE had errors or could not be read, or OUTPUT could not be written\n"
    " 2  the command line was wrong\n";

// One line on standard error, written whole at once.
void printMessage(const std::string& line) {
  ijvm::writeDiagnostic(line + "\n");
}

void reportSystemError(const std::string& subject, int error) {
  printMessage("ijasm: " + ijvm::messageText(subject) + ": " + std::strerror(error));
}

class StandardErrorDiagnostics : public ijvm::Diagnostics {
public:
  void report(Kind, std::string_view line) override { printMessage(std::string(line)); }
};

// Help or version text on standard output; a failure to write it is a failure like any other.
int writeInformation(const std::string& text) {
  if (const int error = ijvm::writeAll(STDOUT_FILENO, text); error != 0) {
    reportSystemError("standard output", error);
    return kExitFailure;
  }
  return kExitSuccess;
}

// Writes `contents` as the whole of `path`, standard output for `-`; false, with the failure
// reported, when it could not be written. Text, unlike bytecode, may go to a terminal.
bool writeOutput(const std::string& path, const std::string& contents, bool text = false) {
  if (text && path == kStandardStream && ::isatty(STDOUT_FILENO) == 1) {
    if (const int error = ijvm::writeAll(STDOUT_FILENO, contents); error != 0) {
      reportSystemError("standard output", error);
      return false;
    }
    return true;
  }
  // `-` is written as /dev/stdout is: a file it leads to ends where the contents do.
  const ijvm::OutputOutcome outcome = path == kStandardStream
                                          ? ijvm::writeThrough(STDOUT_FILENO, contents)
                                          : ijvm::replaceFile(path, contents);
  if (!outcome.ok()) {
    printMessage("ijasm: " + ijvm::describeOutputFailure(
                                 outcome, path == kStandardStream ? "standard output" : path));
    return false;
  }
  return true;
}

// Warns of what the control-flow check finds in the program, each finding against the source
// line that produced its byte. The assembler has warned already of every WIDE that does not
// widen the instruction after it, naming the line that it widens, so the check's own words on
// those are not asked for.
void warnOfControlFlow(const ijvm::AssemblyResult& result, const std::string& sourcePath) {
  ijvm::InputBuffer program{std::string_view(result.bytes)};
  const std::string subject = ijvm::messageText(sourcePath) + ":";
  constexpr ijvm::FindingKinds kWanted = ijvm::FindingKinds::all()
                                             .without(ijvm::FindingKind::WideWidensLater)
                                             .without(ijvm::FindingKind::WideWidensNothing);
  // A random program can give a warning every few lines: each is put together in one buffer
  // that keeps its room.
  std::string message;
  ijvm::checkControlFlow(
      program,
      [&](const ijvm::Finding& finding) {
        char line[24];
        const std::to_chars_result written = std::to_chars(
            std::begin(line), std::end(line), result.programLines.lineOf(finding.offset));
        message.assign(subject)
            .append(line, static_cast<std::size_t>(written.ptr - line))
            .append(": warning: ")
            .append(finding.text)
            .push_back('\n');
        ijvm::writeDiagnostic(message);
      },
      kWanted);
}

} // namespace

int main(int argc, char** argv) {
  const ijvm::ParsedOptions parsed =
      ijvm::parseOptions(argc, argv, kOptions, std::getenv("POSIXLY_CORRECT") != nullptr);
  // As GNU programs do, --help and --version act as soon as they are read.
  std::string listingPath;
  for (std::size_t index = 0; index < parsed.given.size(); ++index) {
    switch (parsed.given[index]) {
    case kListing:
      listingPath = parsed.arguments[index];
      break;
    case kHelp:
      return writeInformation(kHelpText);
    case kVersion:
      return writeInformation("ijasm (ijvm-tools) " IJVM_VERSION "\n");
    }
  }
  if (parsed.error != ijvm::OptionError::None) {
    ijvm::writeDiagnostic(ijvm::optionErrorText("ijasm", parsed));
    return kExitUsage;
  }
  const std::vector<std::string>& operands = parsed.operands;
  if (operands.empty() || operands.size() > 2) {
    printMessage(operands.empty()
                     ? "ijasm: missing SOURCE operand"
                     : "ijasm: extra operand '" + ijvm::messageText(operands[2]) + "'");
    printMessage("Try 'ijasm --help' for more information.");
    return kExitUsage;
  }
  const std::string sourcePath = operands[0];
  const std::string outputPath = operands.size() == 2 ? operands[1] : kDefaultOutput;
  const bool toStandardOutput = outputPath == kStandardStream;
  if (toStandardOutput && listingPath == kStandardStream) {
    printMessage("ijasm: the program and the listing cannot both go to standard output");
    printMessage("Try 'ijasm --help' for more information.");
    return kExitUsage;
  }
  if (listingPath.empty() &&
      std::find(parsed.given.begin(), parsed.given.end(), kListing) != parsed.given.end()) {
    printMessage("ijasm: the listing needs a file name ('-' for standard output)");
    printMessage("Try 'ijasm --help' for more information.");
    return kExitUsage;
  }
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
    // A closed standard descriptor stays closed, so that /dev/stdin and the like keep meaning it.
    // (WASI has no descriptors that a shell could have closed.)
#ifdef F_DUPFD_CLOEXEC
    if (sourceFd <= STDERR_FILENO) {
      const int moved = ::fcntl(sourceFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      const int error = errno;
      ::close(sourceFd);
      if (moved < 0) {
        reportSystemError(sourcePath, error);
        return kExitFailure;
      }
      sourceFd = moved;
    }
#endif
  }
  // Assembling a file over itself would lose the source, as `cat` refuses to.
  if (ijvm::writesFileOf(sourceFd, outputPath) ||
      (!listingPath.empty() && ijvm::writesFileOf(sourceFd, listingPath))) {
    printMessage("ijasm: " + ijvm::messageText(sourcePath) + ": input file is output file");
    return kExitFailure;
  }
  ijvm::InputBuffer source(sourceFd);
  StandardErrorDiagnostics diagnostics;
  bool memoryRanOut = false;
  const ijvm::AssemblyResult result = ijvm::unlessMemoryRunsOut(
      [&] { return ijvm::assemble(source, sourcePath, diagnostics, !listingPath.empty()); },
      [&] {
        memoryRanOut = true;
        return ijvm::AssemblyResult{};
      });
  if (sourceFd != STDIN_FILENO) {
    ::close(sourceFd);
  }
  if (memoryRanOut || source.readError() != 0) {
    reportSystemError(sourcePath, memoryRanOut ? ENOMEM : source.readError());
    return kExitFailure;
  }
  if (result.gaveUp) {
    printMessage("ijasm: too many errors, stopping");
  }
  if (result.errorCount > 0) {
    return kExitFailure;
  }
  warnOfControlFlow(result, sourcePath);
  if (!writeOutput(outputPath, result.bytes)) {
    return kExitFailure;
  }
  if (!listingPath.empty() && !writeOutput(listingPath, ijvm::assemblerListing(result), true)) {
    return kExitFailure;
  }
  return kExitSuccess;
}
