/*
 * Tests parseOptions and optionErrorText against one fixed table of option specs. Each case's
 * words are turned by the parse helper into an argv headed by "prog", and the ParsedOptions that
 * comes back is checked for its error, the ids given, their arguments and the operands. The cases
 * cover options and operands mixed in any order, a parse that stops at the first bad option, the
 * two ways an option takes its argument, and the two-line message written for each kind of error.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ijvm {
namespace {

// Ids that parseOptions reports in `given`, one for each spec below; the cases compare them as
// plain ints.
enum Id { kAll, kLong, kHelp, kVersion, kFormat, kOutput, kColor };

// Fields by position, as the cases show: short letter (0 for none, so "-v" is unknown), long name,
// id, whether an argument is taken, and the argument implied when none follows `=` ("--color"
// alone gives "auto").
constexpr OptionSpec kSpecs[] = {
    {'a', "all", kAll},
    {'l', "long", kLong},
    {'h', "help", kHelp},
    {0, "version", kVersion},
    {0, "format", kFormat, true},
    {'o', "output", kOutput, true},
    {'c', "color", kColor, true, "auto"},
};

// Words are taken by value so that their copies can be handed out as mutable char*; argv points
// into `words`, which outlives the call.
ParsedOptions parse(std::vector<std::string> words, bool posixlyCorrect = false) {
  // argv[0] is counted in argc: {"-a", "file"} gives argc 3.
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // argv ends in a null pointer as main's does, and argc leaves it out.
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(words.size()), argv.data(), kSpecs, posixlyCorrect);
}

// As GNU programs read them: options and operands in any order, unless `--` or, where
// POSIXLY_CORRECT asks for it, the first operand ends the options.
TEST(ParseOptionsTest, ReadsOptionsAndOperandsInAnyOrder) {
  const struct {
    std::vector<std::string> words;
    bool posixlyCorrect;
    // Ids in the order they were met, repeats kept: "-a -l --all" gives kAll, kLong, kAll.
    std::vector<int> given;
    std::vector<std::string> operands;
  } cases[] = {
      {{}, false, {}, {}},
      {{"file"}, false, {}, {"file"}},
      {{"-a", "file"}, false, {kAll}, {"file"}},
      {{"-al", "file"}, false, {kAll, kLong}, {"file"}},
      {{"-la"}, false, {kLong, kAll}, {}},
      {{"-a", "-l", "--all"}, false, {kAll, kLong, kAll}, {}},
      {{"--long", "--version", "--help"}, false, {kLong, kVersion, kHelp}, {}},
      {{"-"}, false, {}, {"-"}},
      {{"-a", "-", "-l"}, false, {kAll, kLong}, {"-"}},
      {{"file", "-a", "out"}, false, {kAll}, {"file", "out"}},
      {{"--", "-a"}, false, {}, {"-a"}},
      {{"-l", "--", "--", "x"}, false, {kLong}, {"--", "x"}},
      {{"--"}, false, {}, {}},
      {{"./-a"}, false, {}, {"./-a"}},
      {{"file", "-a"}, true, {}, {"file", "-a"}},
      {{"-a", "file", "-l"}, true, {kAll}, {"file", "-l"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) {
      shown += " " + word;
    }
    // The trace shows the whole command line, with POSIXLY_CORRECT in front where it is set, so a
    // failing case can be told apart.
    SCOPED_TRACE((c.posixlyCorrect ? "POSIXLY_CORRECT prog" : "prog") + shown);
    const ParsedOptions parsed = parse(c.words, c.posixlyCorrect);
    EXPECT_EQ(parsed.error, OptionError::None);
    EXPECT_EQ(parsed.given, c.given);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

// The parse ends at the bad option, so `given` holds only what came before it. badOption is the
// letter for a short option and the word for a long one, cut at `=` only when the name is known:
// "--all=yes" gives "--all", but "--bogus=1" stays whole. Names must match in full and in case, so
// "--ver" and "--ALL" are unknown.
TEST(ParseOptionsTest, StopsAtTheFirstBadOptionKeepingWhatCameBefore) {
  const struct {
    std::vector<std::string> words;
    OptionError error;
    const char* badOption;
    std::vector<int> given;
  } cases[] = {
      {{"-x"}, OptionError::UnknownShort, "x", {}},
      {{"-alx", "-h"}, OptionError::UnknownShort, "x", {kAll, kLong}},
      {{"-a-"}, OptionError::UnknownShort, "-", {kAll}},
      {{"-v"}, OptionError::UnknownShort, "v", {}},
      {{"--bogus", "--help"}, OptionError::UnknownLong, "--bogus", {}},
      {{"--help", "--bogus"}, OptionError::UnknownLong, "--bogus", {kHelp}},
      {{"--ver"}, OptionError::UnknownLong, "--ver", {}},
      {{"--versions"}, OptionError::UnknownLong, "--versions", {}},
      {{"--ALL"}, OptionError::UnknownLong, "--ALL", {}},
      {{"---"}, OptionError::UnknownLong, "---", {}},
      {{"--=x"}, OptionError::UnknownLong, "--=x", {}},
      {{"--all=yes"}, OptionError::UnexpectedArgument, "--all", {}},
      {{"--help="}, OptionError::UnexpectedArgument, "--help", {}},
      {{"-a", "--bogus=1"}, OptionError::UnknownLong, "--bogus=1", {kAll}},
      {{"file", "-a", "--bogus"}, OptionError::UnknownLong, "--bogus", {kAll}},
      {{"-a", "--format"}, OptionError::MissingArgument, "--format", {kAll}},
      {{"-lo"}, OptionError::MissingArgument, "-o", {kLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const ParsedOptions parsed = parse(c.words);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.badOption, c.badOption);
    EXPECT_EQ(parsed.given, c.given);
  }
}

// An option that takes an argument takes it after `=` or as the next word, whatever it looks
// like; the others get an empty one.
TEST(ParseOptionsTest, TakesAnOptionsArgumentEitherWay) {
  const struct {
    std::vector<std::string> words;
    std::vector<int> given;
    // Parallel to `given`, with an empty string for an option that takes no argument: "-ao file"
    // gives {"", "file"}.
    std::vector<std::string> arguments;
    std::vector<std::string> operands;
  } cases[] = {
      {{"--format=json", "file"}, {kFormat}, {"json"}, {"file"}},
      {{"--format", "json", "file"}, {kFormat}, {"json"}, {"file"}},
      {{"-a", "--format=", "file"}, {kAll, kFormat}, {"", ""}, {"file"}},
      {{"--format", "-a"}, {kFormat}, {"-a"}, {}},
      {{"--format=a=b", "--format", "--"}, {kFormat, kFormat}, {"a=b", "--"}, {}},
      {{"-ofile", "x"}, {kOutput}, {"file"}, {"x"}},
      {{"-ao", "file", "x"}, {kAll, kOutput}, {"", "file"}, {"x"}},
      {{"-oal"}, {kOutput}, {"al"}, {}},
      // An argument that may be left out comes only after `=`; alone, the option implies one.
      {{"--color=always", "file"}, {kColor}, {"always"}, {"file"}},
      {{"--color", "always"}, {kColor}, {"auto"}, {"always"}},
      {{"--color=", "file"}, {kColor}, {""}, {"file"}},
      {{"-ca", "file"}, {kColor, kAll}, {"auto", ""}, {"file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const ParsedOptions parsed = parse(c.words);
    EXPECT_EQ(parsed.error, OptionError::None);
    EXPECT_EQ(parsed.given, c.given);
    EXPECT_EQ(parsed.arguments, c.arguments);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

// A failed parse gives the message line and the hint line, both naming the program; bytes that a
// terminal would act on are escaped, ESC as \033, a newline as \n and 0xff as \xff. A parse with
// no error gives an empty string.
TEST(OptionErrorTextTest, WritesTheGnuLinesWithTheOptionMadeSafe) {
  const struct {
    std::vector<std::string> words;
    const char* text;
  } cases[] = {
      {{"--x"}, "prog: unrecognized option '--x'\nTry 'prog --help' for more information.\n"},
      {{"-q"}, "prog: invalid option -- 'q'\nTry 'prog --help' for more information.\n"},
      {{"--long=3"},
       "prog: option '--long' doesn't allow an argument\n"
       "Try 'prog --help' for more information.\n"},
      {{"--\x1b[2J\n"},
       "prog: unrecognized option '--\\033[2J\\n'\nTry 'prog --help' for more information.\n"},
      {{"-\r"}, "prog: invalid option -- '\\r'\nTry 'prog --help' for more information.\n"},
      {{"--\xff"},
       "prog: unrecognized option '--\\xff'\nTry 'prog --help' for more information.\n"},
      {{"--format"},
       "prog: option '--format' requires an argument\n"
       "Try 'prog --help' for more information.\n"},
      {{"-a"}, ""},
  };
  for (const auto& c : cases) {
    // The expected text is streamed too, so a failure shows both strings.
    EXPECT_EQ(optionErrorText("prog", parse(c.words)), c.text) << c.text;
  }
}

} // namespace
} // namespace ijvm
