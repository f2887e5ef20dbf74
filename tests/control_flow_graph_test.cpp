// The control-flow graph of --cfg: worked graphs for branches to every kind of target, IRETURN,
// unknown bytes and inputs cut short; generated programs whose graph holds the listing's lines,
// block by block, with the edges that their last lines call for; and the graphs rendered by dot.
#include "decode/records.hpp"
#include "driver/disassembler.hpp"
#include "instructions/instruction.hpp"
#include "instructions/instruction_table.hpp"
#include "io/input_buffer.hpp"
#include "support/aimed_programs.hpp"
#include "support/capture.hpp"
#include "support/process.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ijvm {
namespace {

// One --cfg run: the captured graph text and how decoding ended.
struct Graphed {
  std::string text;
  DisassemblyStatus status;
};

// Lists through the shared capture helper with the graph option on; addresses and labels switch
// together so a test can show they change nothing.
Graphed graphOf(const std::string& program, bool addressesAndLabels = false) {
  ListingOptions options;
  options.controlFlowGraph = true;
  options.addresses = addressesAndLabels;
  options.labels = addressesAndLabels;
  const test::CapturedListing listed = test::listCaptured(program, options);
  return {listed.text, listed.status};
}

// The header every graph starts with, before the first block.
const char* const kGraphStart = "digraph ijdis {\n  node [shape=box, fontname=\"monospace\"];\n";

TEST(ControlFlowGraphTest, WritesTheBlocksAndTheirEdges) {
  // Each branch's target is its own offset plus the signed operand: block_14's GOTO -15 reaches 14
  // - 15 = -1, outside; block_17's IF_ICMPEQ 100 reaches 117; block_3's GOTO 1 reaches 4, inside
  // its own three-byte line. Targets that start no line get one dashed node each, after all
  // blocks, in numeric order, as with -13, -2, 25 and 106 in the outside-targets case, where -2 is
  // reached twice.
  const struct {
    const char* name;
    const char* program;
    const char* graph; ///< after kGraphStart
    DisassemblyStatus status;
  } cases[] = {
      {"branches to every kind of target, and a return",
       // IFEQ to 6; GOTO to its own operand; IRETURN; WIDE ILOAD 1; IFLT to the byte after the
       // WIDE; GOTO before the input; IF_ICMPEQ past it; GOTO to its end.
       "99 00 06 a7 00 01 ac c4 15 00 01 9b ff fd a7 ff f1 9f 00 64 a7 00 03",
       "  block_0 [label=\"    0: IFEQ               L6\\l\"];\n"
       "  block_0 -> block_6 [label=\"taken\"];\n"
       "  block_0 -> block_3 [label=\"fall through\"];\n"
       "  block_3 [label=\"    3: GOTO                1\\l\"];\n"
       "  block_3 -> \"target_4\" [label=\"taken\"];\n"
       "  \"target_4\" [style=dashed, label=\"offset 4: inside the line at offset 3\"];\n"
       "  block_6 [label=\"L6:\\l    6: IRETURN       \\l\"];\n"
       "  block_7 [label=\"    7: WIDE          ILOAD              1\\l"
       "   11: IFLT               -3\\l\"];\n"
       "  block_7 -> \"target_8\" [label=\"taken\"];\n"
       "  block_7 -> block_14 [label=\"fall through\"];\n"
       "  \"target_8\" [style=dashed, label=\"offset 8: inside the line at offset 7\"];\n"
       "  block_14 [label=\"   14: GOTO              -15\\l\"];\n"
       "  block_14 -> \"target_-1\" [label=\"taken\"];\n"
       "  block_17 [label=\"   17: IF_ICMPEQ         100\\l\"];\n"
       "  block_17 -> \"target_117\" [label=\"taken\"];\n"
       "  block_17 -> block_20 [label=\"fall through\"];\n"
       "  block_20 [label=\"   20: GOTO              L23\\l\"];\n"
       "  block_20 -> \"target_23\" [label=\"taken\"];\n"
       "  \"target_-1\" [style=dashed, label=\"offset -1: outside the input\"];\n"
       "  \"target_23\" [style=dashed, label=\"offset 23: the end of the input\"];\n"
       "  \"target_117\" [style=dashed, label=\"offset 117: outside the input\"];\n"
       "}\n",
       DisassemblyStatus::Complete},
      {"a line that a branch targets starts a block, which the one before falls into",
       "ff 00 a7 ff ff",
       "  block_0 [label=\"    0: Unknown opcode: 0xff\\l\"];\n"
       "  block_0 -> block_1 [label=\"fall through\"];\n"
       "  block_1 [label=\"L1:\\l    1: NOP           \\l    2: GOTO               L1\\l\"];\n"
       "  block_1 -> block_1 [label=\"taken\"];\n"
       "}\n",
       DisassemblyStatus::Complete},
      {"a conditional branch at the end falls through to nothing", "00 99 ff ff",
       "  block_0 [label=\"L0:\\l    0: NOP           \\l    1: IFEQ               L0\\l\"];\n"
       "  block_0 -> block_0 [label=\"taken\"];\n"
       "}\n",
       DisassemblyStatus::Complete},
      {"a branch after WIDEs", "c4 c4 a7 00 05 00 00 ac",
       "  block_0 [label=\"    0: WIDE          WIDE          GOTO               L7\\l\"];\n"
       "  block_0 -> block_7 [label=\"taken\"];\n"
       "  block_5 [label=\"    5: NOP           \\l    6: NOP           \\l\"];\n"
       "  block_5 -> block_7 [label=\"fall through\"];\n"
       "  block_7 [label=\"L7:\\l    7: IRETURN       \\l\"];\n"
       "}\n",
       DisassemblyStatus::Complete},
      {"cut short", "00 99 00",
       "  block_0 [label=\"    0: NOP           \\l    1: IFEQ                0\\l"
       "(input ends inside the operands of IFEQ)\\l\"];\n"
       "}\n",
       DisassemblyStatus::InputCutShort},
      {"ending in WIDE", "a7 00 03 c4",
       "  block_0 [label=\"    0: GOTO               L3\\l\"];\n"
       "  block_0 -> block_3 [label=\"taken\"];\n"
       "  block_3 [label=\"L3:\\l    3: WIDE          \\l(input ends after WIDE)\\l\"];\n"
       "}\n",
       DisassemblyStatus::InputEndsAfterWide},
      {"targets outside the input, each named once, in order",
       "a7 ff fe a7 ff f0 a7 00 64 a7 00 10 a7 ff f2",
       "  block_0 [label=\"    0: GOTO               -2\\l\"];\n"
       "  block_0 -> \"target_-2\" [label=\"taken\"];\n"
       "  block_3 [label=\"    3: GOTO              -16\\l\"];\n"
       "  block_3 -> \"target_-13\" [label=\"taken\"];\n"
       "  block_6 [label=\"    6: GOTO              100\\l\"];\n"
       "  block_6 -> \"target_106\" [label=\"taken\"];\n"
       "  block_9 [label=\"    9: GOTO               16\\l\"];\n"
       "  block_9 -> \"target_25\" [label=\"taken\"];\n"
       "  block_12 [label=\"   12: GOTO              -14\\l\"];\n"
       "  block_12 -> \"target_-2\" [label=\"taken\"];\n"
       "  \"target_-13\" [style=dashed, label=\"offset -13: outside the input\"];\n"
       "  \"target_-2\" [style=dashed, label=\"offset -2: outside the input\"];\n"
       "  \"target_25\" [style=dashed, label=\"offset 25: outside the input\"];\n"
       "  \"target_106\" [style=dashed, label=\"offset 106: outside the input\"];\n"
       "}\n",
       DisassemblyStatus::Complete},
      {"an empty input", "-", "}\n", DisassemblyStatus::Complete},
  };
  // An input cut short still gets its graph; its ending is a last label line of the final block,
  // and a cut-short branch gets no edge.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = test::parseHex(c.program);
    const Graphed graphed = graphOf(program);
    EXPECT_EQ(graphed.text, kGraphStart + std::string(c.graph));
    EXPECT_EQ(graphed.status, c.status);
    // Addresses and labels are what the nodes show anyway.
    EXPECT_EQ(graphOf(program, true).text, graphed.text);
  }
}

