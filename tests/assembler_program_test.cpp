// Programs in source: `.const`, `.method` ... `.end` and `.local`, names as operands, each
// source's whole program file written out by hand, and every error with its exact message.
#include "assembler/assembler.hpp"
#include "program/program_file.hpp"
#include "support/capture.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace ijvm {
namespace {

using test::toHex;

// One table row: `name` labels the row in failure output, `source` is assembled as prog.txt, and
// `errors` and `warnings` must match the reported messages exactly and in order, notes included.
struct ProgramCase {
  const char* name;
  std::string source;
  const char* hex; ///< the program file when the source is accepted, "" when it is not
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// The messages and bytes of `c`; a program file comes with the program it holds, as the reader
// reads it, and a raw body with none.
void expectAssembly(const ProgramCase& c) {
  // Every row runs through this one helper inside a loop, so the trace is what tells which row
  // failed.
  SCOPED_TRACE(c.name);
  std::istringstream source(c.source);
  // The file name given here opens every message, which is why each expected message starts with
  // 'prog.txt:' and its line.
  const Assembly assembly = assemble(source, "prog.txt");
  EXPECT_EQ(assembly.errors, c.errors);
  EXPECT_EQ(assembly.warnings, c.warnings);
  // Expected hex may group bytes with extra spaces; passing it through parseHex and then toHex
  // puts it in the same spacing as the actual bytes, and a mismatch prints as readable hex.
  EXPECT_EQ(toHex(assembly.bytes), toHex(test::parseHex(c.hex)));
  // Only output that opens with the program-file magic is read back. Reading it must succeed and
  // give exactly assembly.program, so the program handed back and the file written cannot differ;
  // a raw body or a rejected source must carry no program at all.
  if (hasProgramMagic(assembly.bytes)) {
    const auto read = readProgramFile(assembly.bytes);
    // ASSERT ends this helper call before std::get, which would throw on the wrong alternative;
    // the calling loop still goes on to the next row.
    ASSERT_TRUE(std::holds_alternative<Program>(read));
    EXPECT_EQ(assembly.program, std::get<Program>(read));
  } else {
    EXPECT_FALSE(assembly.program.has_value());
  }
}

// `line` written `count` times, each with its number after `prefix`, joined by `separator`.
std::string numbered(std::string_view prefix, int count, std::string_view separator) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // The separator goes before every item but the first, so nothing trails: numbered("p_", 3, ",
    // ") gives "p_0, p_1, p_2". A caller that wants a separator after the last item appends it
    // itself, as the pool-full row does with " 0\n".
    text.append(i == 0 ? "" : separator).append(prefix).append(std::to_string(i));
  }
  return text;
}

