/*
 * Runs the built ijasm binary, and once ijdis, as a child process in a fresh temporary folder,
 * then checks its standard output, standard error, exit status and the files it leaves. Each test
 * writes its source with TempDir and runs the tool through runProcess, using inDirectory so that
 * relative names resolve in that folder. Results are compared as hex bytes or whole files. filesIn
 * is checked after most runs, so a test fails if the tool leaves any extra file, or writes an
 * output when it should not. Exit status 0 means success with or without warnings, 1 a source or
 * file error, and 2 a usage error.
 */
#include "support/capture.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace ijvm {
namespace {

using test::inDirectory;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::toHex;

// Only bare file names go in the set, and the set is sorted, so an expected set compares equal
// whatever order the folder lists its entries in.
std::set<std::string> filesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(IjasmCliTest, WritesJOutByDefaultAndNothingElse) {
  TempDir dir;
  dir.write("prog.txt", "// add two numbers\nBIPUSH 2\nBIPUSH 3\n\nIADD\nIRETURN\n");
  const ProcessResult result = runProcess({IJASM_PATH, "prog.txt"}, inDirectory(dir.path()));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // Only instructions give bytes: BIPUSH 2 is 10 02, BIPUSH 3 is 10 03, IADD is 60 and IRETURN is
  // ac. The comment line and the blank line add nothing.
  EXPECT_EQ(toHex(readFile(dir.path() + "/j.out")), "10 02 10 03 60 ac");
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"prog.txt", "j.out"}));
}

TEST(IjasmCliTest, ReadsStandardInputAndReplacesAnExistingOutput) {
  TempDir dir;
  dir.write("src.txt", "WIDE ILOAD 300\nIRETURN\n");
  // The old output is longer than the new program, so comparing the whole file shows that it was
  // cut to the new length rather than overwritten in place.
  dir.write("out.bin", "previous program, longer than the new one");
  ProcessOptions options = inDirectory(dir.path());
  options.stdinPath = dir.path() + "/src.txt";
  const ProcessResult result = runProcess({IJASM_PATH, "-", "out.bin"}, options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // With WIDE, ILOAD takes a two-byte index: 300 is 0x012c, written high byte first as 01 2c after
  // c4 15.
  EXPECT_EQ(toHex(readFile(dir.path() + "/out.bin")), "c4 15 01 2c ac");
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"src.txt", "out.bin"}));
}

TEST(IjasmCliTest, ReportsEveryErrorAndLeavesTheOutputAlone) {
  TempDir dir;
  dir.write("prog.txt", "NOP\nDUP 1\nBIPUSH 1 2\n.proc main\nLDC_W abc\nIADD\n");
  dir.write("out.bin", "keep me");
  const ProcessResult result =
      runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path()));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "prog.txt:2: DUP           : Bad arglist\n"
            "prog.txt:2: note: DUP takes no operand\n"
            "prog.txt:3: BIPUSH        : Bad arglist\n"
            "prog.txt:3: note: BIPUSH takes a constant (-128..127)\n"
            "prog.txt:4: Unknown directive: .proc main \n"
            "prog.txt:5: operand 'abc' is not a number or a constant defined above; LDC_W cannot "
            "take a label, only a branch can\n");
  EXPECT_EQ(result.exitStatus, 1);
  // Because the source has errors, the existing output keeps its old bytes.
  EXPECT_EQ(readFile(dir.path() + "/out.bin"), "keep me");
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"prog.txt", "out.bin"}));
}

TEST(IjasmCliTest, StopsAfterTwentyLinesWithErrorsOneErrorEach) {
  TempDir dir;
  std::string source;
  std::string expected;
  // Each of these twenty lines gives one error and one note, so forty messages come out. The limit
  // counts lines with errors, not messages.
  for (int line = 1; line <= 20; ++line) {
    source += "BIPUSH 1 2\n";
    expected += "prog.txt:" + std::to_string(line) + ": BIPUSH        : Bad arglist\n" +
                "prog.txt:" + std::to_string(line) +
                ": note: BIPUSH takes a constant (-128..127)\n";
  }
  dir.write("prog.txt", source + "DUP 1\n");
  const ProcessResult result = runProcess({IJASM_PATH, "prog.txt"}, inDirectory(dir.path()));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, expected + "ijasm: too many errors, stopping\n");
  EXPECT_EQ(result.exitStatus, 1);
  // No default j.out is created when the errors stop the run.
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"prog.txt"});
}

