#include "driver/decorated_lines.hpp"

#include "decode/decode_loop.hpp"
#include "driver/control_flow_graph.hpp"
#include "driver/jump_column.hpp"
#include "driver/label_survey.hpp"
#include "driver/line_text.hpp"
#include "driver/program_listing.hpp"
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
// its bytes after the address field, or into the control-flow graph. Label lines and address
// fields as Annotation writes them.
//
// A text line outside the graph needs no record when it is one instruction, alone or after a
// one-byte prefix, whose line's length is learnt, and, with the jump column, whose branch is
// learnt too: with its bytes all buffered, it gets its fields from the input buffer, its branch's
// target from the two bytes after its opcode, and its instructions write their text straight
// after them.
//
// The jump column is `kJumpColumn`'s alone, so that the listings without it take none of its
// steps.
template <bool kJumpColumn>
class DecoratedLines final : public BranchLabels, public DecodesEverything {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = true;

  DecoratedLines(std::istream& in, const InputBuffer& input, const ListingOptions& options,
                 const OffsetSet* labelled, JumpColumn* column = nullptr,
                 ControlFlowGraph* graph = nullptr)
      : in_(in), input_(input), options_(options), labelled_(labelled), column_(column),
        graph_(graph), base_(options.method != nullptr ? options.method->codeBegin() : 0),
        listsDirectly_(graph == nullptr), addresses_(options.addresses), bytes_(options.bytes),
        capturing_(!listsDirectly_), original_(std::cout.rdbuf()), out_(original_) {
    std::cout.rdbuf(capturing_ ? &lineText_ : original_);
    lineText_.clear();
    if (graph_ != nullptr) {
      graph_->start(out_);
    }
    context.labels = options.labels ? this : nullptr;
    context.record = capturing_ ? &record_ : nullptr;
    // A program's method always labels its targets, by their names.
    if (options.method != nullptr) {
      context.labels = &methodLabels_.emplace(*labelled, *options.method);
      context.names = &options.method->operandNames();
    }
  }
  DecoratedLines(const DecoratedLines&) = delete;
  DecoratedLines& operator=(const DecoratedLines&) = delete;
  ~DecoratedLines() override { std::cout.rdbuf(original_); }

  void startInstruction() { context.opcodeOffset = input_.offset(); }
  void startLine() { lineStarts_ = true; }
  // The record's bytes are the current instruction's; the line's are kept by the LineText.
  void startDecode(unsigned char byte) {
    context.opcode = byte;
    if (lineStarts_) {
      lineStarts_ = false;
      lineWide_ = isWide();
      direct_ = listsDirectly_ && startDirectLine(byte);
      if (direct_) {
        return;
      }
      lineByte_ = byte;
      startRecord();
    }
    if (!direct_) {
      record_.bytes.assign(1, static_cast<char>(byte));
    }
  }
  void finishDecode(const Instruction& entry, unsigned char byte, bool cutShort) {
    if (direct_) {
      return;
    }
    // Operand bytes missing at the end of the input were noted as 0.
    record_.bytes.resize(static_cast<std::size_t>(input_.offset() - context.opcodeOffset));
    if (!entry.endsLine()) {
      lineText_.endInstruction(record_.bytes);
      ++record_.wideFields;
      prefix_ = &entry;
      return;
    }
    record_.entry = &entry;
    record_.cutShort = cutShort;
    // An instruction takes as many bytes each time it starts a line in the same WIDE state, or
    // follows the same one-byte prefix there, and has a branch operand each time or never. A
    // line for the jump column is listed without a record only once its branch is learnt too.
    const std::uint64_t opcodeAt = context.opcodeOffset - record_.offset;
    if (listsDirectly_ && opcodeAt <= 1 && !cutShort) {
      const LineBranch branch = branchOf(record_, context.opcodeOffset);
      const auto length = static_cast<std::uint8_t>(
          kJumpColumn && branch == LineBranch::Unknown ? 0 : opcodeAt + record_.bytes.size());
      if (opcodeAt == 0) {
        lines_[lineWide_][byte] = {length, branch};
      } else if (record_.wideFields == 1) {
        prefixedLines_[lineWide_][byte] = {{length, branch}, lineByte_};
      }
    }
    lineText_.endInstruction(record_.bytes);
    writeLine();
  }
  void finish() {
    const std::uint64_t end = input_.offset();
    if (graph_ == nullptr && isLabelled(end)) {
      // The end's (last) label line is the line that jumps to the end land on.
      const auto prefix = [&](std::ostream& out, bool last) {
        if (column_ != nullptr) {
          if (options_.addresses) {
            printAddressPadding(out, base_ + end);
          }
          if (last) {
            column_->writeLine(out, end, std::nullopt);
          } else {
            column_->writeBefore(out, end);
          }
        }
      };
      if (options_.method != nullptr) {
        options_.method->writeLabelLines(out_, end, prefix);
        return;
      }
      prefix(out_, true);
      printLabelDefinition(out_, end);
      endLine(out_);
    }
  }
  int readError() const { return input_.readError(); }
  // The loop stops at the first failure: only the stream written last can have failed.
  bool outputFailed() const { return capturing_ ? !out_ : !std::cout; }
  /// Writes the line that a prefix at the end of the input left open.
  bool flushOutput() {
    if (lineText_.length() > 0) {
      record_.cutShort = true;
      writeLine();
    }
    if (graph_ != nullptr) {
      graph_->finish(out_);
    }
    return static_cast<bool>(out_.flush());
  }

