#pragma once

#include <span>
#include <string>
#include <vector>

namespace ijvm {

/// One option a program accepts.
struct OptionSpec {
  char shortName;       ///< the letter after `-`, or 0 for a long option only
  const char* longName; ///< the name after `--`, or null for a short option only
  int id;               ///< what the parse reports when the option is given
  /// Whether it takes an argument: `--name=value`, `--name value`, `-xvalue` or `-x value`.
  bool takesArgument = false;
  /// Set for an argument that may be left out: what the option alone stands for. Such an
  /// argument is only ever given as `--name=value`; `--name` and `-x` take no next word.
  const char* impliedArgument = nullptr;
};

enum class OptionError {
  None,
  UnknownShort,       ///< `-x`, with `x` in `badOption`
  UnknownLong,        ///< `--name`, with the whole word in `badOption`
  UnexpectedArgument, ///< `--name=value` for a known name, with `--name` in `badOption`
  MissingArgument,    ///< `--name` last, for a name that takes an argument, in `badOption`
};

struct ParsedOptions {
  std::vector<int> given;             ///< ids of the options before the first operand, in order
  std::vector<std::string> arguments; ///< for each of `given`, its argument, or empty
  std::vector<std::string> operands;  ///< the words that are no options, in order
  OptionError error = OptionError::None;
  std::string badOption; ///< the offending option, as typed
};

/// Reads argv[1..argc) the GNU way, stopping at the first error: short options combine (`-al`),
/// long options match whole names only, options may follow operands (`FILE -a`) unless
/// `posixlyCorrect` (then the first operand ends them), `--` ends the options and is skipped, and
/// `-` alone is an operand. Writes nothing.
ParsedOptions parseOptions(int argc, char** argv, std::span<const OptionSpec> known,
                           bool posixlyCorrect = false);

/// The two lines a GNU program writes on standard error for a parse error, each ending in a
/// newline: the fault, with the option shown through `messageText`, then a pointer to --help.
std::string optionErrorText(const char* program, const ParsedOptions& parsed);

} // namespace ijvm