// A node's lines go into its dot string as they are: no mnemonic, and so no line cut short, and no
// line of any opcode with any operands, WIDE or not, holds a quote or a backslash.
TEST(ControlFlowGraphTest, NoLineNeedsEscapingInADotString) {
  // First the mnemonics themselves, for every entry in the table.
  Instruction** const table = instructionTable();
  for (int entry = 0; entry < instructionCount(); ++entry) {
    EXPECT_EQ(table[entry]->mnemonic.find_first_of("\"\\"), std::string::npos)
        << table[entry]->mnemonic;
  }
  // Operand bytes of all zeros, all ones, and quote and backslash bytes, which must show only as
  // numbers or mnemonics.
  const std::string operandPatterns[] = {"", std::string(4, '\0'), "\xff\xff\xff\xff", "\"\\\"\\"};
  for (int byte = 0; byte < 256; ++byte) {
    for (const std::string& operands : operandPatterns) {
      // Each byte is tried alone and after a WIDE prefix.
      for (const std::string_view prefix : {std::string_view(), std::string_view("\xc4")}) {
        const std::string program = std::string(prefix) + static_cast<char>(byte) + operands;
        SCOPED_TRACE(test::toHex(program));
        std::istringstream lines(graphOf(program).text);
        for (std::string line; std::getline(lines, line);) {
          const std::size_t open = line.find(" [label=\"");
          // Only block node statements carry listing lines; the header, edges, dashed target nodes
          // and the closing brace are skipped.
          if (line.rfind("  block_", 0) != 0 || line.find(" -> ") != std::string::npos) {
            continue;
          }
          ASSERT_NE(open, std::string::npos) << line;
          ASSERT_TRUE(line.ends_with("\\l\"];")) << line;
          // Drops the 9 characters of the label opening and the closing 3 of the quote, bracket
          // and semicolon, leaving the lines with their \l separators.
          std::string shown = line.substr(open + 9, line.size() - open - 9 - 3);
          // Erases every \l; the search resumes at the same index because the erase shifted the
          // rest left, and any quote or backslash left over would be unescaped.
          for (std::size_t end = shown.find("\\l"); end != std::string::npos;
               end = shown.find("\\l", end)) {
            shown.erase(end, 2);
          }
          EXPECT_EQ(shown.find_first_of("\"\\"), std::string::npos) << line;
        }
      }
    }
  }
}

