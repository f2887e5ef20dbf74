#include "driver/decorated_lines.hpp"

#include "decode/decode_loop.hpp"
#include "driver/control_flow_graph.hpp"
#include "driver/json_lines.hpp"
#include "driver/jump_column.hpp"
#include "driver/label_survey.hpp"
#include "driver/line_text.hpp"
#include "io/offset_set.hpp"
#include "listing/fields.hpp"

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace ijvm {

namespace {

// Lists each line through a LineText, which holds a run of equal WIDEs once, and writes it to
// standard output's own buffer only once its decode record is complete: with the jump column and
// its bytes after the address field, as a JSON object in place of its text, or into the
// control-flow graph. Label lines and address fields as Annotation writes them.
class DecoratedLines final : public BranchLabels, public DecodesEverything {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = true;

  DecoratedLines(const InputBuffer& input, const ListingOptions& options, const OffsetSet* labelled,
                 JumpColumn* column = nullptr, ControlFlowGraph* graph = nullptr)
      : input_(input), options_(options), labelled_(labelled), column_(column), graph_(graph),
        original_(std::cout.rdbuf(&lineText_)), out_(original_) {
    lineText_.clear();
    if (graph_ != nullptr) {
      graph_->start(out_);
    }
    // JSON gives operands as stored, and the labels in keys of their own.
    context.labels = options.labels && options.format == ListingFormat::Text ? this : nullptr;
    context.record = &record_;
  }
  DecoratedLines(const DecoratedLines&) = delete;
  DecoratedLines& operator=(const DecoratedLines&) = delete;
  ~DecoratedLines() override { std::cout.rdbuf(original_); }

  void startInstruction() { context.opcodeOffset = input_.offset(); }
  void startLine() {
    record_ = DecodeRecord{};
    record_.offset = context.opcodeOffset;
  }
  // The record's bytes are the current instruction's; the line's are kept by the LineText.
  void startDecode(unsigned char byte) { record_.bytes.assign(1, static_cast<char>(byte)); }
  void finishDecode(const Instruction& entry, unsigned char, bool cutShort) {
    // Operand bytes missing at the end of the input were noted as 0.
    record_.bytes.resize(static_cast<std::size_t>(input_.offset() - context.opcodeOffset));
    lineText_.endInstruction(record_.bytes);
    if (!entry.endsLine()) {
      ++record_.wideFields;
      prefix_ = &entry;
      return;
    }
    record_.entry = &entry;
    record_.cutShort = cutShort;
    writeLine();
  }
  void finish() {
    const std::uint64_t end = input_.offset();
    if (options_.format == ListingFormat::Text && graph_ == nullptr && isLabelled(end)) {
      // The end's label line is the line that jumps to the end land on.
      if (column_ != nullptr) {
        if (options_.addresses) {
          printAddressPadding(out_, end);
        }
        column_->writeLine(out_, end, std::nullopt);
      }
      printLabelDefinition(out_, end);
      endLine(out_);
    }
  }
  int readError() const { return input_.readError(); }
  bool outputFailed() const { return !out_; }
  /// Writes the line that a prefix at the end of the input left open.
  bool flushOutput() {
    if (lineText_.hasText()) {
      record_.cutShort = true;
      writeLine();
    }
    if (graph_ != nullptr) {
      graph_->finish(out_);
    }
    return static_cast<bool>(out_.flush());
  }

  bool labelTarget(std::int64_t target) override {
    return target >= 0 && isLabelled(static_cast<std::uint64_t>(target));
  }

  DecodeContext context;

private:
  bool isLabelled(std::uint64_t offset) const {
    return labelled_ != nullptr && labelled_->contains(offset);
  }

  void writeLine() {
    const bool labelled = isLabelled(record_.offset);
    if (graph_ != nullptr) {
      // Only a line cut short says how it ends.
      std::string ending;
      if (record_.cutShort) {
        ending = record_.entry != nullptr
                     ? "input ends inside the operands of " + record_.entry->mnemonic
                 : prefix_ != nullptr ? "input ends after " + prefix_->mnemonic
                                      : "";
      }
      graph_->addLine(out_, record_, lineText_, ending);
    } else if (options_.format == ListingFormat::Json) {
      writeJsonLine(out_, record_, lineText_, labelled);
    } else {
      if (labelled) {
        // The lanes that pass a label line line up with those of the line it labels.
        if (column_ != nullptr) {
          if (options_.addresses) {
            printAddressPadding(out_, record_.offset);
          }
          column_->writeBefore(out_, record_.offset);
        }
        printLabelDefinition(out_, record_.offset);
        endLine(out_);
      }
      if (options_.addresses) {
        printAddressField(out_, record_.offset);
      }
      if (column_ != nullptr) {
        column_->writeLine(out_, record_.offset, record_.target);
      }
      if (options_.bytes) {
        writeBytesField();
      }
      lineText_.forEachRun([this](std::string_view text, std::string_view, std::uint64_t repeat) {
        printRepeated(out_, text, repeat);
      });
      flushLine();
    }
    lineText_.clear();
  }

  // As out_.flush(), without the sentry: a line is written whole, then handed on.
  void flushLine() {
    if (out_.good() && out_.rdbuf()->pubsync() == -1) {
      out_.setstate(std::ios_base::badbit);
    }
  }

  void writeBytesField() {
    lineText_.forEachRun([this](std::string_view, std::string_view bytes, std::uint64_t repeat) {
      if (repeat == 1) {
        printBytes(out_, bytes);
        return;
      }
      std::ostringstream field;
      printBytes(field, bytes);
      printRepeated(out_, field.str(), repeat);
    });
    printBytesFieldPadding(out_, lineText_.length());
  }

  const InputBuffer& input_;
  const ListingOptions& options_;
  const OffsetSet* labelled_;
  JumpColumn* column_;
  ControlFlowGraph* graph_;
  const Instruction* prefix_ = nullptr; ///< the last prefix decoded
  DecodeRecord record_;
  LineText lineText_;
  std::streambuf* original_;
  std::ostream out_;
};

} // namespace

DisassemblyOutcome listDecorated(InputBuffer& input, const ListingOptions& options) {
  const bool graphed = options.controlFlowGraph;
  const bool labelled = options.labels || options.format == ListingFormat::Json || graphed;
  OffsetSet labelledOffsets;
  OffsetSet targets;
  JumpSurvey jumps;
  // Without label lines, the end of the input has no line for a jump to land on.
  SurveyExtras extras{labelled, options.jumps ? &jumps : nullptr, graphed ? &targets : nullptr};
  if (labelled || options.jumps) {
    if (const DisassemblyOutcome outcome = surveyLabels(input, labelledOffsets, &extras);
        outcome.status != DisassemblyStatus::Complete) {
      return outcome;
    }
  }
  std::optional<JumpColumn> column;
  if (options.jumps) {
    const bool anyBranch = jumps.sawBranch();
    column.emplace(JumpLanes(std::move(jumps), labelledOffsets), labelledOffsets, anyBranch,
                   *options.jumps);
  }
  // The graph's nodes show their lines as the listing with addresses and labels does.
  ListingOptions graphLines;
  graphLines.addresses = true;
  graphLines.labels = true;
  std::optional<ControlFlowGraph> graph;
  if (graphed) {
    graph.emplace(labelledOffsets, targets, extras.length);
  }
  DecoratedLines lines(input, graphed ? graphLines : options, labelled ? &labelledOffsets : nullptr,
                       column ? &*column : nullptr, graph ? &*graph : nullptr);
  std::istream in(&input);
  const ScopedDecodeContext installed(in, lines.context);
  return decodeAll(in, lines);
}

} // namespace ijvm
