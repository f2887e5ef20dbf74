#include "analysis/control_flow.hpp"
#include "analysis/program_check.hpp"
#include "cli/diagnostic.hpp"
#include "cli/message_text.hpp"
#include "cli/options.hpp"
#include "decode/reread_input.hpp"
#include "driver/disassembler.hpp"
#include "driver/instruction_reference.hpp"
#include "driver/program_listing.hpp"
#include "io/descriptor_buffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultInput = "j.out";
constexpr const char* kStandardInputName = "-";

enum Option {
  kAddresses,
  kLabels,
  kBytes,
  kFormat,
  kCheck,
  kInstructions,
  kHelp,
  kVersion,
  kJumps,
  kCfg,
  kRaw,
};

constexpr ijvm::OptionSpec kOptions[] = {
    {'a', "addresses", kAddresses},
    {'l', "labels", kLabels},
    {'b', "bytes", kBytes},
    {0, "format", kFormat, true},
    {0, "instructions", kInstructions},
    {'h', "help", kHelp},
    {0, "version", kVersion},
    {0, "check", kCheck},
    // Alone, --visualize-jumps draws in Unicode, in colour where standard output shows it.
    {0, "visualize-jumps", kJumps, true, "auto"},
    {0, "cfg", kCfg},
    {0, "raw", kRaw},
};

constexpr const char* kHelpText =
    "Usage: ijdis [OPTION]... [FILE]\n"
    "List the IJVM bytecode in FILE, one instruction per line.\n"
    "With no FILE, read j.out; with FILE -, read standard input.\n"
    "A FILE that starts with the program magic number (7f 49 4a 50) is a program\n"
    "file, listed as its constants and methods; any other FILE is a method body.\n"
    "\n"
    "  -a, --addresses      start every line with the offset of its first byte\n"
    "  -l, --labels         name branch targets: a label line before each target,\n"
    "                         the label in the branch's operand\n"
    "  -b, --bytes          after the address field, each line's bytes in hexadecimal\n"
    "      --format=FORMAT  text (the default), or json: one JSON object per\n"
    "                         listing line in place of its text; not with -a, -b or -l\n"
    "      --check          list nothing: warn of faults in the control flow and\n"
    "                         the stack depths, one line each on standard error;\n"
    "                         not with -a, -b, -l, json, --visualize-jumps or --cfg\n"
    "      --visualize-jumps[=MODES]\n"
    "                       after the address field, a column where each branch is\n"
    "                         an arrow to its target; MODES, separated by commas:\n"
    "                         unicode (the default) or ascii; auto (the default:\n"
    "                         colour on a terminal, unless TERM=dumb or NO_COLOR is\n"
    "                         set), color or nocolor; or off; not with json\n"
    "      --cfg            the control-flow graph in Graphviz dot in place of the\n"
    "                         listing; not with -b, json, --visualize-jumps or --check\n"
    "      --raw            list FILE as a method body even when it starts with the\n"
    "                         program magic number\n"
    "      --instructions   print the instruction reference and exit\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  every byte of FILE was listed (with --check: checked, without a warning)\n"
    " 1  FILE could not be read, ended inside an instruction or after WIDE, is a\n"
    "    malformed program file, or standard output failed; with --check, also\n"
    "    when it warned\n"
    " 2  the command line was wrong\n";

// Sends standard output straight to its descriptor while it lives: the listing is flushed at
// every newline, and this makes each flush one write(2) with nothing else around it.
class DirectStandardOutput {
public:
  DirectStandardOutput() : buffer_(STDOUT_FILENO), original_(std::cout.rdbuf(&buffer_)) {}
  DirectStandardOutput(const DirectStandardOutput&) = delete;
  DirectStandardOutput& operator=(const DirectStandardOutput&) = delete;
  ~DirectStandardOutput() { std::cout.rdbuf(original_); }

private:
  ijvm::DescriptorBuffer buffer_;
  std::streambuf* original_;
};

int reportOutputFailure(int error) {
  ijvm::writeDiagnostic(std::string("ijdis: standard output: ") + std::strerror(error) + "\n");
  return kExitFailure;
}

