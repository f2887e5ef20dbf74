#pragma once

#include "driver/driver_only.hpp"
#include "driver/line_text.hpp"
#include "instructions/decode_record.hpp"
#include "io/offset_set.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ijvm {

/// Writes the control-flow graph of a listing in Graphviz dot, as its lines come, block by block:
///
///     digraph ijdis {
///       node [shape=box, fontname="monospace"];
///       block_0 [label="    0: BIPUSH           10\l..."];
///       block_10 -> block_26 [label="taken"];
///       block_10 -> block_13 [label="fall through"];
///       "target_27" [style=dashed, label="offset 27: inside the line at offset 26"];
///     }
///
/// A block starts at offset 0, at every branch target that starts a line, and after every
/// branch and every instruction that does not fall through; its node shows its lines as the
/// listing with addresses and labels shows them. A target that starts no line is a node
/// `"target_N"` that says where it lies (quoted, since N may be negative).
class ControlFlowGraph {
public:
  /// `blockTargets` holds the line starts that whole branches target (and maybe the end),
  /// `targets` every such target at or past 0, and `length` the input's length, as a survey of
  /// the input found them. Both sets must outlive the graph.
  ControlFlowGraph(const OffsetSet& blockTargets, const OffsetSet& targets, std::uint64_t length)
      : blockTargets_(blockTargets), targets_(targets), length_(length) {}

  /// Writes the lines that open the graph.
  void start(std::ostream& out);
  /// Adds the listing line of `record`, whose instruction text and bytes `line` holds; the text is
  /// written as it is held, a run of equal WIDEs one repeat at a time. A line cut short by the
  /// end of the input ends its block, which then says `ending` ("input ends after WIDE").
  void addLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
               std::string_view ending);
  /// Ends the last block, with no successor, and the graph.
  void finish(std::ostream& out);

private:
  void openBlock(std::ostream& out, std::uint64_t offset);
  /// Writes one line of the open node's label, escaped for dot and left-justified.
  static void writeLabelLine(std::ostream& out, std::string_view line);
  /// Ends the open node, then writes its edges and the targets inside its lines.
  void closeBlock(std::ostream& out);
  /// The node a branch to `target` goes to; notes a target outside the input for `finish`.
  std::string nodeOf(std::int64_t target);

  const OffsetSet& blockTargets_;
  /// Lines come in order, so the search for targets inside them only moves forward.
  OffsetSet::Cursor targets_;
  std::uint64_t length_;
  bool open_ = false;
  std::uint64_t blockStart_ = 0;
  std::optional<std::int64_t> taken_;
  std::optional<std::uint64_t> fallThrough_;
  /// Targets inside the open block's lines that start none, with the line they lie in.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> inside_;
  /// Targets before the input, at its end or past it.
  std::set<std::int64_t> outside_;
};

} // namespace ijvm
