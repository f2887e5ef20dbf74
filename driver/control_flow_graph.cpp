#include "driver/control_flow_graph.hpp"

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <ostream>

namespace ijvm {

namespace {

// The node of a target that starts no line, quoted since the offset may be negative.
std::string targetNode(std::int64_t target) {
  return "\"target_" + std::to_string(target) + "\"";
}

// `text` with each quote and backslash escaped for a dot string.
std::string escapedForDot(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

} // namespace

void ControlFlowGraph::start(std::ostream& out) {
  printText(out, "digraph ijdis {\n  node [shape=box, fontname=\"monospace\"];\n");
}

void ControlFlowGraph::addLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                               std::string_view ending) {
  const std::uint64_t offset = record.offset;
  const bool targeted = blockTargets_.contains(offset);
  if (open_ && targeted) {
    fallThrough_ = offset;
    closeBlock(out);
  }
  if (!open_) {
    openBlock(out, offset);
  }
  // A label and an address hold nothing that dot needs escaped.
  if (targeted) {
    printLabelDefinition(out, offset);
    printText(out, "\\l");
  }
  printAddressField(out, offset);
  // The line's text ends at its newline.
  bool ended = false;
  line.forEachRun([&](std::string_view text, std::string_view, std::uint64_t repeat) {
    if (ended) {
      return;
    }
    const std::size_t newline = text.find('\n');
    ended = newline != std::string_view::npos;
    const std::string_view shown = text.substr(0, newline);
    if (shown.find_first_of("\"\\") == std::string_view::npos) {
      printRepeated(out, shown, ended ? 1 : repeat);
    } else {
      printRepeated(out, escapedForDot(shown), ended ? 1 : repeat);
    }
  });
  printText(out, "\\l");
  const std::uint64_t end = offset + line.length();
  for (std::uint64_t inside = targets_.next(offset + 1); inside < end;
       inside = targets_.next(inside + 1)) {
    inside_.emplace_back(inside, offset);
  }
  if (record.cutShort) {
    writeLabelLine(out, "(" + std::string(ending) + ")");
    closeBlock(out);
    return;
  }
  const Instruction& entry = *record.entry;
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
  for (const std::int64_t target : outside_) {
    const bool atEnd = target == static_cast<std::int64_t>(length_);
    printText(out, "  " + targetNode(target) + " [style=dashed, label=\"offset " +
                       std::to_string(target) + ": " +
                       (atEnd ? "the end of the input" : "outside the input") + "\"];\n");
  }
  printText(out, "}\n");
  out.flush();
}

void ControlFlowGraph::openBlock(std::ostream& out, std::uint64_t offset) {
  open_ = true;
  blockStart_ = offset;
  printText(out, "  block_" + std::to_string(offset) + " [label=\"");
}

void ControlFlowGraph::writeLabelLine(std::ostream& out, std::string_view line) {
  printText(out, escapedForDot(line) + "\\l");
}

void ControlFlowGraph::closeBlock(std::ostream& out) {
  const std::string from = "  block_" + std::to_string(blockStart_) + " -> ";
  std::string text = "\"];\n";
  if (taken_) {
    text += from + nodeOf(*taken_) + " [label=\"taken\"];\n";
  }
  if (fallThrough_) {
    text += from + "block_" + std::to_string(*fallThrough_) + " [label=\"fall through\"];\n";
  }
  for (const auto& [target, line] : inside_) {
    text += "  " + targetNode(static_cast<std::int64_t>(target)) +
            " [style=dashed, label=\"offset " + std::to_string(target) +
            ": inside the line at offset " + std::to_string(line) + "\"];\n";
  }
  printText(out, text);
  out.flush();
  open_ = false;
  taken_.reset();
  fallThrough_.reset();
  inside_.clear();
}

std::string ControlFlowGraph::nodeOf(std::int64_t target) {
  const auto offset = static_cast<std::uint64_t>(target);
  if (target >= 0 && offset < length_ && blockTargets_.contains(offset)) {
    return "block_" + std::to_string(target);
  }
  if (target < 0 || offset >= length_) {
    outside_.insert(target);
  }
  return targetNode(target);
}

} // namespace ijvm