// A command line that asks for something that cannot be: the fault, then the pointer to --help.
int usageError(const std::string& fault) {
  ijvm::writeDiagnostic("ijdis: " + fault + "\nTry 'ijdis --help' for more information.\n");
  return kExitUsage;
}

// Whether the jump column is drawn in colour: `auto` asks for it on a terminal that can show it,
// unless the user opted out of colour.
bool jumpsInColour(ijvm::JumpModes::Colour colour) {
  if (colour != ijvm::JumpModes::Colour::Auto) {
    return colour == ijvm::JumpModes::Colour::Always;
  }
  const char* const term = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) == 1 && (term == nullptr || std::string(term) != "dumb") &&
         std::getenv("NO_COLOR") == nullptr;
}

// Writes help or version text; a failure to write it is a failure like any other.
int writeInformation(const std::string& text) {
  const DirectStandardOutput output;
  errno = 0;
  if (!std::cout.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
    return reportOutputFailure(errno != 0 ? errno : EIO);
  }
  return kExitSuccess;
}

ijvm::DisassemblyOutcome list(const std::string& path, const ijvm::ListingOptions& options) {
  const DirectStandardOutput output;
  return path == kStandardInputName ? ijvm::disassembleStandardInput(options)
                                    : ijvm::disassembleFile(path.c_str(), options);
}

// Checks the file at `path` and writes each finding as a warning on standard error; `warned`
// tells whether there was any. A program file's methods are checked one by one, unless `raw`.
ijvm::DisassemblyOutcome check(const std::string& path, bool raw, bool& warned) {
  const std::string subject = ijvm::messageText(path) + ":";
  // One function object for both kinds of input, so that the warning is put together in one
  // place.
  const std::function<void(const ijvm::Finding&)> report = [&](const ijvm::Finding& finding) {
    warned = true;
    ijvm::writeDiagnostic(subject + std::to_string(finding.offset) + ": warning: " + finding.text +
                          "\n");
  };
  const auto checkBody = [&](ijvm::InputBuffer& input) {
    return ijvm::checkControlFlow(input, report);
  };
  const ijvm::InputUse checked = [&](ijvm::InputBuffer& input) {
    if (raw || !ijvm::mayStartProgram(input)) {
      return checkBody(input);
    }
    return ijvm::withProgramInput(input, checkBody, [&](const ijvm::Program& program) {
      ijvm::checkProgram(program,
                         [&](std::size_t, const ijvm::Finding& finding) { report(finding); });
      return ijvm::DisassemblyOutcome{};
    });
  };
  return path == kStandardInputName ? ijvm::rereadStandardInput(checked)
                                    : ijvm::rereadFile(path.c_str(), checked);
}

// What ended inside an instruction: the input, or a program's method.
std::string codeEnd(const ijvm::DisassemblyOutcome& outcome) {
  return outcome.detail.empty() ? "input ends" : "the code of method " + outcome.detail + " ends";
}

} // namespace