TEST(IjasmCliTest, ErrorsOnStandardInputAreNamedDash) {
  TempDir dir;
  dir.write("src.txt", "POP\nPUSH 1\n");
  ProcessOptions options = inDirectory(dir.path());
  options.stdinPath = dir.path() + "/src.txt";
  const ProcessResult result = runProcess({IJASM_PATH, "-"}, options);
  EXPECT_EQ(result.err, "-:2: Unknown directive: PUSH 1 \n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"src.txt"});
}

TEST(IjasmCliTest, FailuresOutsideTheSourceNameTheirSubject) {
  // File errors exit with 1, and usage errors exit with 2 and add the --help hint. Options are
  // accepted after the operands, so "--bogus" is rejected even though "a" and "b" come first.
  // After "--", "-h" is taken as a source file name.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* err;
    int exitStatus;
  } cases[] = {
      {"missing source", {"nope.txt"}, "ijasm: nope.txt: No such file or directory\n", 1},
      {"directory as source", {"."}, "ijasm: .: Is a directory\n", 1},
      {"missing output folder",
       {"prog.txt", "no/such/dir/out.bin"},
       "ijasm: no/such/dir/out.bin: No such file or directory\n",
       1},
      {"directory as output", {"prog.txt", "sub"}, "ijasm: sub: Is a directory\n", 1},
      {"no arguments",
       {},
       "ijasm: missing SOURCE operand\nTry 'ijasm --help' for more information.\n",
       2},
      {"too many arguments",
       {"a", "b", "c"},
       "ijasm: extra operand 'c'\nTry 'ijasm --help' for more information.\n",
       2},
      {"an option after the operands, as GNU programs take it",
       {"a", "b", "--bogus"},
       "ijasm: unrecognized option '--bogus'\nTry 'ijasm --help' for more information.\n",
       2},
      {"an unknown long option",
       {"--x", "prog.txt"},
       "ijasm: unrecognized option '--x'\nTry 'ijasm --help' for more information.\n",
       2},
      {"an unknown short option",
       {"-q", "prog.txt"},
       "ijasm: invalid option -- 'q'\nTry 'ijasm --help' for more information.\n",
       2},
      {"an option after -- is a file name",
       {"--", "-h"},
       "ijasm: -h: No such file or directory\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("prog.txt", "BIPUSH 0\nIRETURN\n");
    std::filesystem::create_directory(dir.path() + "/sub");
    std::vector<std::string> argv{IJASM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = runProcess(argv, inDirectory(dir.path()));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    // Only what the case itself created remains, so no failing run produced j.out or any other
    // file.
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"prog.txt", "sub"}));
  }
}

// Round trip: the ijdis listing of demo.bin is fed to ijasm on standard input, and the result must
// match demo.bin byte for byte.
TEST(IjasmCliTest, TheListingOfTheExampleAssemblesBackToItsBytes) {
  const std::string example = std::string(IJVM_EXAMPLES_DIR) + "/demo.bin";
  TempDir dir;
  const ProcessResult listing = runProcess({IJDIS_PATH, example});
  ASSERT_EQ(listing.exitStatus, 0);
  ProcessOptions options = inDirectory(dir.path());
  // The path that dir.write returns is used as the child's standard input.
  options.stdinPath = dir.write("demo.lst", listing.out);
  const ProcessResult assembled = runProcess({IJASM_PATH, "-", "copy.bin"}, options);
  EXPECT_EQ(assembled.err, "");
  EXPECT_EQ(assembled.exitStatus, 0);
  EXPECT_EQ(readFile(dir.path() + "/copy.bin"), readFile(example));
}

