/*
 * Parses command lines the GNU way. parseOptions walks argv once and hands each word that starts
 * with "--" to readLong and each other dash word to readShort. These readers append to given and
 * arguments in step, one argument string per id, empty when there is none. They may also advance
 * the shared index past a word they consume as an argument. The first failure records error and
 * badOption and ends the walk, and optionErrorText turns that record into the two GNU lines.
 */
#include "cli/options.hpp"

#include "cli/message_text.hpp"

#include <string_view>

namespace ijvm {

namespace {

// This is a linear search in which the first match wins. Entries whose shortName is 0 never match.
const OptionSpec* findShort(std::span<const OptionSpec> known, char name) {
  for (const OptionSpec& option : known) {
    if (option.shortName != 0 && option.shortName == name) {
      return &option;
    }
  }
  return nullptr;
}

// Only whole names match; a prefix of a name is not accepted as an abbreviation.
const OptionSpec* findLong(std::span<const OptionSpec> known, std::string_view name) {
  for (const OptionSpec& option : known) {
    if (option.longName != nullptr && name == option.longName) {
      return &option;
    }
  }
  return nullptr;
}

// Reads one `--name` word at argv[index], and the argument after it when the option takes one
// that cannot be left out and has no `=value`; false with the error filled in when the word is
// not an option.
bool readLong(std::span<const OptionSpec> known, int argc, char** argv, int& index,
              ParsedOptions& parsed) {
  const std::string_view word = argv[index];
  const std::string_view body = word.substr(2);
  // With no '=', equals is npos, so the name below is the whole body.
  const std::size_t equals = body.find('=');
  const OptionSpec* option = findLong(known, body.substr(0, equals));
  if (option == nullptr) {
    parsed.error = OptionError::UnknownLong;
    parsed.badOption = word;
    return false;
  }
  std::string argument;
  if (equals != std::string_view::npos) {
    if (!option->takesArgument) {
      parsed.error = OptionError::UnexpectedArgument;
      // For example, "--help=x" reports "--help", without the value.
      parsed.badOption = word.substr(0, 2 + equals);
      return false;
    }
    argument = body.substr(equals + 1);
  } else if (option->impliedArgument != nullptr) {
    argument = option->impliedArgument;
  } else if (option->takesArgument) {
    if (index + 1 >= argc) {
      parsed.error = OptionError::MissingArgument;
      parsed.badOption = word;
      return false;
    }
    // Incrementing index here makes the caller's loop skip the word taken as the argument.
    argument = argv[++index];
  }
  // given and arguments are always pushed together, so their lengths stay equal.
  parsed.given.push_back(option->id);
  parsed.arguments.push_back(std::move(argument));
  return true;
}

// Reads one `-abc` cluster at argv[index]; a letter that takes an argument that cannot be left
// out takes the rest of the cluster, or the next word. False with the error filled in at its first
// unknown letter.
bool readShort(std::span<const OptionSpec> known, int argc, char** argv, int& index,
               ParsedOptions& parsed) {
  const std::string_view word = argv[index];
  for (std::size_t at = 1; at < word.size(); ++at) {
    const OptionSpec* option = findShort(known, word[at]);
    if (option == nullptr) {
      parsed.error = OptionError::UnknownShort;
      parsed.badOption = std::string(1, word[at]);
      return false;
    }
    parsed.given.push_back(option->id);
    // Letters like these let a cluster such as "-al" go on to its next letter.
    if (!option->takesArgument || option->impliedArgument != nullptr) {
      parsed.arguments.emplace_back(option->impliedArgument != nullptr ? option->impliedArgument
                                                                       : "");
      continue;
    }
    // "-ofile" gives "file": the rest of the cluster is the argument, so the cluster ends here.
    if (at + 1 < word.size()) {
      parsed.arguments.emplace_back(word.substr(at + 1));
    } else if (index + 1 < argc) {
      parsed.arguments.emplace_back(argv[++index]);
    } else {
      // This undoes the id pushed above, which has no argument, so given and arguments stay
      // paired.
      parsed.given.pop_back();
      parsed.error = OptionError::MissingArgument;
      // This two-byte form is what makes optionErrorText choose the short wording.
      parsed.badOption = std::string("-") + word[at];
      return false;
    }
    return true;
  }
  return true;
}

} // namespace

ParsedOptions parseOptions(int argc, char** argv, std::span<const OptionSpec> known,
                           bool posixlyCorrect) {
  ParsedOptions parsed;
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view word = argv[index];
    // "-" and the empty word are operands. With posixlyCorrect, the first operand makes every
    // later word an operand.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      parsed.operands.emplace_back(word);
      optionsEnded = optionsEnded || posixlyCorrect;
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const bool ok = word[1] == '-' ? readLong(known, argc, argv, index, parsed)
                                   : readShort(known, argc, argv, index, parsed);
    // parsed keeps everything read before the failing word.
    if (!ok) {
      break;
    }
  }
  return parsed;
}

std::string optionErrorText(const char* program, const ParsedOptions& parsed) {
  const std::string shown = messageText(parsed.badOption);
  std::string text = program;
  switch (parsed.error) {
  case OptionError::None:
    return {};
  case OptionError::UnknownShort:
    text += ": invalid option -- '" + shown + "'\n";
    break;
  case OptionError::UnknownLong:
    text += ": unrecognized option '" + shown + "'\n";
    break;
  case OptionError::UnexpectedArgument:
    text += ": option '" + shown + "' doesn't allow an argument\n";
    break;
  case OptionError::MissingArgument:
    // A two-byte badOption can only be "-x" from readShort, since a long word is at least "--x".
    // substr(1) drops the dash, leaving the letter.
    text += parsed.badOption.size() == 2
                ? ": option requires an argument -- '" + shown.substr(1) + "'\n"
                : ": option '" + shown + "' requires an argument\n";
    break;
  }
  return text + "Try '" + program + " --help' for more information.\n";
}

} // namespace ijvm
