// Labels, the annotations that ijdis can add to a listing, warnings and the error limit.
#include "assembler/assembler.hpp"
#include "assembler/line_reader.hpp"
#include "assembler/token_line.hpp"
#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ijvm {
namespace {

using test::toHex;

// Like ProgramCase but without the program check: hex is compared verbatim to toHex's output, so
// it is written with single spaces.
struct SymbolCase {
  const char* name;
  std::string source;
  const char* hex; ///< the bytes when the source is accepted, "" when it is not
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// NOP lines enough to put a label out of a branch's reach.
std::string nops(int count) {
  // Each NOP is one byte, so count NOPs move whatever follows by count bytes.
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "NOP\n";
  }
  return text;
}

// `text` written `count` times.
std::string repeated(std::string_view text, int count) {
  // Builds words whose byte length is known, such as fifteen three-byte characters or ten
  // four-byte escapes.
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

// c.hex goes to the comparison as written, not through parseHex, so it must match toHex's spacing
// exactly.
void expectAssembly(const SymbolCase& c) {
  SCOPED_TRACE(c.name);
  std::istringstream source(c.source);
  const Assembly assembly = assemble(source, "prog.txt");
  EXPECT_EQ(assembly.errors, c.errors);
  EXPECT_EQ(assembly.warnings, c.warnings);
  EXPECT_EQ(toHex(assembly.bytes), c.hex);
}

// Branch operands are offsets from the branch's own opcode: in the first row BIPUSH 3 fills 0..1,
// loop is at 2, IFEQ at 3 reaches done at 12 with 00 09, and GOTO at 9 reaches loop with ff f9,
// -7. In the far-label row GOTO fills 0..2, 32765 NOPs fill 3..32767 and far lands at 32768, one
// past the largest forward offset.
TEST(SymbolicSourceTest, AssemblesOrReportsWithThePlace) {
  // In the shortening rows no word is shown past 40 bytes, escapes counted as shown: 40 'a', ten
  // four-byte \x80 escapes, and 13 three-byte 日 making 39 because a fourteenth would reach 42. In
  // the first row the report is 80 bytes, 'Unknown directive: ' included, before its last '...',
  // and the third row's four \033 escapes stop at 78 because a fifth would pass 80.
  const SymbolCase cases[] = {
      {"backward and forward branches",
       "BIPUSH 3\nloop: DUP\nIFEQ done\nIINC 1 -1\nGOTO loop\ndone:\nPOP\n",
       "10 03 59 99 00 09 84 01 ff a7 ff f9 57",
       {},
       {}},
      {"several labels on one line, then an instruction",
       "a: b: IFLT c\nc: _d9: IF_ICMPEQ _d9\nGOTO a",
       "9b 00 03 9f 00 00 a7 ff fa",
       {},
       {}},
      {"a label at the very end", "GOTO end\nend:", "a7 00 03", {}, {}},
      {"labels are case-sensitive", "x: NOP\nX: NOP\nGOTO X", "00 00 a7 ff ff", {}, {}},
      {"address fields from ijdis -a are skipped",
       "    0: BIPUSH           -5\n    2: WIDE          ILOAD            300\n",
       "10 fb c4 15 01 2c",
       {},
       {}},
      {"ijdis -al output with a label line",
       "L0:\n    0: NOP           \n    1: GOTO               L0\n",
       "00 a7 ff ff",
       {},
       {}},
      {"unknown-opcode lines, alone, after an address and after WIDE",
       "Unknown opcode: 0xff\n    1: Unknown opcode: 0x01\nWIDE          Unknown opcode: 0xc5\n",
       "ff 01 c4 c5",
       {},
       {}},
      {"a byte order mark before the first line", "\xEF\xBB\xBFNOP\n", "00", {}, {}},
      {"an unknown-opcode line naming a known opcode",
       "Unknown opcode: 0x10\nUnknown opcode: 0xc4\n",
       "10 c4",
       {},
       {"prog.txt:1: warning: 0x10 is the opcode of BIPUSH, not an unknown one: the bytes after "
        "it are its operands",
        "prog.txt:2: warning: 0xc4 is the opcode of WIDE, not an unknown one: the bytes after it "
        "are its operands"}},
      // The report is cut as a whole, after its words are: "Unknown directive: " counts too.
      {"many long words are shortened as a whole",
       ".x " + std::string(50, 'a') + " " + std::string(50, 'b') + " c d\n",
       "",
       {"prog.txt:1: Unknown directive: .x " + std::string(40, 'a') + "... " +
        std::string(14, 'b') + "..."},
       {}},
      // A cut counts the bytes shown, escapes included, and never splits an escape or a
      // character: stray bytes still show as escapes up to it.
      {"a word of stray bytes is shortened after its first escapes",
       std::string(50, '\x80'),
       "",
       {"prog.txt:1: Unknown directive: " + repeated("\\x80", 10) + "... "},
       {}},
      {"words of wide characters and of escapes are cut between them",
       repeated("日", 15) + " " + std::string(12, '\x1b'),
       "",
       {"prog.txt:1: Unknown directive: " + repeated("日", 13) + "... " + repeated("\\033", 4) +
        "..."},
       {}},
      {"operands out of range keep their low bits and say so",
       "BIPUSH 200\nGOTO 40000\nIINC 256 -129\nLDC_W -1\nWIDE ILOAD 300\nILOAD 300\n",
       "10 c8 a7 9c 40 84 00 7f 13 ff ff c4 15 01 2c 15 2c",
       {},
       {"prog.txt:1: warning: 200 is outside -128..127 and is stored as -56",
        "prog.txt:2: warning: 40000 is outside -32768..32767 and is stored as -25536",
        "prog.txt:3: warning: 256 is outside 0..255 and is stored as 0",
        "prog.txt:3: warning: -129 is outside -128..127 and is stored as 127",
        "prog.txt:4: warning: -1 is outside 0..65535 and is stored as 65535",
        "prog.txt:6: warning: 300 is outside 0..255 and is stored as 44",
        "prog.txt:6: note: write 'WIDE ILOAD 300' for a two-byte index"}},
      {"a warning stays beside its line's error",
       "a: NOP\na: BIPUSH 200\n",
       "",
       {"prog.txt:2: label 'a' is already defined on line 1"},
       {"prog.txt:2: warning: 200 is outside -128..127 and is stored as -56"}},
      {"an undefined label, named",
       "GOTO nowhere\nIFEQ here\nhere: NOP",
       "",
       {"prog.txt:1: undefined label 'nowhere'"},
       {}},
      {"a label defined twice",
       "top: NOP\nNOP\ntop: NOP\n",
       "",
       {"prog.txt:3: label 'top' is already defined on line 1"},
       {}},
      {"a label out of a branch's reach",
       "GOTO far\n" + nops(32765) + "far: NOP\nnear: NOP\n",
       "",
       {"prog.txt:1: label 'far' is 32768 bytes away, beyond a branch's reach of -32768..32767"},
       {}},
      {"a label as the operand of anything but a branch",
       "x: BIPUSH x\nIINC 1 x\n",
       "",
       {"prog.txt:1: operand 'x' is not a number or a constant defined above; BIPUSH cannot take "
        "a label, only a branch can",
        "prog.txt:2: operand 'x' is not a number or a constant defined above; IINC cannot take a "
        "label, only a branch can"},
       {}},
      {"a lower-case mnemonic gets a hint, a made-up one does not",
       "bipush 1\nfoo\nIf_icmpeq 0\n",
       "",
       {"prog.txt:1: Unknown directive: bipush 1 ", "prog.txt:1: note: did you mean 'BIPUSH'?",
        "prog.txt:2: Unknown directive: foo ", "prog.txt:3: Unknown directive: If_icmpeq 0 ",
        "prog.txt:3: note: did you mean 'IF_ICMPEQ'?"},
       {}},
      {"near misses of the listing's own forms are not taken",
       "Unknown opcode: 0xFF\n1 : NOP\n9lives: NOP\n",
       "",
       {"prog.txt:1: Unknown directive: Unknown opcode: 0xFF ",
        "prog.txt:2: Unknown directive: 1 : NOP ", "prog.txt:3: Unknown directive: 9lives: NOP "},
       {}},
  };
  // Out-of-range operands keep their low bits: 200 as a signed byte is 200 - 256 = -56 (c8), 40000
  // as a signed halfword is 40000 - 65536 = -25536 (9c 40), -129 wraps to 127 and -1 as an
  // unsigned halfword to 65535. A second 'a:' is an error, yet its line's warning is still
  // reported beside it.
  for (const SymbolCase& c : cases) {
    expectAssembly(c);
  }
}

// GOTO fills 0..2 and 32764 NOPs fill 3..32766, so far sits at 32767, 7f ff, the largest forward
// offset; one NOP more gives the error row of the test above.
TEST(SymbolicSourceTest, ABranchReachesExactlyItsFieldsRange) {
  std::istringstream source("GOTO far\n" + nops(32764) + "far: NOP\n");
  const Assembly assembly = assemble(source, "prog.txt");
  EXPECT_EQ(assembly.errors, std::vector<std::string>{});
  // Only the GOTO's three bytes are checked.
  EXPECT_EQ(toHex(assembly.bytes.substr(0, 3)), "a7 7f ff");
}

// DPU gets a hint while PO and IDA get none, so shorter words need a closer match. The 'Bad
// arglist' lines pad the mnemonic to 14 characters before the colon: 'IADD' takes ten spaces and
// 'INVOKEVIRTUAL' one.
TEST(SymbolicSourceTest, NotesSayWhatWasMeantOrWhatIsTaken) {
  const SymbolCase cases[] = {
      {"a misspelt mnemonic",
       "ISTROE 1\n",
       "",
       {"prog.txt:1: Unknown directive: ISTROE 1 ", "prog.txt:1: note: did you mean 'ISTORE'?"},
       {}},
      {"a short word needs a closer match",
       "DPU\nPO\nIDA\n",
       "",
       {"prog.txt:1: Unknown directive: DPU ", "prog.txt:1: note: did you mean 'DUP'?",
        "prog.txt:2: Unknown directive: PO ", "prog.txt:3: Unknown directive: IDA "},
       {}},
      {"case and a slip at once",
       "iStroe 1\n",
       "",
       {"prog.txt:1: Unknown directive: iStroe 1 ", "prog.txt:1: note: did you mean 'ISTORE'?"},
       {}},
      {"mnemonics of the JVM, in either case, even near an IJVM one",
       "INEG\nif_icmpne 3\n",
       "",
       {"prog.txt:1: Unknown directive: INEG ",
        "prog.txt:1: note: INEG is not an IJVM instruction; 'ijdis --instructions' lists them",
        "prog.txt:2: Unknown directive: if_icmpne 3 ",
        "prog.txt:2: note: if_icmpne is not an IJVM instruction; 'ijdis --instructions' lists "
        "them"},
       {}},
      {"labels near a defined one",
       "GOTO Loop\nIFEQ lopo\nIFLT elsewhere\nloop: NOP\n",
       "",
       {"prog.txt:1: undefined label 'Loop'", "prog.txt:1: note: did you mean 'loop'?",
        "prog.txt:2: undefined label 'lopo'", "prog.txt:2: note: did you mean 'loop'?",
        "prog.txt:3: undefined label 'elsewhere'"},
       {}},
      {"what each kind of instruction takes",
       "IADD 1\nIINC 1\nGOTO\nILOAD 1 2\nLDC_W\nINVOKEVIRTUAL 1 2\nIFEQ\n",
       "",
       {"prog.txt:1: IADD          : Bad arglist", "prog.txt:1: note: IADD takes no operand",
        "prog.txt:2: IINC          : Bad arglist",
        "prog.txt:2: note: IINC takes a variable index (0..255) and a constant (-128..127)",
        "prog.txt:3: GOTO          : Bad arglist",
        "prog.txt:3: note: GOTO takes a label or a branch offset (-32768..32767)",
        "prog.txt:4: ILOAD         : Bad arglist",
        "prog.txt:4: note: ILOAD takes a variable index (0..255, or 0..65535 after WIDE)",
        "prog.txt:5: LDC_W         : Bad arglist",
        "prog.txt:5: note: LDC_W takes a constant pool index (0..65535)",
        "prog.txt:6: INVOKEVIRTUAL : Bad arglist",
        "prog.txt:6: note: INVOKEVIRTUAL takes a constant pool index (0..65535)",
        "prog.txt:7: IFEQ          : Bad arglist",
        "prog.txt:7: note: IFEQ takes a label or a branch offset (-32768..32767)"},
       {}},
  };
  for (const SymbolCase& c : cases) {
    expectAssembly(c);
  }
}

TEST(SymbolicSourceTest, WideWarnsWhenItWidensAnotherLineOrNothing) {
  const SymbolCase cases[] = {
      {"a WIDE carried to a later ILOAD",
       "WIDE BIPUSH 3\nNOP\nILOAD 1\n",
       "c4 10 03 00 15 00 01",
       {},
       {"prog.txt:1: warning: this WIDE widens the ILOAD on line 3, not BIPUSH"}},
      {"two WIDEs carried to one ISTORE",
       "WIDE IINC 1 2\nWIDE POP\nISTORE 9\n",
       "c4 84 01 02 c4 57 36 00 09",
       {},
       {"prog.txt:1: warning: this WIDE widens the ISTORE on line 3, not IINC",
        "prog.txt:2: warning: this WIDE widens the ISTORE on line 3, not POP"}},
      {"a WIDE that widens nothing",
       "ILOAD 1\nWIDE DUP\nIADD\n",
       "15 01 c4 59 60",
       {},
       {"prog.txt:2: warning: this WIDE widens nothing: no ILOAD or ISTORE follows"}},
      {"WIDEs that widen their own line",
       "WIDE WIDE ILOAD 1\nWIDE ISTORE 2\n",
       "c4 c4 15 00 01 c4 36 00 02",
       {},
       {}},
      {"an index beyond a byte, without WIDE",
       "ILOAD 300\nISTORE 0x1ff\nIINC 300 1\n",
       "15 2c 36 ff 84 2c 01",
       {},
       {"prog.txt:1: warning: 300 is outside 0..255 and is stored as 44",
        "prog.txt:1: note: write 'WIDE ILOAD 300' for a two-byte index",
        "prog.txt:2: warning: 0x1ff is outside 0..255 and is stored as 255",
        "prog.txt:2: note: write 'WIDE ISTORE 0x1ff' for a two-byte index",
        "prog.txt:3: warning: 300 is outside 0..255 and is stored as 44"}},
      {"an index beyond two bytes, with WIDE",
       "WIDE ILOAD 70000\n",
       "c4 15 11 70",
       {},
       {"prog.txt:1: warning: 70000 is outside 0..65535 and is stored as 4464"}},
  };
  for (const SymbolCase& c : cases) {
    expectAssembly(c);
  }
}

TEST(SymbolicSourceTest, NumbersCommentsAndConstants) {
  const SymbolCase cases[] = {
      {"hexadecimal and character operands, and comments",
       "BIPUSH 0x1f ; semicolon\nBIPUSH -0X10 # hash\nBIPUSH 'A'\nBIPUSH '\\n'\nBIPUSH "
       "'\\''\nBIPUSH '\\\\'\nBIPUSH ';'\nBIPUSH ' '\nLDC_W 0xBEEF\nGOTO -0x3\n",
       "10 1f 10 f0 10 41 10 0a 10 27 10 5c 10 3b 10 20 13 be ef a7 ff fd",
       {},
       {}},
      {"constants, with or without a comma, from numbers or constants",
       ".equ N, 5\nBIPUSH N\n.equ M 0x10\nIINC N M\n.equ C,'a'\nBIPUSH C\n.equ D , N\n"
       "start: .equ E ,N\nWIDE ILOAD D\n",
       "10 05 84 05 10 10 61 c4 15 00 05",
       {},
       {}},
      {"any character literal as a constant's value, its comma or quote included",
       ".equ C ','\nBIPUSH C\n.equ D, ','\nBIPUSH D\n.equ E,';'\nBIPUSH E\n.equ F '\\''\nBIPUSH "
       "F\n.equ G , ' ' ; a space\nBIPUSH G\n.equ H,'\\\\'\nBIPUSH H\n",
       "10 2c 10 2c 10 3b 10 27 10 20 10 5c",
       {},
       {}},
      {"clipped values are shown as written",
       "BIPUSH 0xff\n.equ BIG 300\nILOAD BIG\n",
       "10 ff 15 2c",
       {},
       {"prog.txt:1: warning: 0xff is outside -128..127 and is stored as -1",
        "prog.txt:3: warning: BIG is outside 0..255 and is stored as 44",
        "prog.txt:3: note: write 'WIDE ILOAD BIG' for a two-byte index"}},
      {"malformed operands stay errors",
       "BIPUSH 0x\nBIPUSH 'AB'\nBIPUSH ''\nBIPUSH 'A\n"
       "BIPUSH '\\q'\nBIPUSH 0x-1\n",
       "",
       {"prog.txt:1: operand '0x' is not a number", "prog.txt:2: operand ''AB'' is not a number",
        "prog.txt:3: operand '\x27\x27' is not a number",
        "prog.txt:4: operand ''A' is not a number", "prog.txt:5: operand ''\\\\q'' is not a number",
        "prog.txt:6: operand '0x-1' is not a number"},
       {}},
      {"every misuse of a constant",
       ".equ N 1\n.equ N 2\nBIPUSH L\n.equ L 3\n.equ V abc\n.equ 1x 2\n.equ W\n.equ A B C\n"
       "x: NOP\n.equ x 1\ny: NOP\n.equ T 3\nGOTO T\nIFEQ U\n.equ U 4\nN: NOP\n.equ Z, 0x\n",
       "",
       {"prog.txt:2: constant 'N' is already defined on line 1",
        "prog.txt:3: operand 'L' is not a number or a constant defined above; BIPUSH cannot take "
        "a label, only a branch can",
        "prog.txt:5: constant 'V' needs a number for its value, not 'abc'",
        "prog.txt:6: '1x' cannot name a constant: a name is a letter or '_' followed by letters, "
        "digits and '_'",
        "prog.txt:7: '.equ' takes a name and a value: '.equ NAME, VALUE'",
        "prog.txt:8: '.equ' takes a name and a value: '.equ NAME, VALUE'",
        "prog.txt:10: 'x' is already a label, defined on line 9",
        "prog.txt:13: 'T' is a constant, but GOTO takes a label or a number",
        "prog.txt:16: 'N' is already a constant, defined on line 1",
        "prog.txt:17: constant 'Z' needs a number for its value, not '0x'",
        "prog.txt:14: 'U' is a constant, but IFEQ takes a label or a number"},
       {}},
  };
  for (const SymbolCase& c : cases) {
    expectAssembly(c);
  }
}

// The errors of a list of errors and the notes that follow them.
std::vector<std::string> withoutNotes(const std::vector<std::string>& messages) {
  // Keeps only messages without ': note: ', so just the errors are counted.
  std::vector<std::string> errors;
  for (const std::string& message : messages) {
    if (message.find(": note: ") == std::string::npos) {
      errors.push_back(message);
    }
  }
  return errors;
}

// Each row repeats one bad line; the run must show exactly twenty errors, one from each of the
// first twenty lines.
TEST(ErrorLimitTest, StopsAfterTwentyLinesWithErrors) {
  // However many things are wrong with a line, it is one error and counts once.
  const struct {
    const char* line;
    const char* twentieth; ///< the last error shown
  } cases[] = {
      {"FOO", "p:20: Unknown directive: FOO "},
      {"BIPUSH 1 2", "p:20: BIPUSH        : Bad arglist"},
      {"IINC x y",
       "p:20: operand 'x' is not a number or a constant defined above; IINC cannot take a label, "
       "only a branch can"},
      {"x: x: DUP 1", "p:20: label 'x' is already defined on line 1"},
  };
  for (const auto& c : cases) {
    // With 20 bad lines the undefined label at the end is what passes the limit; with 21 or 1000
    // the bad lines themselves do.
    for (const int bad : {20, 21, 1000}) {
      SCOPED_TRACE(std::to_string(bad) + " x " + c.line);
      std::string text;
      for (int i = 0; i < bad; ++i) {
        text += c.line + std::string("\n");
      }
      // The undefined label can only be reported after the last line is read, so it always comes
      // after the twentieth bad line's error.
      std::istringstream source(text + "GOTO missing\n");
      const Assembly assembly = assemble(source, "p");
      const std::vector<std::string> errors = withoutNotes(assembly.errors);
      ASSERT_EQ(errors.size(), 20U);
      for (std::size_t i = 0; i < errors.size(); ++i) {
        // Error i comes from line i + 1, so a line with several faults still reports a single
        // error.
        const std::string place = "p:" + std::to_string(i + 1) + ": ";
        EXPECT_EQ(errors[i].substr(0, place.size()), place);
      }
      EXPECT_EQ(errors.back(), c.twentieth);
      // A hint belongs to an error that was shown.
      std::istringstream lowerCase(text + "bipush 1\n");
      EXPECT_EQ(assemble(lowerCase, "p").errors, assembly.errors);
      // Exactly twenty is not too many: the run reaches the end, where nothing else is wrong
      // but the undefined label, which is the twenty-first.
      EXPECT_TRUE(assembly.gaveUp);
      EXPECT_EQ(assembly.bytes, "");
    }
  }
}

// splitTokens reads a word at a time past a line's end: every line handed out, whether it lies
// in one chunk of input, spans two or ends the input without a newline, has those bytes after it.
TEST(LineReaderTest, EveryLineIsFollowedByPaddingThatIsSet) {
  // Lines of 65530 and 70000 bytes and a last one without a newline stand for the situations named
  // above.
  const std::string spanning(70000, 'x');
  std::istringstream input(std::string(65530, 'a') + "\n" + spanning + "\nlast");
  // The second argument is the longest line accepted; 1 << 20 = 1048576 is far above 70000, so
  // every line here is returned.
  LineReader lines(*input.rdbuf(), 1 << 20);
  std::vector<std::string> seen;
  TokenList tokens;
  // next() gives Line until the input runs out, so the loop ends on End or on TooLong.
  while (lines.next() == LineReader::Status::Line) {
    seen.emplace_back(lines.line(), lines.length());
    // Under the sanitizers, a read past what the reader set aside fails here.
    ASSERT_TRUE(splitTokens(lines.line(), lines.length(), tokens));
    // The lines hold no blanks, so each splits into one token as long as the whole line.
    ASSERT_EQ(tokens.count, 1U);
    EXPECT_EQ(tokens.lengths[0], seen.back().size());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{std::string(65530, 'a'), spanning, "last"}));
}

TEST(LineReaderTest, SplitsLinesAndStopsAtOneTooLong) {
  // With a limit of 10, 'c' and nine x make exactly 10 bytes and are accepted; the blank line
  // comes back as a line of length 0.
  std::istringstream input("ab\n\nc" + std::string(9, 'x') + "\nlast");
  LineReader lines(*input.rdbuf(), 10);
  ASSERT_EQ(lines.next(), LineReader::Status::Line);
  EXPECT_EQ(std::string(lines.line(), lines.length()), "ab");
  ASSERT_EQ(lines.next(), LineReader::Status::Line);
  EXPECT_EQ(lines.length(), 0U);
  ASSERT_EQ(lines.next(), LineReader::Status::Line);
  // Building a std::string from the bare pointer reads up to a NUL, so this also checks that the
  // line is terminated right after its bytes.
  EXPECT_EQ(std::string(lines.line()), "c" + std::string(9, 'x'));
  ASSERT_EQ(lines.next(), LineReader::Status::Line);
  EXPECT_EQ(std::string(lines.line()), "last");
  // The last line counts even without a newline.
  EXPECT_EQ(lines.lineNumber(), 4U);
  EXPECT_EQ(lines.next(), LineReader::Status::End);

  std::istringstream longer("ok\n" + std::string(11, 'y') + "\n");
  LineReader limited(*longer.rdbuf(), 10);
  EXPECT_EQ(limited.next(), LineReader::Status::Line);
  // Eleven y pass the limit of 10 by one.
  EXPECT_EQ(limited.next(), LineReader::Status::TooLong);
  // The number is that of the overlong line, not of the last line returned.
  EXPECT_EQ(limited.lineNumber(), 2U);
}

TEST(LineReaderTest, AnOverlongLineIsAnErrorThatStopsTheRun) {
  std::istringstream source("NOP\n" + std::string(kMaxLineLength + 1, ' ') + "\nDUP 1\n");
  const Assembly assembly = assemble(source, "p");
  EXPECT_EQ(assembly.errors, std::vector<std::string>{"p:2: line is longer than 2097152 bytes"});
  EXPECT_EQ(assembly.bytes, "");
}

} // namespace
} // namespace ijvm