// Each accepted source against its complete program file, byte by byte, with no errors and
// warnings only where a row lists them.
TEST(ProgramSourceTest, WritesTheWholeProgramFile) {
  // In the second row main's 12 bytes are a 4-byte header and 8 bytes of code, and twice's 23 are
  // a header and 19 code bytes, so the method area ends at 35, the 00 00 00 23 in the file. A
  // header's first halfword is 01 for main() and 02 for twice(x), and ILOAD x uses index 1 and sum
  // index 2, so no name takes index 0.
  const ProgramCase cases[] = {
      {"the smallest program: one method and no name to store",
       ".method main()\nBIPUSH 1\nIRETURN\n.end\n",
       "7f 49 4a 50  00 01  00 01  00 00 00 00  00 01  00 00  00 00 00 07"
       "  00 01 00 00  10 01 ac"
       "  00 00 00 00",
       {},
       {}},
      // Pool: LIMIT 0, main 1, twice 2 (called before it is defined). main spans 0..12, twice
      // 12..35 with one parameter and one local.
      {"names of a pool constant, methods, a parameter and a local",
       ".equ ZERO, 0\n"
       ".const LIMIT 10\n"
       ".method main()\n"
       "BIPUSH ZERO\n"
       "BIPUSH 4\n"
       "INVOKEVIRTUAL twice\n"
       "IRETURN\n"
       ".end\n"
       "\n"
       ".method twice(x)\n"
       ".local sum\n"
       "ILOAD x\n"
       "ILOAD x\n"
       "IADD\n"
       "ISTORE sum\n"
       "IINC sum 1\n"
       "WIDE ILOAD sum\n"
       "LDC_W LIMIT\n"
       "IADD\n"
       "IRETURN\n"
       ".end\n",
       "7f 49 4a 50  00 01"
       "  00 03  00 00 00 0a  00 00 00 00  00 00 00 0c"
       "  00 02  00 01 00 02"
       "  00 00 00 23"
       "  00 01 00 00  10 00 10 04 b6 00 02 ac"
       "  00 02 00 01  15 01 15 01 60 36 02 84 02 01 c4 15 00 02 13 00 00 60 ac"
       "  00 00 00 00"
       "  05 4c 49 4d 49 54"
       "  00  00 00"
       "  05 74 77 69 63 65  01 78  03 73 75 6d  00 00",
       {},
       {}},
      // Pool: c0 0, main 1, helper 2; main spans 0..18, helper 18..25. Each method has its own
      // `back`; L4 stands at 4, so it is not stored; c0 is its constant's default name.
      {"labels of their own method, numbers where names go, default names stored empty",
       ".const c0 -1\n"
       ".method main()\n"
       "L4: BIPUSH 0\n"
       "LDC_W 0\n"
       "INVOKEVIRTUAL 2\n"
       "back: IFEQ L4\n"
       "GOTO back\n"
       ".end\n"
       ".method helper()\n"
       "back: BIPUSH 1\n"
       "IRETURN\n"
       ".end\n",
       "7f 49 4a 50  00 01"
       "  00 03  ff ff ff ff  00 00 00 00  00 00 00 12"
       "  00 02  00 01 00 02"
       "  00 00 00 19"
       "  00 01 00 00  10 00 13 00 00 b6 00 02 99 ff f8 a7 ff fd"
       "  00 01 00 00  10 01 ac"
       "  00 00 00 00"
       "  00"
       "  00  00 01  00 00 00 0c 04 62 61 63 6b"
       "  06 68 65 6c 70 65 72  00 01  00 00 00 16 04 62 61 63 6b",
       {},
       {}},
      {"a pool constant's value in any number form, kept in 32 bits",
       ".equ BIG, 0xffffffff\n.const A BIG\n.const B 'A'\n.const C 5000000000\n"
       ".method main()\n.end\n",
       "7f 49 4a 50  00 01"
       "  00 04  ff ff ff ff  00 00 00 41  2a 05 f2 00  00 00 00 00"
       "  00 01  00 03  00 00 00 04  00 01 00 00  00 00 00 00"
       "  01 41  01 42  01 43  00 00 00",
       {},
       {"prog.txt:4: warning: 5000000000 is outside -2147483648..4294967295 and is stored as "
        "705032704"}},
  };
  // Labels are method-area offsets, header included: in the third row IFEQ at 12 stores ff f8, -8,
  // to reach L4 at 4, and GOTO at 15 stores ff fd, -3, to reach back at 12. The fourth row's
  // 5000000000 loses 4294967296 and is kept as 705032704, 2a 05 f2 00.
  for (const ProgramCase& c : cases) {
    expectAssembly(c);
  }
}