TEST(IjasmCliTest, WarningsLeaveTheRunAloneAndLabelErrorsWriteNothing) {
  // Warnings keep exit status 0 and the program is written. Errors give 1 and leave out.bin as it
  // was; that includes label errors, which come out only after every line has been read.
  const struct {
    const char* name;
    // BIPUSH stores its operand modulo 256: 200 becomes 200 - 256 = -56 (byte c8), and 300 becomes
    // 300 - 256 = 44 (byte 2c). `.equ A, 'A'` defines a character constant, and both `;` and `#`
    // start a comment.
    const char* source;
    // Control-flow trace: BIPUSH is at 0, loop: DUP at 2, IFEQ at 3 (+8, to 11), POP at 6, GOTO at
    // 7 (-5, to 2), NOP at 10, and IADD at 11. Entry reaches offset 2 with depth 1, and the loop
    // returns there with depth 0. Nothing jumps to byte 10. IFEQ leaves one value, so IADD at 11
    // lacks a second one.
    const char* err;
    // WIDE belongs to the next instruction with a widenable index: `WIDE BIPUSH 3` gives c4 10 03,
    // and the following ILOAD 1 gets the two-byte index 00 01.
    int exitStatus;
    // A failing case expects the hex of the four bytes "keep" that are written before the run.
    const char* hex; ///< out.bin afterwards
  } cases[] = {
      {"a clipped operand", "BIPUSH 200\nIRETURN\n",
       "prog.txt:1: warning: 200 is outside -128..127 and is stored as -56\n", 0, "10 c8 ac"},
      {"a lower-case mnemonic", "nop\n",
       "prog.txt:1: Unknown directive: nop \nprog.txt:1: note: did you mean 'NOP'?\n", 1,
       "6b 65 65 70"},
      {"an undefined label", "GOTO out\n", "prog.txt:1: undefined label 'out'\n", 1, "6b 65 65 70"},
      {"a label defined twice", "a: NOP\na: NOP\n",
       "prog.txt:2: label 'a' is already defined on line 1\n", 1, "6b 65 65 70"},
      {"a WIDE that widens a later line", "WIDE BIPUSH 3\nILOAD 1\nIRETURN\n",
       "prog.txt:1: warning: this WIDE widens the ILOAD on line 2, not BIPUSH\n", 0,
       "c4 10 03 15 00 01 ac"},
      {"a JVM mnemonic", "IMUL\n",
       "prog.txt:1: Unknown directive: IMUL \nprog.txt:1: note: IMUL is not an IJVM instruction; "
       "'ijdis --instructions' lists them\n",
       1, "6b 65 65 70"},
      {"a constant and a character", ".equ A, 'A' ; the letter\nBIPUSH A # push it\nIRETURN\n", "",
       0, "10 41 ac"},
      // The control-flow check's findings, each against the line that produced its byte.
      {"control-flow warnings past comments, blank lines and labels",
       "BIPUSH 1\n// comment\n\nloop: DUP\nIFEQ done\nPOP\nGOTO loop\nNOP\ndone: IADD\n",
       "prog.txt:7: warning: GOTO reaches 2 with stack depth 0, another path with 1\n"
       "prog.txt:8: warning: no path from offset 0 reaches byte 10\n"
       "prog.txt:9: warning: IADD takes 2 values, but the stack holds 1\n"
       "prog.txt:9: warning: execution can run past the last instruction\n",
       0, "10 01 59 99 00 08 57 a7 ff fb 00 60"},
      {"control-flow warnings after the assembler's own", "BIPUSH 300\n",
       "prog.txt:1: warning: 300 is outside -128..127 and is stored as 44\n"
       "prog.txt:1: warning: execution can run past the last instruction\n",
       0, "10 2c"},
      // The assembler has named the line this WIDE widens; the check does not say it again.
      {"no second word on a WIDE", "WIDE NOP\nILOAD 1\nIRETURN\n",
       "prog.txt:1: warning: this WIDE widens the ILOAD on line 2, not NOP\n", 0,
       "c4 00 15 00 01 ac"},
      {"an unknown byte reached", "BIPUSH 1\nUnknown opcode: 0x42\n",
       "prog.txt:2: warning: execution can reach unknown opcode 0x42\n", 0, "10 01 42"},
      {"no control-flow warning when the source has an error", "POP\nPOP 1\n",
       "prog.txt:2: POP           : Bad arglist\nprog.txt:2: note: POP takes no operand\n", 1,
       "6b 65 65 70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("prog.txt", c.source);
    // out.bin is filled in advance so that a failing run shows it left the file untouched.
    dir.write("out.bin", "keep");
    const ProcessResult result =
        runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path()));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(toHex(readFile(dir.path() + "/out.bin")), c.hex);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"prog.txt", "out.bin"}));
  }
}

