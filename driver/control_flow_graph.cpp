/*
 * Streams one method's or one input's control-flow graph as dot text through a fixed 4 KiB buffer.
 * Calls must come in order: `start`, then `addLine` for each listing line in offset order, then
 * `finish`. `addLine` opens a block at the first line or at a block target. It closes the block
 * after a branch, after an instruction that does not fall through, or after a line cut short.
 * `closeBlock` writes the node's end, its taken and fall-through edges, and dashed nodes for
 * targets that land inside its lines, then hands the whole block to the output. Targets outside
 * the input are gathered in `before_` and `past_` and written by `finish`. Call edges go to a
 * separate string.
 */
#include "driver/control_flow_graph.hpp"

#include "driver/program_listing.hpp"
#include "instructions/catalogue.hpp"
#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <charconv>
#include <cstring>

namespace ijvm {

namespace {

// Room for a decimal number of 64 bits, with its sign.
constexpr std::size_t kNumberRoom = 20;

// Room for a label line and an address field, each a number and a few characters.
constexpr std::size_t kFieldsRoom = 2 * kNumberRoom + 16;

// Room for the end of a node and its two edges, each naming two nodes, or for one target node.
constexpr std::size_t kStatementsRoom = 4 * kNumberRoom + 128;

// Nothing here checks the end. The caller must already have room for `text`, reserved through
// makeRoom.
char* append(char* to, std::string_view text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

// Offsets nearly always fit in 32 bits, which format faster.
char* appendNumber(char* to, std::uint64_t value) {
  // Twenty characters hold UINT64_MAX, so `to_chars` never runs short.
  return value <= UINT32_MAX
             ? std::to_chars(to, to + kNumberRoom, static_cast<std::uint32_t>(value)).ptr
             : std::to_chars(to, to + kNumberRoom, value).ptr;
}

char* appendNumber(char* to, std::int64_t value) {
  if (value < 0) {
    *to++ = '-';
  }
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN gives 2^63 without a signed
  // overflow. For example, -5 writes '-' and then 5.
  return appendNumber(to, value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                    : static_cast<std::uint64_t>(value));
}

// The node of a target that starts no line, quoted since the offset may be negative.
char* appendTargetNode(char* to, std::int64_t target) {
  // For example, -3 becomes "target_-3" with its quotes.
  to = appendNumber(append(to, "\"target_"), target);
  *to = '"';
  return to + 1;
}

char* appendBlockNode(char* to, std::uint64_t offset) {
  return appendNumber(append(to, "block_"), offset);
}

// Hands a graph's text on to the output, which keeps its own failures, without the sentry of
// ostream::flush.
void flushGraph(std::ostream& out) {
  // A stream that has already failed is left as it is. A failed sync sets badbit.
  if (out.good() && out.rdbuf()->pubsync() == -1) {
    out.setstate(std::ios_base::badbit);
  }
}

} // namespace

// Without a method, `base_` is 0 and offsets are shown as they lie.
ControlFlowGraph::ControlFlowGraph(const OffsetSet& blockTargets, const OffsetSet& targets,
                                   std::uint64_t length, const MethodNames* method,
                                   std::string* calls)
    : blockTargets_(blockTargets), targets_(targets), length_(length),
      base_(method != nullptr ? method->codeBegin() : 0), method_(method), calls_(calls) {}

void ControlFlowGraph::PendingText::put(std::string_view text) {
  // No room check is made here; `write` and `makeRoom` must have checked first. The cast to int is
  // safe because the text never exceeds the 4 KiB buffer.
  std::memcpy(pptr(), text.data(), text.size());
  pbump(static_cast<int>(text.size()));
}

namespace {

constexpr std::string_view kOpening =
    "digraph ijdis {\n  node [shape=box, fontname=\"monospace\"];\n";
constexpr std::string_view kClosing = "}\n";

} // namespace

void ControlFlowGraph::writeOpening(std::ostream& out) {
  printText(out, kOpening);
}

void ControlFlowGraph::writeClosing(std::ostream& out) {
  printText(out, kClosing);
  flushGraph(out);
}

void ControlFlowGraph::start(std::ostream& out) {
  if (method_ == nullptr) {
    write(out, kOpening);
    return;
  }
  // A name is an identifier, which dot takes as it is, quoted or not.
  const std::string name(method_->name());
  // dot draws a subgraph whose name starts with "cluster" as a boxed cluster.
  write(out, "  subgraph cluster_" + name + " {\n    label=\"" + name + "\";\n");
}

// The text a line holds is made of mnemonics, numbers and labels, none of which holds a quote or
// a backslash, so it goes into a dot string as it is.
void ControlFlowGraph::addLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                               std::string_view ending) {
  const std::uint64_t offset = record.offset;
  const bool targeted = blockTargets_.contains(offset);
  // A target that lands on a line ends the open block. The previous line ran into it, so the
  // closed block gets a fall-through edge to the new block.
  if (open_ && targeted) {
    fallThrough_ = offset;
    closeBlock(out);
  }
  if (!open_) {
    openBlock(out, offset);
  }
  if (targeted && method_ != nullptr) {
    // Each name becomes its own left-justified row, ending with dot's "\l" break.
    method_->forEachLabelName(offset, [&](std::string_view name, bool) {
      write(out, name);
      write(out, ":\\l");
    });
  }
  // The label definition and address field are printed through `pendingStream_` straight into the
  // buffer, so their room is reserved first.
  makeRoom(out, kFieldsRoom);
  if (targeted && method_ == nullptr) {
    printLabelDefinition(pendingStream_, offset);
    pending_.put("\\l");
  }
  printAddressField(pendingStream_, base_ + offset);
  // The line's text ends at its newline.
  bool ended = false;
  // Only text before the first newline is shown, and later runs are skipped. A repeated run is
  // printed straight to the output, after the held text, so the order is kept.
  line.forEachRun([&](std::string_view text, std::string_view, std::uint64_t repeat) {
    if (ended) {
      return;
    }
    const std::size_t newline = text.find('\n');
    ended = newline != std::string_view::npos;
    const std::string_view shown = text.substr(0, newline);
    if (ended || repeat == 1) {
      write(out, shown);
    } else {
      drain(out);
      printRepeated(out, shown, repeat);
    }
  });
  write(out, "\\l");
  // Targets strictly inside the line are recorded. For example, a line at 26 of length 3 records
  // target 27 as (27, 26).
  const std::uint64_t end = offset + line.length();
  for (std::uint64_t inside = targets_.next(offset + 1); inside < end;
       inside = targets_.next(inside + 1)) {
    inside_.emplace_back(inside, offset);
  }
  // A line cut short closes its block with no edges and shows its ending as a last row.
  if (record.cutShort) {
    write(out, "(");
    write(out, ending);
    write(out, ")\\l");
    closeBlock(out);
    return;
  }
  const Instruction& entry = *record.entry;
  // The call edge is taken from the block that is still open, so it must be noted before that
  // block closes.
  if (calls_ != nullptr && entry.opcode == Invokevirtual::kOpcode && record.operandCount == 1) {
    noteCall(static_cast<std::uint32_t>(record.operands[0].value));
  }
  // On a conditional branch, both edges are set. For example, IFEQ at 10 with length 3 falls
  // through to block_13 unless 13 is the input's length. An instruction that does not fall through
  // takes only the record's target, if it has one.
  if (entry.isBranch() || !entry.fallsThrough()) {
    taken_ = record.target;
    if (entry.fallsThrough() && end < length_) {
      fallThrough_ = end;
    }
    closeBlock(out);
  }
}

void ControlFlowGraph::finish(std::ostream& out) {
  if (open_) {
    closeBlock(out);
  }
  // Before the input, the farthest target comes first.
  for (std::uint64_t distance = before_.previous(UINT64_MAX); distance != UINT64_MAX;
       distance = before_.previous(distance - 1)) {
    writeOutsideTarget(out, -static_cast<std::int64_t>(distance));
  }
  // A distance of 0 is the end of the input itself.
  for (std::uint64_t distance = past_.next(0); distance != UINT64_MAX;
       distance = past_.next(distance + 1)) {
    writeOutsideTarget(out, static_cast<std::int64_t>(length_ + distance));
  }
  // A cluster closes only itself; the program's digraph is closed by `writeClosing`.
  write(out, method_ != nullptr ? "  }\n" : kClosing);
  drain(out);
  flushGraph(out);
}

void ControlFlowGraph::noteCall(std::uint32_t poolIndex) {
  // A pool entry that names no callee gives no edge. Because the edge goes to `calls_`, it follows
  // every cluster.
  if (const std::optional<std::uint64_t> callee = method_->calleeCode(poolIndex)) {
    char edge[kStatementsRoom];
    char* to = append(append(append(edge, "  "), blockName()), " -> ");
    to = append(appendBlockNode(to, *callee), " [label=\"call\"];\n");
    calls_->append(edge, to);
  }
}

void ControlFlowGraph::writeOutsideTarget(std::ostream& out, std::int64_t target) {
  makeRoom(out, kStatementsRoom);
  // A target exactly at the length is the end; any other is outside.
  const bool atEnd = target == static_cast<std::int64_t>(length_);
  const std::int64_t shown = static_cast<std::int64_t>(base_) + target;
  char* to = appendTargetNode(append(pending_.cursor(), "  "), shown);
  to = appendNumber(append(to, " [style=dashed, label=\"offset "), shown);
  if (method_ != nullptr) {
    to = append(to, atEnd ? ": the end of the method\"];\n" : ": outside the method\"];\n");
  } else {
    to = append(to, atEnd ? ": the end of the input\"];\n" : ": outside the input\"];\n");
  }
  pending_.advanceTo(to);
}

void ControlFlowGraph::makeRoom(std::ostream& out, std::size_t size) {
  if (pending_.room() < size) {
    drain(out);
  }
}

void ControlFlowGraph::drain(std::ostream& out) {
  printText(out, pending_.text());
  pending_.clear();
}

void ControlFlowGraph::write(std::ostream& out, std::string_view text) {
  makeRoom(out, text.size());
  // Text larger than the whole buffer, after draining, is printed directly so that order is kept.
  if (pending_.room() < text.size()) {
    printText(out, text);
    return;
  }
  pending_.put(text);
}

void ControlFlowGraph::openBlock(std::ostream& out, std::uint64_t offset) {
  open_ = true;
  // 32 bytes hold "block_" plus 20 digits.
  blockNameSize_ = static_cast<std::size_t>(appendBlockNode(blockName_.data(), base_ + offset) -
                                            blockName_.data());
  makeRoom(out, kStatementsRoom);
  // The label's quote is left open; `closeBlock` writes the closing quote.
  pending_.advanceTo(append(append(append(pending_.cursor(), "  "), blockName()), " [label=\""));
}

void ControlFlowGraph::closeBlock(std::ostream& out) {
  makeRoom(out, kStatementsRoom);
  char* to = append(pending_.cursor(), "\"];\n");
  if (taken_) {
    to = append(append(append(to, "  "), blockName()), " -> ");
    to = append(appendNodeOf(to, *taken_), " [label=\"taken\"];\n");
  }
  if (fallThrough_) {
    to = append(append(append(to, "  "), blockName()), " -> ");
    to = append(appendBlockNode(to, base_ + *fallThrough_), " [label=\"fall through\"];\n");
  }
  pending_.advanceTo(to);
  for (const auto& [target, line] : inside_) {
    makeRoom(out, kStatementsRoom);
    to = appendTargetNode(append(pending_.cursor(), "  "),
                          static_cast<std::int64_t>(base_ + target));
    to = appendNumber(append(to, " [style=dashed, label=\"offset "), base_ + target);
    to = append(appendNumber(append(to, ": inside the line at offset "), base_ + line), "\"];\n");
    pending_.advanceTo(to);
  }
  // Each block reaches the output whole. Its state is then reset so the next block starts without
  // edges.
  drain(out);
  flushGraph(out);
  open_ = false;
  taken_.reset();
  fallThrough_.reset();
  inside_.clear();
}

char* ControlFlowGraph::appendNodeOf(char* to, std::int64_t target) {
  // For a negative target, 0 - offset is its distance before the input. For example, -4 gives 4.
  const auto offset = static_cast<std::uint64_t>(target);
  const bool before = target < 0;
  // Only line starts inside the input become block nodes. A target at the end of the input becomes
  // a dashed "end" node.
  if (!before && offset < length_ && blockTargets_.contains(offset)) {
    return appendBlockNode(to, base_ + offset);
  }
  if (before) {
    before_.insert(0 - offset);
  } else if (offset >= length_) {
    // For example, with length 20, target 23 stores 3 and target 20 stores 0.
    past_.insert(offset - length_);
  }
  // A target inside a line keeps a dashed node, which `closeBlock` writes from `inside_`.
  return appendTargetNode(to, static_cast<std::int64_t>(base_) + target);
}

} // namespace ijvm