// Each row's errors, in the order reported: most as their line is read, those that need the
// whole source at its end.
TEST(ProgramSourceTest, ReportsEachErrorAtItsLine) {
  const std::string main = ".method main()\nBIPUSH 0\nIRETURN\n.end\n";
  const ProgramCase cases[] = {
      {"a call of a name never defined, with the nearest method",
       main + ".method caller()\nBIPUSH 0\nINVOKEVIRTUAL mian\nIRETURN\n.end\n",
       "",
       {"prog.txt:7: undefined name 'mian'", "prog.txt:7: note: did you mean 'main'?"},
       {}},
      {"a pool constant never defined",
       ".method main()\nLDC_W LIMIT\nIRETURN\n.end\n",
       "",
       {"prog.txt:2: undefined name 'LIMIT'"},
       {}},
      {"a method defined twice",
       main + ".method max(a, b)\n.end\n.method max()\n.end\n",
       "",
       {"prog.txt:7: 'max' is already a method, defined on line 5"},
       {}},
      {"a pool constant named as a method, and as a constant of .equ",
       ".equ N, 1\n" + main + ".const main 1\n.const N 2\n",
       "",
       {"prog.txt:6: 'main' is already a method, defined on line 2",
        "prog.txt:7: 'N' is already a constant, defined on line 1"},
       {}},
      {"parameters, locals and labels clash within their method",
       ".const LIMIT 1\n.method main(a, a)\n.local b, a, LIMIT\nb: LIMIT: BIPUSH 0\n.end\n",
       "",
       {"prog.txt:2: 'a' is already a parameter of 'main', defined on line 2",
        "prog.txt:3: 'a' is already a parameter of 'main', defined on line 2",
        "prog.txt:4: 'b' is already a local of 'main', defined on line 3"},
       {}},
      {"a label and a parameter clash with a pool constant or method defined later",
       ".method main(late)\nother: BIPUSH 0\nIRETURN\n.end\n.method other()\n.end\n"
       ".const late 3\n",
       "",
       {"prog.txt:5: 'other' is already a label in 'main', defined on line 2",
        "prog.txt:7: 'late' is already a parameter of 'main', defined on line 1"},
       {}},
      {"a constant of .equ named as a name of a method",
       main + ".equ main, 3\n",
       "",
       {"prog.txt:5: 'main' is already a method, defined on line 1"},
       {}},
      {"INVOKEVIRTUAL of a pool constant, before and after its definition",
       ".const LIMIT 5\n.method main()\nINVOKEVIRTUAL LIMIT\nINVOKEVIRTUAL LATER\nIRETURN\n.end\n"
       ".const LATER 6\n",
       "",
       {"prog.txt:3: INVOKEVIRTUAL takes a method, but 'LIMIT' is a pool constant, defined on "
        "line 1",
        "prog.txt:4: INVOKEVIRTUAL takes a method, but 'LATER' is a pool constant, defined on "
        "line 7"},
       {}},
      {"LDC_W of a method, and ILOAD of a pool constant",
       ".const LIMIT 5\n.method main(a)\nLDC_W main\nILOAD LIMIT\nLDC_W a\nIRETURN\n.end\n",
       "",
       {"prog.txt:3: LDC_W takes a pool constant, but 'main' is a method, defined on line 2",
        "prog.txt:4: ILOAD takes a parameter or local, but 'LIMIT' is a pool constant, defined "
        "on line 1",
        "prog.txt:5: LDC_W takes a pool constant, but 'a' is a parameter of 'main', defined on "
        "line 2"},
       {}},
      {"a variable not declared, after WIDE and in IINC too",
       ".method main(n)\nBIPUSH 0\nISTORE i\nWIDE ILOAD j\nIINC k 1\nIRETURN\n.end\n",
       "",
       {"prog.txt:3: 'i' is not a parameter or local of 'main'",
        "prog.txt:3: note: declare it with '.local i'",
        "prog.txt:4: 'j' is not a parameter or local of 'main'",
        "prog.txt:4: note: declare it with '.local j'",
        "prog.txt:5: 'k' is not a parameter or local of 'main'",
        "prog.txt:5: note: declare it with '.local k'"},
       {}},
      {"a method's names are not another's",
       ".method main(a)\nloop: BIPUSH 0\nIRETURN\n.end\n.method other()\nILOAD a\nGOTO "
       "loop\n.end\n",
       "",
       {"prog.txt:6: 'a' is not a parameter or local of 'other'",
        "prog.txt:6: note: declare it with '.local a'", "prog.txt:7: undefined label 'loop'"},
       {}},
      {"a label named L and a number is at that offset or nowhere",
       ".method main()\nL4: BIPUSH 0\nL5: IRETURN\n.end\n",
       "",
       {"prog.txt:3: 'L5' cannot name the label at offset 6: the names L<number> are kept for "
        "the labels at those offsets"},
       {}},
      {"names that no program file can store",
       ".const 9lives 1\n.method L12()\n.end\n.method " + std::string(256, 'm') +
           "()\n.end\n.method main(p, _ok, x-y)\n.end\n",
       "",
       {"prog.txt:1: '9lives' cannot name a pool constant: a name is a letter or '_' followed "
        "by letters, digits and '_'",
        "prog.txt:2: 'L12' cannot name a method: the names L<number> are kept for the labels at "
        "those offsets",
        "prog.txt:4: '" + std::string(40, 'm') +
            "...' cannot name a method: a name is at most 255 bytes long",
        "prog.txt:6: 'x-y' cannot name a parameter: a name is a letter or '_' followed by "
        "letters, digits and '_'"},
       {}},
      {"directives out of their place",
       ".end\n.local x\n.method main()\nBIPUSH 0\n.local x\n.method next()\nIRETURN\n",
       "",
       {"prog.txt:1: '.end' without '.method'", "prog.txt:2: '.local' outside a method",
        "prog.txt:5: '.local' after code: it comes right after '.method', before any "
        "instruction or label",
        "prog.txt:6: '.method' inside method 'main', which has no '.end'"},
       {}},
      {"a method left open at the end",
       ".method main()\nBIPUSH 0\nIRETURN\n",
       "",
       {"prog.txt:1: method 'main' has no '.end'"},
       {}},
      {"a label before .local is code before it",
       ".method main()\nstart:\n.local x\n.end\n",
       "",
       {"prog.txt:3: '.local' after code: it comes right after '.method', before any "
        "instruction or label"},
       {}},
      {"code and labels outside every method, before the first and after one",
       "BIPUSH 0\n.const ONE 1\n" + main + "NOP\nlater:\n",
       "",
       {"prog.txt:1: code outside a method: in a program, instructions and labels go between "
        "'.method' and '.end'",
        "prog.txt:7: code outside a method: in a program, instructions and labels go between "
        "'.method' and '.end'",
        "prog.txt:8: code outside a method: in a program, instructions and labels go between "
        "'.method' and '.end'"},
       {}},
      {"a label first, outside every method",
       "top:\n" + main,
       "",
       {"prog.txt:1: code outside a method: in a program, instructions and labels go between "
        "'.method' and '.end'"},
       {}},
      {"a program without main, said at the line that made it one",
       "// none\n.const A 1\n.method helper()\n.end\n",
       "",
       {"prog.txt:2: no method 'main': a program starts in it"},
       {}},
      {"directives without what they take",
       ".const A\n.const B q\n.method main\n.end\n.method m(a))\n.end x\n.method n()\n.local\n"
       ".end\n",
       "",
       {"prog.txt:1: '.const' takes a name and a value: '.const NAME VALUE'",
        "prog.txt:2: pool constant 'B' needs a number for its value, not 'q'",
        "prog.txt:3: '.method' takes a name and its parameters: '.method NAME(P1, P2)'",
        "prog.txt:5: '.method' takes a name and its parameters: '.method NAME(P1, P2)'",
        "prog.txt:6: '.end' takes nothing after it",
        "prog.txt:8: '.local' takes names: '.local V1, V2'"},
       {}},
      {"more parameters than a header counts",
       ".method main(" + numbered("p_", 65535, ", ") + ")\n.end\n",
       "",
       {"prog.txt:1: method 'main' has more than 65534 parameters"},
       {}},
      {"more variables than WIDE reaches",
       ".method main(a)\n.local " + numbered("v_", 65535, ", ") + "\n.end\n",
       "",
       {"prog.txt:2: method 'main' has more than 65535 parameters and locals: WIDE reaches "
        "index 65535 at most"},
       {}},
      {"more pool entries than the pool holds",
       numbered(".const c_", 65535, " 0\n") + " 0\n" + main,
       "",
       {"prog.txt:65536: the pool is full: it holds at most 65535 pool constants and methods",
        "prog.txt:1: no method 'main': a program starts in it"},
       {}},
  };
  // The limit rows miss by one: 65535 named parameters pass 65534, and 'a' with 65535 locals make
  // 65536 names, one more than WIDE's 65535.
  for (const ProgramCase& c : cases) {
    expectAssembly(c);
  }
}