// A graph read back: each node's label lines, and each edge.
struct ReadGraph {
  std::vector<std::pair<std::string, std::vector<std::string>>> blocks; ///< in order
  std::map<std::string, std::string> targets;                           ///< node to label
  std::set<std::string> edges;                                          ///< "from -> to label"
};

// Reads the graph as ijdis writes it, one statement a line.
ReadGraph readGraph(const std::string& text) {
  ReadGraph graph;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t label = line.find(" [label=\"");
    const std::size_t arrow = line.find(" -> ");
    // A block node statement: block indentation, a label, and no arrow.
    if (line.rfind("  block_", 0) == 0 && arrow == std::string::npos &&
        label != std::string::npos) {
      std::vector<std::string> shown;
      std::string current;
      // Walks the label up to its closing quote, ending a line at each \l and taking the character
      // after any other backslash as itself.
      for (std::size_t at = label + 9; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && line[at + 1] == 'l') {
          shown.push_back(current);
          current.clear();
          ++at;
        } else {
          current += line[at] == '\\' ? line[++at] : line[at];
        }
      }
      // The node name sits between the two spaces of indentation and the label attribute.
      graph.blocks.emplace_back(line.substr(2, label - 2), shown);
    } else if (arrow != std::string::npos) {
      const std::size_t edgeLabel = line.find("[label=\"");
      graph.edges.insert(line.substr(2, label - 2) + " " +
                         line.substr(edgeLabel + 8, line.find('"', edgeLabel + 8) - edgeLabel - 8));
    } else if (line.rfind("  \"target_", 0) == 0) {
      const std::size_t text = line.find("label=\"") + 7;
      graph.targets[line.substr(2, line.find(' ', 2) - 2)] =
          line.substr(text, line.find('"', text) - text);
    }
  }
  return graph;
}

// The mnemonics whose lines carry a branch target; of these only GOTO has no fall-through edge.
const std::set<std::string> kBranches{"GOTO", "IFEQ", "IFLT", "IF_ICMPEQ"};

// The mnemonic of an addressed listing line: the first word after its WIDE fields.
std::string mnemonicOf(const std::string& line) {
  // Starts after the address: "    7: WIDE          ILOAD              1" yields ILOAD, and an
  // unknown byte's line yields "Unknown".
  std::istringstream words(line.substr(line.find(": ") + 2));
  std::string word;
  while (words >> word && word == "WIDE") {
  }
  return word;
}