int main(int argc, char** argv) {
  const ijvm::ParsedOptions parsed =
      ijvm::parseOptions(argc, argv, kOptions, std::getenv("POSIXLY_CORRECT") != nullptr);
  ijvm::ListingOptions options;
  bool checking = false;
  ijvm::JumpModes jumps{.off = true};
  // As GNU programs do, --help and --version act as soon as they are read, so an error after
  // them on the command line goes unnoticed.
  for (std::size_t index = 0; index < parsed.given.size(); ++index) {
    switch (parsed.given[index]) {
    case kAddresses:
      options.addresses = true;
      break;
    case kLabels:
      options.labels = true;
      break;
    case kBytes:
      options.bytes = true;
      break;
    case kFormat:
      if (const std::string& format = parsed.arguments[index]; format == "json") {
        options.format = ijvm::ListingFormat::Json;
      } else if (format == "text") {
        options.format = ijvm::ListingFormat::Text;
      } else {
        return usageError("invalid argument '" + ijvm::messageText(format) + "' for '--format'");
      }
      break;
    case kCheck:
      checking = true;
      break;
    case kJumps:
      if (const auto modes = ijvm::parseJumpModes(parsed.arguments[index])) {
        jumps = *modes;
      } else {
        return usageError("invalid argument '" + ijvm::messageText(parsed.arguments[index]) +
                          "' for '--visualize-jumps'");
      }
      break;
    case kCfg:
      options.controlFlowGraph = true;
      break;
    case kRaw:
      options.raw = true;
      break;
    case kInstructions:
      return writeInformation(ijvm::instructionReference());
    case kHelp:
      return writeInformation(kHelpText);
    case kVersion:
      return writeInformation("ijdis (ijvm-tools) " IJVM_VERSION "\n");
    }
  }
  if (parsed.error != ijvm::OptionError::None) {
    ijvm::writeDiagnostic(ijvm::optionErrorText("ijdis", parsed));
    return kExitUsage;
  }
  // The graph's nodes show the lines as -al does, and nothing else.
  if (options.controlFlowGraph &&
      (options.bytes || options.format == ijvm::ListingFormat::Json || !jumps.off)) {
    return usageError("--cfg cannot be combined with -b, --format=json or --visualize-jumps");
  }
  // A JSON object has the line's offset, bytes and label as keys of their own.
  if (options.format == ijvm::ListingFormat::Json &&
      (options.addresses || options.bytes || options.labels)) {
    return usageError("--format=json cannot be combined with -a, -b or -l");
  }
  if (options.format == ijvm::ListingFormat::Json && !jumps.off) {
    return usageError("--visualize-jumps cannot be combined with --format=json");
  }
  if (!jumps.off) {
    options.jumps = ijvm::JumpColumnStyle{jumps.ascii, jumpsInColour(jumps.colour)};
  }
  // The warnings replace the listing.
  if (checking && (options.addresses || options.bytes || options.labels ||
                   options.format == ijvm::ListingFormat::Json)) {
    return usageError("--check cannot be combined with -a, -b, -l or --format=json");
  }
  if (checking && (options.jumps || options.controlFlowGraph)) {
    return usageError("--check cannot be combined with --visualize-jumps or --cfg");
  }
  if (parsed.operands.size() > 1) {
    return usageError("extra operand '" + ijvm::messageText(parsed.operands[1]) + "'");
  }
  const bool named = !parsed.operands.empty();
  const std::string path = named ? parsed.operands[0] : kDefaultInput;
  bool warned = false;
  const ijvm::DisassemblyOutcome outcome =
      checking ? check(path, options.raw, warned) : list(path, options);
  if (outcome.looksLikeClassFile) {
    ijvm::writeDiagnostic("ijdis: note: " + ijvm::messageText(path) +
                          " looks like a Java class file; ijdis lists raw bytecode\n");
  }
  std::string reason;
  switch (outcome.status) {
  case ijvm::DisassemblyStatus::Complete:
    return warned ? kExitFailure : kExitSuccess;
  case ijvm::DisassemblyStatus::InputUnreadable:
    reason = std::strerror(outcome.systemError);
    break;
  case ijvm::DisassemblyStatus::InputCutShort:
    reason = codeEnd(outcome) + " inside the operands of " + outcome.cutShort->mnemonic;
    break;
  case ijvm::DisassemblyStatus::InputEndsAfterWide:
    reason = codeEnd(outcome) + " after " + outcome.cutShort->mnemonic;
    break;
  case ijvm::DisassemblyStatus::ProgramMalformed:
    reason = "malformed program file: " + outcome.detail;
    break;
  case ijvm::DisassemblyStatus::InputIsOutput:
    reason = "input file is output file";
    break;
  case ijvm::DisassemblyStatus::OutputFailed:
    return reportOutputFailure(outcome.systemError);
  }
  ijvm::writeDiagnostic("ijdis: " + ijvm::messageText(path) + ": " + reason + "\n");
  // Whoever meant the bytes piped in gets told how to ask for them.
  if (!named && outcome.status == ijvm::DisassemblyStatus::InputUnreadable &&
      outcome.systemError == ENOENT && ::isatty(STDIN_FILENO) != 1) {
    ijvm::writeDiagnostic("ijdis: to list standard input, name it '-'\n");
  }
  return kExitFailure;
}