// A source without `.const` or `.method` is a raw body, however it uses the other directives'
// words: what it gives is as before.
TEST(ProgramSourceTest, SourcesWithoutProgramDirectivesStayRawBodies) {
  // In a raw body L7 is an ordinary label at offset 0, so GOTO at offset 1 stores ff ff, -1, where
  // a program rejects L<number> names for labels not at that offset. A bare name after ILOAD is a
  // plain operand error, not a missing variable.
  const ProgramCase cases[] = {
      {"labels and constants", ".equ N, 2\ntop: BIPUSH N\nGOTO top\n", "10 02 a7 ff fe", {}, {}},
      {"a label that looks made up", "L7: NOP\nGOTO L7\n", "00 a7 ff ff", {}, {}},
      {"a name after ILOAD is no variable",
       "ILOAD i\n",
       "",
       {"prog.txt:1: operand 'i' is not a number or a constant defined above; ILOAD cannot take "
        "a label, only a branch can"},
       {}},
  };
  for (const ProgramCase& c : cases) {
    expectAssembly(c);
  }
}

// The program in the result is the one the file holds, read back, and the listing's lines are
// placed by method-area offsets.
TEST(ProgramSourceTest, TheResultHoldsTheProgramReadBackFromItsFile) {
  // Drops every report, so only the returned result is checked here.
  class Silent : public Diagnostics {
    void report(Kind, std::string_view) override {}
  } diagnostics;
  std::istringstream source(".const K 7\n.method main()\nBIPUSH 0\nIRETURN\n.end\n");
  // This overload reads the stream buffer and sends each message to diagnostics; its result also
  // carries programLines.
  const AssemblyResult result = assemble(*source.rdbuf(), "prog.txt", diagnostics);
  ASSERT_TRUE(result.program.has_value());
  const auto read = readProgramFile(result.bytes);
  ASSERT_TRUE(std::holds_alternative<Program>(read));
  EXPECT_EQ(*result.program, std::get<Program>(read));
  // The method area is main alone: a 4-byte header, BIPUSH 0 at offset 4 and IRETURN at 6.
  EXPECT_EQ(toHex(result.program->methodArea), "00 01 00 00 10 00 ac");
  EXPECT_EQ(result.programLines.lineOf(0), 2U);
  EXPECT_EQ(result.programLines.lineOf(4), 3U);
  EXPECT_EQ(result.programLines.lineOf(6), 4U);
}

} // namespace
} // namespace ijvm
