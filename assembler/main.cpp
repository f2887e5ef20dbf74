#include "analysis/control_flow.hpp"
#include "analysis/program_check.hpp"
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
#include <optional>
#include <string>
#include <vector>

namespace {

using ijvm::SpillFile;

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

// How a message names OUTPUT or the listing.
std::string outputName(const std::string& path) {
  return path == kStandardStream ? "standard output" : path;
}

// Writes the program to `outputPath` and the listing, if any, to `listingPath`, each whole and
// neither unless both can be: both are checked and opened before either is written. False, with
// the failure reported, when they were not written.
bool writeOutputs(const std::string& outputPath, const std::string& program,
                  const std::string& listingPath, SpillFile* listing) {
  ijvm::OutputFiles files;
  if (const ijvm::OutputOutcome added = files.add(outputPath, false); !added.ok()) {
    printMessage("ijasm: " + ijvm::describeOutputFailure(added, outputName(outputPath)));
    return false;
  }
  std::vector<ijvm::OutputContents> contents{{program, nullptr}};
  if (listing != nullptr) {
    const ijvm::OutputOutcome added = files.add(listingPath, true);
    if (added.step == ijvm::OutputStep::SameFile) {
      // Either would overwrite the other: the program would be lost, as `cat` refuses to.
      printMessage("ijasm: " + ijvm::messageText(listingPath) + ": listing file is output file");
      return false;
    }
    if (!added.ok()) {
      printMessage("ijasm: " + ijvm::describeOutputFailure(added, outputName(listingPath)));
      return false;
    }
    contents.push_back({{}, listing});
  }
  std::size_t failed = 0;
  if (const ijvm::OutputOutcome written = files.commit(contents, failed); !written.ok()) {
    printMessage("ijasm: " + ijvm::describeOutputFailure(
                                 written, outputName(failed == 0 ? outputPath : listingPath)));
    return false;
  }
  return true;
}

// Warns of what the control-flow check finds in the program, or in each method of a program
// file, each finding against the source line that produced its byte. The assembler has warned
// already of every WIDE that does not widen the instruction after it, naming the line that it
// widens, so the check's own words on those are not asked for. False when the check could not be
// made: memory ran out. Kept out of line, so that a profile can tell what the check costs the
// assembler by this one function (bench/compare does).
[[gnu::noinline]] bool warnOfControlFlow(const ijvm::AssemblyResult& result,
                                         const std::string& sourcePath) {
  const std::string subject = ijvm::messageText(sourcePath) + ":";
  constexpr ijvm::FindingKinds kWanted = ijvm::FindingKinds::all()
                                             .without(ijvm::FindingKind::WideWidensLater)
                                             .without(ijvm::FindingKind::WideWidensNothing);
  // A random program can give a warning every few lines: each is put together in one buffer
  // that keeps its room, its parts copied in with no call to grow it on the way.
  std::string message;
  const auto warn = [&](const ijvm::Finding& finding) {
    constexpr std::string_view kWarning = ": warning: ";
    constexpr std::size_t kLineNumberRoom = 20;
    const std::size_t room =
        subject.size() + kLineNumberRoom + kWarning.size() + finding.text.size() + 1;
    if (message.size() < room) {
      message.resize(room);
    }
    char* at = std::copy(subject.begin(), subject.end(), message.data());
    at = std::to_chars(at, at + kLineNumberRoom, result.programLines.lineOf(finding.offset)).ptr;
    at = std::copy(kWarning.begin(), kWarning.end(), at);
    at = std::copy(finding.text.begin(), finding.text.end(), at);
    *at++ = '\n';
    ijvm::writeDiagnostic({message.data(), static_cast<std::size_t>(at - message.data())});
  };
  if (result.program) {
    ijvm::checkProgram(
        *result.program, [&](std::size_t, const ijvm::Finding& finding) { warn(finding); },
        kWanted);
    return true;
  }
  const ijvm::DisassemblyOutcome checked =
      ijvm::checkControlFlow(std::string_view(result.bytes), warn, kWanted);
  return checked.status != ijvm::DisassemblyStatus::InputUnreadable;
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
  // The listing's lines are set aside as they are assembled, and the listing is written out
  // from them afterwards, so that neither is held in memory.
  std::optional<SpillFile> lines;
  std::optional<SpillFile> listing;
  if (!listingPath.empty()) {
    lines.emplace();
    listing.emplace();
    int error = lines->open();
    if (error == 0) {
      error = listing->open();
    }
    if (error != 0) {
      printMessage("ijasm: cannot create a temporary file in " +
                   ijvm::messageText(SpillFile::folder()) +
                   " for the listing: " + std::strerror(error));
      return kExitFailure;
    }
  }
  bool memoryRanOut = false;
  const ijvm::AssemblyResult result = ijvm::unlessMemoryRunsOut(
      [&] { return ijvm::assemble(source, sourcePath, diagnostics, lines ? &*lines : nullptr); },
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
  const int outcome = ijvm::unlessMemoryRunsOut(
      [&] {
        if (!warnOfControlFlow(result, sourcePath)) {
          reportSystemError(sourcePath, ENOMEM);
          return kExitFailure;
        }
        if (lines.has_value()) {
          const int error = result.listingError != 0
                                ? result.listingError
                                : ijvm::writeAssemblerListing(result, *lines, *listing);
          if (error != 0) {
            printMessage("ijasm: cannot write a temporary file in " +
                         ijvm::messageText(SpillFile::folder()) +
                         " for the listing: " + std::strerror(error));
            return kExitFailure;
          }
        }
        return writeOutputs(outputPath, result.bytes, listingPath, listing ? &*listing : nullptr)
                   ? kExitSuccess
                   : kExitFailure;
      },
      [&] {
        reportSystemError(sourcePath, ENOMEM);
        return kExitFailure;
      });
  return outcome;
}