  bool printLabel(std::int64_t target) override {
    if (target < 0 || !isLabelled(static_cast<std::uint64_t>(target))) {
      return false;
    }
    printLabelField(std::cout, static_cast<std::uint64_t>(target));
    return true;
  }

  DecodeContext context;

private:
  bool isLabelled(std::uint64_t offset) const {
    return labelled_ != nullptr && labelled_->contains(offset);
  }

  // Whether a line's one instruction has a branch operand, and where.
  enum class LineBranch : std::uint8_t {
    Unknown, ///< not learnt, or not as a listing without a record can tell
    None,
    Offset, ///< its one operand, the two bytes after its opcode, from the opcode's offset
  };

  // How the instruction of `record`, whose opcode is at `opcodeOffset`, branches.
  static LineBranch branchOf(const DecodeRecord& record, std::uint64_t opcodeOffset) {
    if (!record.target) {
      return record.hasOperand(OperandKind::BranchOffset) ? LineBranch::Unknown : LineBranch::None;
    }
    const std::string_view bytes = record.bytes;
    return record.operandCount == 1 && record.operands[0].kind == OperandKind::BranchOffset &&
                   bytes.size() == 3 &&
                   *record.target ==
                       static_cast<std::int64_t>(opcodeOffset) + branchOffset(bytes.substr(1))
               ? LineBranch::Offset
               : LineBranch::Unknown;
  }

