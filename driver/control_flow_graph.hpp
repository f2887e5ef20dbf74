#pragma once

#include "driver/driver_only.hpp"
#include "driver/line_text.hpp"
#include "instructions/decode_record.hpp"
#include "io/offset_set.hpp"

#include <string>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <utility>
#include <vector>

namespace ijvm {

class MethodNames;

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
///
/// The code of a program's method is a cluster of the program's graph, `subgraph cluster_NAME`,
/// its blocks named by method-area offsets; its calls of methods are edges, labelled "call",
/// from the calling block to the callee's first block, kept apart to follow every cluster.
class ControlFlowGraph {
public:
  /// `blockTargets` holds the line starts that whole branches target (and maybe the end),
  /// `targets` every such target at or past 0, and `length` the offset where the input ends, as
  /// a survey of the input found them. Both sets must outlive the graph. With `method`, the
  /// input is that method's code, the graph its cluster, which shows method-area offsets, and
  /// its call edges go to `calls`.
  ControlFlowGraph(const OffsetSet& blockTargets, const OffsetSet& targets, std::uint64_t length,
                   const MethodNames* method = nullptr, std::string* calls = nullptr);

  /// Writes the lines that open a graph, and those that close it.
  static void writeOpening(std::ostream& out);
  static void writeClosing(std::ostream& out);
  ControlFlowGraph(const ControlFlowGraph&) = delete;
  ControlFlowGraph& operator=(const ControlFlowGraph&) = delete;

  /// Writes the lines that open the graph, or the method's cluster.
  void start(std::ostream& out);
  /// Adds the listing line of `record`, whose instruction text and bytes `line` holds; the text is
  /// written as it is held, a run of equal WIDEs one repeat at a time. A line cut short by the
  /// end of the input ends its block, which then says `ending` ("input ends after WIDE").
  void addLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
               std::string_view ending);
  /// Ends the last block, with no successor, and the graph or the method's cluster.
  void finish(std::ostream& out);

private:
  /// The graph's text on its way to the output, a few KiB at most: the field printers put a
  /// line's fields straight into its memory, and a block reaches the output as one write.
  class PendingText final : public std::streambuf {
  public:
    PendingText() { clear(); }
    std::size_t room() const { return static_cast<std::size_t>(epptr() - pptr()); }
    /// Appends `text`, which the room must hold.
    void put(std::string_view text);
    std::string_view text() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }
    void clear() { setp(text_.data(), text_.data() + text_.size()); }
    /// Where the next text goes, for a writer that then says where it ended.
    char* cursor() { return pptr(); }
    void advanceTo(char* end) { pbump(static_cast<int>(end - pptr())); }

  private:
    std::array<char, 4096> text_;
  };

  /// Makes room for `size` bytes of text, handing the text held so far to `out` if need be.
  void makeRoom(std::ostream& out, std::size_t size);
  /// Hands the text held so far to `out`.
  void drain(std::ostream& out);
  /// Writes `text`, which holds nothing that dot needs escaped.
  void write(std::ostream& out, std::string_view text);
  void openBlock(std::ostream& out, std::uint64_t offset);
  /// Adds the edge of a call of the method that pool entry `poolIndex` holds, if it holds one,
  /// from the open block to the method's first block.
  void noteCall(std::uint32_t poolIndex);
  /// Writes the node of `target`, which lies outside the input.
  void writeOutsideTarget(std::ostream& out, std::int64_t target);
  /// Ends the open node, then writes its edges and the targets inside its lines.
  void closeBlock(std::ostream& out);
  /// Appends at `to` the node a branch to `target` goes to, and returns its end; notes a target
  /// outside the input for `finish`.
  char* appendNodeOf(char* to, std::int64_t target);

  PendingText pending_;
  std::ostream pendingStream_{&pending_};
  const OffsetSet& blockTargets_;
  /// Lines come in order, so the search for targets inside them only moves forward.
  OffsetSet::Cursor targets_;
  std::uint64_t length_;
  std::uint64_t base_; ///< what an offset shown adds: where a method's code starts
  const MethodNames* method_;
  std::string* calls_;
  bool open_ = false;
  /// The open block's node, formatted once for its edges.
  std::array<char, 32> blockName_{};
  std::size_t blockNameSize_ = 0;
  std::string_view blockName() const { return {blockName_.data(), blockNameSize_}; }
  std::optional<std::int64_t> taken_;
  std::optional<std::uint64_t> fallThrough_;
  /// Targets inside the open block's lines that start none, with the line they lie in.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> inside_;
  /// Targets before the input, by how far before it they lie, and targets at its end or past
  /// it, by how far past its last byte: a bit each, whatever the number of branches to them.
  OffsetSet before_;
  OffsetSet past_;
};

} // namespace ijvm