// The blocks and edges that a program's graph must have, from its listing with -al, the
// targets of its branches and the mnemonics that end a block, stated here again.
void checkAgainstListing(const std::string& program, const ReadGraph& graph) {
  // Lists with addresses and labels to get offsets and label lines, then decodes a fresh buffer
  // over the same bytes to get each instruction's branch target.
  ListingOptions options;
  options.addresses = true;
  options.labels = true;
  InputBuffer input{std::string_view(program)};
  test::CapturedStream out(std::cout);
  const DisassemblyStatus status = disassemble(input, options).status;
  const std::string listing = out.text();
  std::vector<DecodeRecord> records;
  InputBuffer again{std::string_view(program)};
  // One record per instruction line, in order; records[last] below relies on that.
  decodeRecords(again, [&](const DecodeRecord& record) { records.push_back(record); });

  // The listing's lines, each instruction line with the label line before it.
  struct Line {
    std::vector<std::string> shown;
    std::uint64_t offset = 0;
    bool labelled = false;
  };
  std::vector<Line> lines;
  std::istringstream text(listing);
  bool labelPending = false;
  for (std::string line; std::getline(text, line);) {
    // Only label lines start with L and end with a colon; addressed lines start with spaces or
    // digits.
    if (line.front() == 'L' && line.back() == ':') {
      lines.push_back({{line}, 0, true});
      labelPending = true;
      continue;
    }
    // An instruction line opens its own Line unless a label line just opened one for it.
    if (!labelPending) {
      lines.push_back({});
    }
    labelPending = false;
    lines.back().shown.push_back(line);
    // stoull skips the leading spaces and stops at the colon, giving the line's offset.
    lines.back().offset = std::stoull(line);
  }
  // A label line at the end names the end of the input, which is no line.
  if (labelPending) {
    // Removes the Line that held only that label, so every Line has an instruction.
    lines.pop_back();
  }
  std::map<std::uint64_t, std::uint64_t> lineAt; ///< each offset inside a line, to the line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line ends where the next begins, or at the program's end: WIDE ILOAD at 7 and IFLT at 11
    // map offsets 8, 9 and 10 to 7.
    const std::uint64_t end = i + 1 < lines.size() ? lines[i + 1].offset : program.size();
    for (std::uint64_t inside = lines[i].offset + 1; inside < end; ++inside) {
      lineAt[inside] = lines[i].offset;
    }
  }
  // Offsets where a listing line begins; a branch to any of them must name that line's block.
  std::set<std::uint64_t> starts;
  for (const Line& line : lines) {
    starts.insert(line.offset);
  }
  // A target that starts a line is a block node; anything else, negative, past the end or inside a
  // line, is a quoted target node.
  const auto node = [&](std::int64_t target) {
    return target >= 0 && starts.count(static_cast<std::uint64_t>(target)) != 0
               ? "block_" + std::to_string(target)
               : "\"target_" + std::to_string(target) + "\"";
  };

  std::size_t block = 0;
  std::set<std::string> edges;
  std::map<std::string, std::string> targets;
  // Matches runs of lines to graph blocks in order; the ASSERT stops before reading past the
  // graph's last block.
  for (std::size_t i = 0; i < lines.size();) {
    ASSERT_LT(block, graph.blocks.size());
    const auto& [name, shown] = graph.blocks[block++];
    EXPECT_EQ(name, "block_" + std::to_string(lines[i].offset));
    std::vector<std::string> expected;
    std::size_t last = i;
    // A block grows until the input's last line, a line with a label before it, or a branch or
    // IRETURN.
    for (;; ++last) {
      expected.insert(expected.end(), lines[last].shown.begin(), lines[last].shown.end());
      const std::string mnemonic = mnemonicOf(lines[last].shown.back());
      if (last + 1 == lines.size() || lines[last + 1].labelled || kBranches.count(mnemonic) != 0 ||
          mnemonic == "IRETURN") {
        break;
      }
    }
    const bool endsInput = last + 1 == lines.size();
    // Only the final block can carry the note of an early end, and only when decoding did not
    // finish.
    const bool cutShort = endsInput && status != DisassemblyStatus::Complete;
    if (cutShort) {
      expected.push_back(status == DisassemblyStatus::InputCutShort
                             ? "(input ends inside the operands of " +
                                   mnemonicOf(lines[last].shown.back()) + ")"
                             : "(input ends after WIDE)");
    }
    EXPECT_EQ(shown, expected) << name;
    const std::string mnemonic = mnemonicOf(lines[last].shown.back());
    // A cut-short branch gets no taken edge.
    if (!cutShort && kBranches.count(mnemonic) != 0) {
      const std::int64_t target = *records[last].target;
      edges.insert(name + " -> " + node(target) + " taken");
      // An offset equal to the program size is the end of the input, as GOTO L23 at 20 in a
      // 23-byte input; anything else outside [0, size) is outside it.
      if (target < 0 || static_cast<std::uint64_t>(target) >= program.size()) {
        targets[node(target)] =
            "offset " + std::to_string(target) +
            (static_cast<std::uint64_t>(target) == program.size() ? ": the end of the input"
                                                                  : ": outside the input");
      } else if (starts.count(static_cast<std::uint64_t>(target)) == 0) {
        targets[node(target)] = "offset " + std::to_string(target) +
                                ": inside the line at offset " +
                                std::to_string(lineAt[static_cast<std::uint64_t>(target)]);
      }
    }
    // GOTO and IRETURN never fall through, and the input's last line has nothing to fall into.
    if (!cutShort && !endsInput && mnemonic != "GOTO" && mnemonic != "IRETURN") {
      edges.insert(name + " -> block_" + std::to_string(lines[last + 1].offset) + " fall through");
    }
    i = last + 1;
  }
  // Every graph block must have been matched, and the edge and target sets must match exactly.
  EXPECT_EQ(block, graph.blocks.size());
  EXPECT_EQ(graph.edges, edges);
  EXPECT_EQ(graph.targets, targets);
}