  // The signed offset in the first two bytes of `operands`.
  static std::int16_t branchOffset(std::string_view operands) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(operands[0]) << 8 |
                                     static_cast<unsigned char>(operands[1]));
  }

  // Writes the fields before the text of the line that the opcode `byte` starts, straight to
  // standard output, when it is one instruction of a learnt length (and branch, for the jump
  // column) whose bytes are all buffered; false, with nothing written, otherwise.
  bool startDirectLine(unsigned char byte) {
    LearntLine line = lines_[lineWide_][byte];
    const std::string_view operands = input_.buffered();
    // A line of a one-byte prefix and one instruction is learnt by the instruction's opcode.
    std::size_t opcodeAt = 0;
    if (line.length == 0) {
      if (operands.empty()) {
        return false;
      }
      const PrefixedLine& prefixed =
          prefixedLines_[lineWide_][static_cast<unsigned char>(operands[0])];
      if (prefixed.prefix != byte) {
        return false;
      }
      line = prefixed.line;
      opcodeAt = 1;
    }
    const std::size_t length = line.length;
    if (length == 0 || operands.size() < length - 1) {
      return false;
    }
    captureText(false);
    const std::uint64_t offset = context.opcodeOffset;
    if (isLabelled(offset)) {
      writeLabelLine(std::cout, offset);
    }
    if (addresses_) {
      printAddressField(std::cout, base_ + offset);
    }
    // Without the column, a line is listed here only for its bytes.
    if constexpr (kJumpColumn) {
      if (line.branch == LineBranch::Offset) {
        writeBranchColumn(offset, offset + opcodeAt, operands.substr(opcodeAt));
      } else {
        column_->writeLine(std::cout, offset);
      }
      if (bytes_) {
        writeDirectBytesField(byte, {operands.data(), length - 1});
      }
    } else {
      printBytesField(std::cout, byte, {operands.data(), length - 1});
    }
    return true;
  }

  // Writes the jump column of the line at `offset` whose branch, its opcode at `opcode`, has its
  // offset at the start of `operands`, straight to standard output.
  [[gnu::noinline]] void writeBranchColumn(std::uint64_t offset, std::uint64_t opcode,
                                           std::string_view operands) {
    column_->writeLine(std::cout, offset,
                       static_cast<std::int64_t>(opcode) + branchOffset(operands));
  }

  // Writes the bytes field of the line that the byte `byte` starts, `operands` after it,
  // straight to standard output.
  [[gnu::noinline]] void writeDirectBytesField(unsigned char byte, std::string_view operands) {
    std::string bytes(1, static_cast<char>(byte));
    bytes.append(operands);
    printBytesField(std::cout, bytes);
  }

  // Writes the label line of `offset` to `out`; the lanes that pass it line up with those of the
  // line it labels.
  [[gnu::noinline]] void writeLabelLine(std::ostream& out, std::uint64_t offset) {
    const auto prefix = [&](std::ostream& line, bool) {
      if (column_ != nullptr) {
        if (options_.addresses) {
          printAddressPadding(line, base_ + offset);
        }
        column_->writeBefore(line, offset);
      }
    };
    if (options_.method != nullptr) {
      options_.method->writeLabelLines(out, offset, prefix);
      return;
    }
    prefix(out, true);
    printLabelDefinition(out, offset);
    endLine(out);
  }

  // Starts the record of a line that its instructions write into the LineText.
  void startRecord() {
    captureText(true);
    record_.startLine(context.opcodeOffset);
  }

  // Sends what the instructions write into the LineText, with a record of each, or straight to
  // standard output without one.
  void captureText(bool capture) {
    if (capture == capturing_) [[likely]] {
      return;
    }
    capturing_ = capture;
    const std::ios_base::iostate state = std::cout.rdstate();
    std::cout.rdbuf(capture ? &lineText_ : original_);
    std::cout.clear(state);
    context.record = capture ? &record_ : nullptr;
    // Without a record or labels, the instructions want nothing of the context: they list as in
    // a plain listing.
    if (capture) {
      in_.setf(std::ios_base::showpos | std::ios_base::unitbuf);
    } else {
      in_.unsetf(context.labels != nullptr ? std::ios_base::showpos
                                           : std::ios_base::showpos | std::ios_base::unitbuf);
    }
  }

  // The jump column is drawn only on text lines.
  void writeLine() {
    if constexpr (kJumpColumn) {
      writeTextLine();
    } else if (graph_ != nullptr) {
      // Only a line cut short says how it ends.
      std::string ending;
      if (record_.cutShort) {
        ending = record_.entry != nullptr
                     ? "input ends inside the operands of " + record_.entry->mnemonic
                 : prefix_ != nullptr ? "input ends after " + prefix_->mnemonic
                                      : "";
      }
      graph_->addLine(out_, record_, lineText_, ending);
    } else {
      writeTextLine();
    }
    lineText_.clear();
  }

  void writeTextLine() {
    if (isLabelled(record_.offset)) {
      writeLabelLine(out_, record_.offset);
    }
    if (options_.addresses) {
      printAddressField(out_, base_ + record_.offset);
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

  std::istream& in_;
  const InputBuffer& input_;
  const ListingOptions& options_;
  const OffsetSet* labelled_;
  JumpColumn* column_;
  ControlFlowGraph* graph_;
  const std::uint64_t base_; ///< what an offset shown adds: where a method's code starts
  const bool listsDirectly_; ///< whether a line may be listed without a record
  const bool addresses_;     ///< options_.addresses, read on every direct line
  const bool bytes_;         ///< options_.bytes, read on every direct line
  bool capturing_;           ///< whether the instructions write into the LineText
  bool lineStarts_ = false;  ///< whether the next decoding starts a line
  bool lineWide_ = false;    ///< the WIDE flag where the line started
  bool direct_ = false;      ///< whether the line is listed directly
  /// A line as learnt: its length (or 0, not learnt) and its instruction's branch.
  struct LearntLine {
    std::uint8_t length = 0;
    LineBranch branch = LineBranch::Unknown;
  };
  LearntLine lines_[2][256] = {}; ///< lines of one instruction, by opcode
  /// A line of a one-byte prefix, `prefix`, and one instruction.
  struct PrefixedLine {
    LearntLine line;
    unsigned char prefix = 0;
  };
  PrefixedLine prefixedLines_[2][256] = {}; ///< by the opcode after the prefix
  unsigned char lineByte_ = 0;              ///< the first byte of the line that has a record
  const Instruction* prefix_ = nullptr;     ///< the last prefix decoded
  DecodeRecord record_;
  LineText lineText_;
  std::optional<MethodBranchLabels> methodLabels_;
  std::streambuf* original_;
  std::ostream out_;
};

template <bool kJumpColumn>
DisassemblyOutcome listLines(std::istream& in, const InputBuffer& input,
                             const ListingOptions& options, const OffsetSet* labelled,
                             JumpColumn* column, ControlFlowGraph* graph) {
  DecoratedLines<kJumpColumn> lines(in, input, options, labelled, column, graph);
  const ScopedDecodeContext installed(in, lines.context);
  return decodeAll(in, lines);
}

} // namespace

