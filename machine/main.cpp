/*
 * Runs the command-line tool. It parses options and the FILE operand with its decimal arguments,
 * reads the whole file, and runs it as a program file when it carries the program magic, otherwise
 * as a raw method body. The argument count is checked against the entry method, or against the
 * raw-body local limit, before anything runs. When tracing, a TraceWriter gathers step lines
 * during the run and flushes them to standard error or to a spill file, which OutputFiles commits
 * as the trace file afterwards. A fault is reported only after the trace is written, and a
 * returned value goes to standard output.
 */
#include "cli/diagnostic.hpp"
#include "cli/message_text.hpp"
#include "cli/options.hpp"
#include "io/output_file.hpp"
#include "io/spill_file.hpp"
#include "listing/fields.hpp"
#include "machine/machine.hpp"
#include "program/program_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The path that stands for standard input as FILE and for standard output as --trace-file.
constexpr const char* kStandardStream = "-";

enum Option { kMaxSteps, kMaxStack, kTrace, kTraceFile, kHelp, kVersion };

constexpr ijvm::OptionSpec kOptions[] = {
    {0, "max-steps", kMaxSteps, true},
    {0, "max-stack", kMaxStack, true},
    {0, "trace", kTrace, true, "text"},
    {0, "trace-file", kTraceFile, true},
    {'h', "help", kHelp},
    {0, "version", kVersion},
};

constexpr const char* kHelpText =
    "Usage: ijrun [OPTION]... FILE [ARG]...\n"
    "Run FILE, a raw IJVM method body or a program file, and print the value that its\n"
    "entry method returns. Each ARG is a decimal integer: a raw body gets them as\n"
    "locals 0, 1, ..., a program's main as its parameters. Options come before FILE;\n"
    "every word after FILE is an ARG. With FILE -, read standard input.\n"
    "\n"
    "      --max-steps=N    stop with a fault after N steps (default 1000000000)\n"
    "      --max-stack=N    stop with a fault when the stack, every frame's locals\n"
    "                       and operands, needs more than N words (default 1048576)\n"
    "      --trace[=FORMAT] write each step executed, with the stack after it, on\n"
    "                       standard error: FORMAT text (the default) or json\n"
    "      --trace-file=FILE  write the trace to FILE instead\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  the entry method returned; its value is on standard output\n"
    " 1  FILE could not be read or is a malformed program file, the run faulted\n"
    "    (reported on standard error), or an output could not be written\n"
    " 2  the command line was wrong\n";

void printMessage(const std::string& line) {
  ijvm::writeDiagnostic(line + "\n");
}

// Every command-line error ends with status 2 and a pointer to --help.
int usageError(const std::string& what) {
  ijvm::writeDiagnostic("ijrun: " + what + "\nTry 'ijrun --help' for more information.\n");
  return kExitUsage;
}

// Writes help, version or the result to standard output; a failed write turns the exit status into
// 1.
int writeInformation(const std::string& text) {
  if (const int error = ijvm::writeAll(STDOUT_FILENO, text); error != 0) {
    printMessage(std::string("ijrun: standard output: ") + std::strerror(error));
    return kExitFailure;
  }
  return kExitSuccess;
}