TEST(ControlFlowGraphTest, GeneratedProgramsGraphAsTheirListingsSay) {
  // A fixed seed makes each round's program the same on every run.
  std::mt19937 random(1789);
  for (int round = 0; round < 150; ++round) {
    // Cycles through endings 0, 1 and 2 round by round.
    const auto ending = static_cast<test::Ending>(round % 3);
    // Rounds 24, 49, 74 and so on hold 1000 instructions; the others 1 + round % 40, so 1 to 40.
    const int instructions = round % 25 == 24 ? 1000 : 1 + round % 40;
    const std::string program =
        test::generateAimedProgram(random, instructions, ending, true).program;
    SCOPED_TRACE(testing::Message() << "round " << round << ": "
                                    << (program.size() < 200 ? test::toHex(program) : ""));
    const Graphed graphed = graphOf(program);
    // The header must come first and the closing brace last before the graph is parsed.
    ASSERT_EQ(graphed.text.rfind(kGraphStart, 0), 0U);
    ASSERT_TRUE(graphed.text.ends_with("\n}\n"));
    checkAgainstListing(program, readGraph(graphed.text));
    // Stops at the first round that failed, so one bad program doesn't flood the output.
    ASSERT_FALSE(HasFailure());
  }
}

// dot reads every graph without a complaint: the examples' and generated ones, from the real
// binary.
TEST(ControlFlowGraphDotTest, RendersEveryGraph) {
  // Looks dot up through the shell; any nonzero status skips the test.
  if (std::system("command -v dot >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dot is not installed (Debian package graphviz); CI installs it";
  }
  const test::TempDir dir;
  // Two bundled examples, then six generated programs of 20, 60, 100, 140, 180 and 220
  // instructions.
  std::vector<std::string> programs{IJVM_EXAMPLES_DIR "/loop.bin", IJVM_EXAMPLES_DIR "/demo.bin"};
  std::mt19937 random(27);
  for (int program = 0; program < 6; ++program) {
    const auto ending = static_cast<test::Ending>(program % 3);
    programs.push_back(
        dir.write("prog" + std::to_string(program) + ".bin",
                  test::generateAimedProgram(random, 20 + 40 * program, ending, true).program));
  }
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // The real binary writes the graph; an empty output would leave dot nothing to check.
    const test::ProcessResult graph = test::runProcess({IJDIS_PATH, "--cfg", program});
    ASSERT_FALSE(graph.out.empty());
    test::ProcessOptions options;
    // The graph reaches dot on standard input from a file in the temporary directory, rewritten
    // for each program.
    options.stdinPath = dir.write("graph.dot", graph.out);
    // dot must exit 0, say nothing on standard error and write a complete SVG ending in its
    // closing tag.
    const test::ProcessResult rendered = test::runProcess({"/bin/sh", "-c", "dot -Tsvg"}, options);
    EXPECT_EQ(rendered.exitStatus, 0);
    EXPECT_EQ(rendered.err, "");
    EXPECT_NE(rendered.out.find("</svg>"), std::string::npos);
  }
}

} // namespace
} // namespace ijvm