DisassemblyOutcome listDecorated(InputBuffer& input, const ListingOptions& options) {
  const bool graphed = options.controlFlowGraph;
  const bool labelled = options.labels || graphed || options.method != nullptr;
  OffsetSet labelledOffsets;
  OffsetSet targets;
  JumpSurvey jumps;
  // In a program's method, a named label may stand where no jump lands: the column needs the
  // targets apart.
  const bool methodColumn = options.method != nullptr && options.jumps;
  // Without label lines, the end of the input has no line for a jump to land on.
  SurveyExtras extras{labelled, options.jumps ? &jumps : nullptr,
                      graphed || methodColumn ? &targets : nullptr};
  if (options.method != nullptr) {
    extras.named = options.method->labelOffsets();
  }
  if (labelled || options.jumps) {
    if (const DisassemblyOutcome outcome = surveyLabels(input, labelledOffsets, &extras);
        outcome.status != DisassemblyStatus::Complete) {
      return outcome;
    }
  }
  OffsetSet landedLines;
  if (methodColumn) {
    for (std::uint64_t line = labelledOffsets.next(0); line != UINT64_MAX;
         line = labelledOffsets.next(line + 1)) {
      if (targets.contains(line)) {
        landedLines.insert(line);
      }
    }
  }
  std::optional<JumpColumn> column;
  if (options.jumps) {
    const bool anyBranch = jumps.sawBranch();
    const OffsetSet& landed = methodColumn ? landedLines : labelledOffsets;
    column.emplace(JumpLanes(std::move(jumps), landed), landed, anyBranch, *options.jumps);
  }
  // The graph's nodes show their lines as the listing with addresses and labels does.
  ListingOptions graphLines;
  graphLines.addresses = true;
  graphLines.labels = true;
  graphLines.method = options.method;
  std::optional<ControlFlowGraph> graph;
  if (graphed) {
    graph.emplace(labelledOffsets, targets, extras.length, options.method, options.callEdges);
  }
  std::istream in(&input);
  const OffsetSet* const labels = labelled ? &labelledOffsets : nullptr;
  if (column) {
    return listLines<true>(in, input, options, labels, &*column, nullptr);
  }
  return listLines<false>(in, input, graphed ? graphLines : options, labels, nullptr,
                          graph ? &*graph : nullptr);
}

} // namespace ijvm