TEST(IjasmCliTest, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    const ProcessResult result = runProcess({IJASM_PATH, option}, inDirectory(dir.path()));
    // rfind at position 0 only matches at the start, so this checks that the usage line comes
    // first.
    EXPECT_EQ(result.out.rfind("Usage: ijasm [OPTION]... SOURCE [OUTPUT]\n", 0), 0U);
    EXPECT_NE(result.out.find("\nExit status:\n"), std::string::npos);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    // Help is printed without creating any file in the working folder.
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{});
  }
  const ProcessResult version = runProcess({IJASM_PATH, "--version"});
  // IJVM_VERSION is a string literal that joins the expected text at compile time.
  EXPECT_EQ(version.out, "ijasm (ijvm-tools) " IJVM_VERSION "\n");
  EXPECT_EQ(version.exitStatus, 0);
}

// Each example source must assemble to the program file stored next to it.
TEST(IjasmCliTest, TheExampleSourcesAssembleToTheExamplePrograms) {
  for (const char* example : {"demo", "loop", "calls"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    const std::string examples = IJVM_EXAMPLES_DIR;
    const std::string source = examples + "/" + example + ".jas";
    const ProcessResult result =
        runProcess({IJASM_PATH, source, dir.path() + "/" + example + ".bin"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir.path() + "/" + example + ".bin"),
              readFile(examples + "/" + example + ".bin"));
  }
}

// The assembler listing of the loop example is its golden file, and the program is the same as
// without a listing.
TEST(IjasmCliTest, TheAssemblerListingOfTheLoopIsItsGoldenFile) {
  TempDir dir;
  const std::string examples = IJVM_EXAMPLES_DIR;
  const ProcessResult result = runProcess({IJASM_PATH, "--listing=" + dir.path() + "/loop.lst",
                                           examples + "/loop.jas", dir.path() + "/loop.bin"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile(dir.path() + "/loop.lst"), readFile(IJVM_GOLDEN_DIR "/loop-asm.lst"));
  // Asking for a listing leaves the program bytes unchanged.
  EXPECT_EQ(readFile(dir.path() + "/loop.bin"), readFile(examples + "/loop.bin"));
}

TEST(IjasmCliTest, TheAssemblerListingIsWrittenOnlyWithTheProgram) {
  const struct {
    const char* name;
    const char* source;
    std::vector<std::string> args;
    // "-L -" sends the listing to standard output. A line shows at most four bytes: WIDE WIDE
    // ILOAD 1 is c4 c4 15 00 01, so 01 moves to its own line at offset 4. GOTO top at 5 jumps back
    // by 5, written as ff fb. ILOAD pushes one value, so top is reached again with depth 1, not 0.
    const char* out;
    // In the program case, `.method main()` shows its header 00 01 00 01: one parameter (the
    // object reference) and one local (x). Code starts at 4. K is pool entry 0, so LDC_W K and
    // INVOKEVIRTUAL 0 both use 00 00, and the check warns that entry 0 is a constant.
    const char* err;
    // When the run fails, no listing is written: not on a source error, not when both outputs
    // would go to standard output, and not when the listing would replace the source.
    int exitStatus;
    std::set<std::string> files; ///< left in the folder besides prog.txt
  } cases[] = {
      {"to standard output, with more than four bytes on a line",
       "top: WIDE WIDE ILOAD 1\n\n; a comment\nGOTO top\n",
       {"-L", "-", "prog.txt", "out.bin"},
       "    0: c4 c4 15 00  top: WIDE WIDE ILOAD 1\n    4: 01\n\n                    ; a comment\n"
       "    5: a7 ff fb     GOTO top\n",
       "prog.txt:4: warning: GOTO reaches 0 with stack depth 1, another path with 0\n",
       0,
       {"out.bin"}},
      // Offsets in the method area, a method's header bytes on its `.method` line, and the
      // check's warning at its line.
      {"of a program",
       ".const K 7\n.method main()\n.local x\nLDC_W K\nISTORE x\nINVOKEVIRTUAL 0\nIRETURN\n"
       ".end\n",
       {"-L", "-", "prog.txt", "out.bin"},
       "                    .const K 7\n"
       "    0: 00 01 00 01  .method main()\n"
       "                    .local x\n"
       "    4: 13 00 00     LDC_W K\n"
       "    7: 36 01        ISTORE x\n"
       "    9: b6 00 00     INVOKEVIRTUAL 0\n"
       "   12: ac           IRETURN\n"
       "                    .end\n",
       "prog.txt:6: warning: INVOKEVIRTUAL calls pool entry 0, which holds a constant, not a "
       "method\n",
       0,
       {"out.bin"}},
      {"to a file, the option after the operands",
       "BIPUSH 0\nIRETURN\n",
       {"prog.txt", "out.bin", "-Lprog.lst"},
       "",
       "",
       0,
       {"out.bin", "prog.lst"}},
      {"not when the source has an error",
       "BIPUSH\n",
       {"-L", "prog.lst", "prog.txt", "out.bin"},
       "",
       "prog.txt:1: BIPUSH        : Bad arglist\nprog.txt:1: note: BIPUSH takes a constant "
       "(-128..127)\n",
       1,
       {}},
      {"not both on standard output",
       "NOP\n",
       {"-L", "-", "prog.txt", "-"},
       "",
       "ijasm: the program and the listing cannot both go to standard output\n"
       "Try 'ijasm --help' for more information.\n",
       2,
       {}},
      {"not over the source",
       "NOP\n",
       {"-L", "prog.txt", "prog.txt", "out.bin"},
       "",
       "ijasm: prog.txt: input file is output file\n",
       1,
       {}},
      {"a name is needed",
       "NOP\n",
       {"prog.txt", "out.bin", "-L"},
       "",
       "ijasm: option requires an argument -- 'L'\nTry 'ijasm --help' for more information.\n",
       2,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("prog.txt", c.source);
    std::vector<std::string> argv{IJASM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = runProcess(argv, inDirectory(dir.path()));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    // The cases list the files expected besides the source, which is always there.
    std::set<std::string> files = c.files;
    files.insert("prog.txt");
    EXPECT_EQ(filesIn(dir.path()), files);
  }
}

TEST(IjasmCliTest, ControlFlowWarningsOnStandardInputAreNamedDash) {
  TempDir dir;
  dir.write("src.txt", "NOP\n");
  ProcessOptions options = inDirectory(dir.path());
  options.stdinPath = dir.path() + "/src.txt";
  const ProcessResult result = runProcess({IJASM_PATH, "-", "out.bin"}, options);
  EXPECT_EQ(result.err, "-:1: warning: execution can run past the last instruction\n");
  EXPECT_EQ(result.exitStatus, 0);
  // NOP is the single byte 00. A warning alone keeps the exit status at 0, and the program is
  // still written.
  EXPECT_EQ(readFile(dir.path() + "/out.bin"), std::string(1, '\0'));
}

// Each method is checked on its own, from its own first code byte, and a call takes what its
// method's parameters need; the warnings name the source lines, and the program is written.
TEST(IjasmCliTest, TheCheckOfAProgramWarnsAtTheLinesOfEachMethod) {
  TempDir dir;
  // Layout: main's header is at 0-3, and its code BIPUSH 0, BIPUSH 1, INVOKEVIRTUAL add and
  // IRETURN takes 4-11. add's header is at 12-15, with ILOAD a at 16, ILOAD b at 18, IADD at 20,
  // IRETURN at 21 and NOP at 22.
  dir.write("prog.txt", ".method main()\nBIPUSH 0\nBIPUSH 1\nINVOKEVIRTUAL add\nIRETURN\n.end\n"
                        ".method add(a, b)\nILOAD a\nILOAD b\nIADD\nIRETURN\nNOP\n.end\n");
  const ProcessResult result =
      runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path()));
  EXPECT_EQ(result.err, "prog.txt:4: warning: INVOKEVIRTUAL add takes 3 values, but the stack "
                        "holds 2\n"
                        "prog.txt:12: warning: no path from offset 16 reaches byte 22\n");
  EXPECT_EQ(result.exitStatus, 0);
  // A file of methods is a program file, so its first four bytes are the program magic number.
  EXPECT_EQ(toHex(readFile(dir.path() + "/out.bin").substr(0, 4)), "7f 49 4a 50");
}

} // namespace
} // namespace ijvm