// A decimal number: digits, after a minus sign where `Number` is signed. Nothing else, not even
// a plus sign or white space.
template <typename Number> std::optional<Number> parseDecimal(const std::string& text) {
  // from_chars takes a leading minus only for signed types and reports overflow as an error. So
  // '4294967296' fails as a 32-bit argument, and '-1' fails for the unsigned limits. '12x' fails
  // because parsing stops before the end.
  Number value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// The whole file, or the errno that reading it failed with.
std::variant<std::string, int> readWholeFile(const std::string& path) {
  const bool standardInput = path == kStandardStream;
  // Standard input is read as given and never closed; a named file is opened read-only.
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  std::string bytes;
  char buffer[65536];
  int error = 0;
  for (;;) {
    // Reads until end of file and retries reads interrupted by a signal; any other error keeps its
    // errno and stops the loop.
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (!standardInput) {
    ::close(fd);
  }
  if (error != 0) {
    return error;
  }
  return bytes;
}

// Collects trace lines and hands them on in large pieces: to standard error, or to the spill
// file that becomes the trace file.
class TraceWriter : public ijvm::TraceSink {
public:
  // program is null for a raw body. It is only used to name methods, and a step carries a method
  // only when a program runs.
  TraceWriter(const ijvm::Program* program, bool json, ijvm::SpillFile* spill)
      : program_(program), json_(json), spill_(spill) {}

  // Builds one line per step, either a JSON object or a text line with step number, method,
  // address, instruction and operand stack, then batches it.
  void step(const ijvm::TraceStep& step) override {
    const std::string instruction = ijvm::instructionText(step.bytes, step.wideIndex);
    std::ostringstream line;
    if (json_) {
      line << "{\"step\":" << step.step;
      if (step.method) {
        line << ",\"method\":\"" << ijvm::methodName(*program_, *step.method) << '"';
      }
      line << ",\"offset\":" << step.offset << ",\"instruction\":\""
           << instruction.substr(0, instruction.find_last_not_of(' ') + 1) << "\",\"stack\":[";
      const char* separator = "";
      for (const std::int32_t word : step.stack) {
        line << separator << word;
        separator = ",";
      }
      // locals holds at most the one local that this step wrote, keyed by its index.
      line << "],\"locals\":{";
      if (step.changedLocal) {
        line << '"' << step.changedLocal->first << "\":" << step.changedLocal->second;
      }
      line << "}}\n";
    } else {
      line << step.step << ": ";
      if (step.method) {
        line << ijvm::methodName(*program_, *step.method) << ' ';
      }
      ijvm::printAddressField(line, step.offset) << instruction << " |";
      for (const std::int32_t word : step.stack) {
        line << ' ' << word;
      }
      line << '\n';
    }
    pending_ += line.str();
    // Lines accumulate up to 64 KiB, so writes happen in large pieces.
    if (pending_.size() >= kPieceSize) {
      flush();
    }
  }

  // Hands on what is pending; 0, or the errno of the failure, which is kept from then on.
  int flush() {
    // Once a write fails, later pieces are dropped rather than retried. pending is cleared either
    // way, so it does not grow.
    if (error_ == 0 && !pending_.empty()) {
      error_ =
          spill_ != nullptr ? spill_->write(pending_) : ijvm::writeAll(STDERR_FILENO, pending_);
    }
    pending_.clear();
    return error_;
  }

private:
  static constexpr std::size_t kPieceSize = 1 << 16;
  const ijvm::Program* program_;
  bool json_;
  ijvm::SpillFile* spill_;
  std::string pending_;
  int error_ = 0;
};

struct Settings {
  ijvm::MachineLimits limits;
  std::optional<bool> traceJson; ///< set when tracing: whether as JSON Lines
  std::optional<std::string> traceFile;
};

// How a message names the trace file.
std::string traceFileName(const std::string& path) {
  return path == kStandardStream ? "standard output" : ijvm::messageText(path);
}

} // namespace

int main(int argc, char** argv) {
  const ijvm::ParsedOptions parsed = ijvm::parseOptions(argc, argv, kOptions, true);
  Settings settings;
  // Options apply in the order given, so a later --max-steps overrides an earlier one. --help and
  // --version act at once, before any option error is reported.
  for (std::size_t index = 0; index < parsed.given.size(); ++index) {
    const std::string& argument = parsed.arguments[index];
    switch (parsed.given[index]) {
    case kMaxSteps:
    case kMaxStack: {
      const bool steps = parsed.given[index] == kMaxSteps;
      const auto value = parseDecimal<std::uint64_t>(argument);
      // --max-steps accepts 0, which faults at the first step; --max-stack must be positive.
      if (!value || (!steps && *value == 0)) {
        return usageError(std::string(steps ? "--max-steps" : "--max-stack") + " takes a " +
                          (steps ? "" : "positive ") + "decimal number, not '" +
                          ijvm::messageText(argument) + "'");
      }
      (steps ? settings.limits.maxSteps : settings.limits.maxStackWords) = *value;
      break;
    }
    case kTrace:
      if (argument != "text" && argument != "json") {
        return usageError("--trace takes text or json, not '" + ijvm::messageText(argument) + "'");
      }
      settings.traceJson = argument == "json";
      break;
    case kTraceFile:
      settings.traceFile = argument;
      break;
    case kHelp:
      return writeInformation(kHelpText);
    case kVersion:
      return writeInformation("ijrun (ijvm-tools) " IJVM_VERSION "\n");
    }
  }
  if (parsed.error != ijvm::OptionError::None) {
    ijvm::writeDiagnostic(ijvm::optionErrorText("ijrun", parsed));
    return kExitUsage;
  }
  if (parsed.operands.empty()) {
    return usageError("missing FILE");
  }
  // --trace-file without --trace still traces, in text.
  if (settings.traceFile && !settings.traceJson) {
    settings.traceJson = false;
  }
  const std::string& path = parsed.operands[0];
  std::vector<std::int32_t> arguments;
  for (std::size_t index = 1; index < parsed.operands.size(); ++index) {
    // Each word after FILE must be a 32-bit decimal; a plus sign or white space is rejected.
    const auto value = parseDecimal<std::int32_t>(parsed.operands[index]);
    if (!value) {
      return usageError("'" + ijvm::messageText(parsed.operands[index]) +
                        "' is not a decimal integer of 32 bits");
    }
    arguments.push_back(*value);
  }

  const auto read = readWholeFile(path);
  if (const int* error = std::get_if<int>(&read)) {
    printMessage("ijrun: " + ijvm::messageText(path) + ": " + std::strerror(*error));
    return kExitFailure;
  }
  const std::string& bytes = std::get<std::string>(read);
  std::optional<ijvm::Program> program;
  // Only a file with the program magic is parsed; any other file runs as raw bytes.
  if (ijvm::hasProgramMagic(bytes)) {
    auto outcome = ijvm::readProgramFile(bytes);
    if (const auto* error = std::get_if<ijvm::ProgramFileError>(&outcome)) {
      printMessage("ijrun: " + ijvm::messageText(path) + ": malformed program file: offset " +
                   std::to_string(error->offset) + ": " + error->what);
      return kExitFailure;
    }
    program = std::move(std::get<ijvm::Program>(outcome));
    const std::size_t wanted = ijvm::entryArgumentCount(*program);
    // A mismatch is a usage error with status 2, even though it is found only after reading the
    // file.
    if (arguments.size() != wanted) {
      return usageError(ijvm::messageText(path) + ": main takes " + std::to_string(wanted) +
                        (wanted == 1 ? " argument" : " arguments") + ", but " +
                        std::to_string(arguments.size()) +
                        (arguments.size() == 1 ? " was" : " were") + " given");
    }
  } else if (arguments.size() > ijvm::kRawBodyLocals) {
    return usageError(ijvm::messageText(path) + ": a raw body takes at most " +
                      std::to_string(ijvm::kRawBodyLocals) + " arguments");
  }

  // The trace file is opened before the run, so that a bad path fails before any work.
  ijvm::OutputFiles traceOutput;
  // The trace goes to this spill file first and reaches the named path only through commit, after
  // the run.
  ijvm::SpillFile traceSpill;
  if (settings.traceFile) {
    if (const ijvm::OutputOutcome added = traceOutput.add(*settings.traceFile, true); !added.ok()) {
      printMessage("ijrun: " +
                   ijvm::describeOutputFailure(added, traceFileName(*settings.traceFile)));
      return kExitFailure;
    }
    if (const int error = traceSpill.open(); error != 0) {
      printMessage("ijrun: " + ijvm::messageText(ijvm::SpillFile::folder()) + ": " +
                   std::strerror(error));
      return kExitFailure;
    }
  }
  // A TraceWriter exists only when tracing was asked for; otherwise the run gets a null sink and
  // takes the untraced path.
  std::optional<TraceWriter> trace;
  if (settings.traceJson) {
    trace.emplace(program ? &*program : nullptr, *settings.traceJson,
                  settings.traceFile ? &traceSpill : nullptr);
  }
  ijvm::TraceSink* const sink = trace ? &*trace : nullptr;
  // A program run passes its parsed program; a raw body runs over the file's full bytes.
  const ijvm::RunOutcome outcome =
      program ? ijvm::runProgram(*program, arguments, settings.limits, sink)
              : ijvm::runRawBody(bytes, arguments, settings.limits, sink);

  int status = kExitSuccess;
  // Pending trace lines are flushed first. A write error, now or earlier during the run, ends with
  // status 1, and the run's outcome is then not reported.
  if (trace) {
    if (const int error = trace->flush(); error != 0) {
      printMessage("ijrun: " +
                   (settings.traceFile ? ijvm::messageText(ijvm::SpillFile::folder())
                                       : std::string("standard error")) +
                   ": " + std::strerror(error));
      return kExitFailure;
    }
  }
  // The trace file is committed even after a fault, so a faulted run still leaves its trace. A
  // commit failure is kept as status 1 while the outcome is handled.
  if (settings.traceFile) {
    std::size_t failed = 0;
    if (const ijvm::OutputOutcome written = traceOutput.commit({{{}, &traceSpill}}, failed);
        !written.ok()) {
      printMessage("ijrun: " +
                   ijvm::describeOutputFailure(written, traceFileName(*settings.traceFile)));
      status = kExitFailure;
    }
  }
  if (const auto* fault = std::get_if<ijvm::MachineFault>(&outcome)) {
    // A fault carries a method index only in a program run, so program is set whenever methodName
    // is called here.
    const std::string where =
        fault->method ? "method " + ijvm::methodName(*program, *fault->method) + ", " : "";
    printMessage("ijrun: " + ijvm::messageText(path) + ": " + where + "offset " +
                 std::to_string(fault->offset) + ": " + fault->what);
    return kExitFailure;
  }
  // After a failed trace commit the returned value is not printed.
  if (status != kExitSuccess) {
    return status;
  }
  return writeInformation(std::to_string(std::get<std::int32_t>(outcome)) + "\n");
}
