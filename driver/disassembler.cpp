#include "driver/disassembler.hpp"

#include "decode/decode_loop.hpp"
#include "decode/reread_input.hpp"
#include "driver/control_flow_graph.hpp"
#include "driver/jump_column.hpp"
#include "driver/line_text.hpp"
#include "instructions/instruction_table.hpp"
#include "io/offset_set.hpp"
#include "listing/fields.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ijvm {

namespace {

// What the decode loop does around the instructions of a plain listing: nothing.
struct PlainLines : DecodesEverything {
  static constexpr bool kFollowsLines = false;
  static constexpr bool kWritesListing = true;
  const InputBuffer* input = nullptr;

  void startInstruction() {}
  void startLine() {}
  void finish() {}
  int readError() const { return input != nullptr ? input->readError() : 0; }
  bool outputFailed() const { return !std::cout; }
  bool flushOutput() { return static_cast<bool>(std::cout.flush()); }
};

// Reads the input once without listing it: every line start, and every branch target, which
// the decode record of each branch gives, with the branches themselves when `jumps` is set. All
// it wants of any other instruction is where it ends, so it passes over those it has learnt.
class Survey final {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = false;

  Survey(InputBuffer& input, std::uint64_t expectedSize, JumpSurvey* jumps)
      : input_(input), jumps_(jumps) {
    // Targets reach at most 32767 bytes past the last branch.
    lineStarts.reserve(expectedSize + 1);
    targets.reserve(expectedSize + 32768);
    context.record = &record_;
    context.recordsBytes = false;
  }

  void startInstruction() { context.opcodeOffset = input_.offset(); }
  void startLine() { lineStarts.insert(context.opcodeOffset); }

  /// Passes over the instruction of `byte` as its first decoding did, when that is known and
  /// its bytes are buffered.
  bool skipLearnt(const Instruction&, unsigned char byte) {
    return passages_.pass(input_, byte).has_value();
  }

  void startDecode(unsigned char) {
    passages_.startDecode(input_);
    record_.operandCount = 0;
    record_.target.reset();
  }

  /// Notes the target of the decoding that just ended, or learns the passage of `byte` from it
  /// when it had no branch operand and did not run out of input.
  void finishDecode(const Instruction&, unsigned char byte, bool cutShort) {
    // A branch operand read whole gives a target; one cut short ends the survey anyway.
    if (record_.target) {
      if (jumps_ != nullptr) [[unlikely]] {
        noteJump(*record_.target);
      }
      if (*record_.target >= 0) {
        targets.insert(static_cast<std::uint64_t>(*record_.target));
      }
      return;
    }
    passages_.finishDecode(input_, byte, cutShort, record_);
  }

  void finish() { end = input_.offset(); }
  int readError() const { return input_.readError(); }

  DecodeContext context;
  OffsetSet lineStarts;
  OffsetSet targets;
  std::optional<std::uint64_t> end; ///< the input's length, once it listed completely

private:
  // Kept out of the loop that labels alone run.
  [[gnu::noinline]] void noteJump(std::int64_t target) {
    // The branch's line starts at the last line start, its own or its first WIDE's.
    jumps_->note(lineStarts.previous(context.opcodeOffset), target, lineStarts);
  }

  InputBuffer& input_;
  JumpSurvey* jumps_;
  DecodeRecord record_;
  LearntPassages passages_;
};

// Writes what the options add to the listing: label lines and address fields, and the labels
// in place of branch operands.
class Annotation final : public BranchLabels, public DecodesEverything {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = true;

  Annotation(const InputBuffer& input, bool addresses, const OffsetSet* labelled)
      : input_(input), addresses_(addresses), labelled_(labelled),
        nextLabel_(labelled != nullptr ? labelled->next(0) : UINT64_MAX) {
    context.labels = this;
  }

  void startInstruction() { context.opcodeOffset = input_.offset(); }

  // The address field is written on every line: inlined here whoever else calls its printer.
  [[gnu::flatten]] void startLine() {
    const std::uint64_t opcodeOffset = context.opcodeOffset;
    // Lines start further on each time, so the labels are met in order.
    if (opcodeOffset >= nextLabel_) [[unlikely]] {
      if (opcodeOffset == nextLabel_) {
        printLabelDefinition(std::cout, opcodeOffset);
        endLine(std::cout);
      }
      nextLabel_ = labelled_->next(opcodeOffset + 1);
    }
    if (addresses_) {
      printAddressField(std::cout, opcodeOffset);
    }
  }

  void finish() {
    const std::uint64_t end = input_.offset();
    if (labelled_ != nullptr && labelled_->contains(end)) {
      printLabelDefinition(std::cout, end);
      endLine(std::cout);
    }
  }

  int readError() const { return input_.readError(); }
  bool outputFailed() const { return !std::cout; }
  bool flushOutput() { return static_cast<bool>(std::cout.flush()); }

  bool labelTarget(std::int64_t target) override {
    return labelled_ != nullptr && target >= 0 &&
           labelled_->contains(static_cast<std::uint64_t>(target));
  }

  DecodeContext context;

private:
  const InputBuffer& input_;
  bool addresses_;
  const OffsetSet* labelled_;
  std::uint64_t nextLabel_; ///< the first labelled offset not yet passed
};

// The hexadecimal digits of `bytes`, two each, lower case.
std::string hexDigits(std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  digits.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    digits += kHex[byte >> 4];
    digits += kHex[byte & 0xF];
  }
  return digits;
}

// One listing line's decode record, with the bytes that `line` took, as a JSON object on one
// line of its own. A run of equal WIDEs is written as it is held, one repeat at a time.
void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled) {
  printText(out, "{\"offset\":" + std::to_string(record.offset) +
                     ",\"length\":" + std::to_string(line.length()) + ",\"bytes\":\"");
  line.forEachRun([&out](std::string_view, std::string_view bytes, std::uint64_t repeat) {
    printRepeated(out, hexDigits(bytes), repeat);
  });
  // A line of WIDE fields that the input ends after has no instruction of its own.
  const bool unknown = record.entry != nullptr && record.entry->mnemonic.empty();
  std::string rest = "\",\"mnemonic\":";
  rest += record.entry == nullptr || unknown ? "null" : "\"" + record.entry->mnemonic + "\"";
  rest += ",\"wide\":" + std::to_string(record.wideFields) + ",\"operands\":[";
  for (int i = 0; i < record.operandCount; ++i) {
    rest += (i > 0 ? "," : "") + std::to_string(record.operands[i].value);
  }
  rest += "],\"target\":";
  rest += record.target ? std::to_string(*record.target) : "null";
  rest += ",\"label\":";
  rest += labelled ? "\"L" + std::to_string(record.offset) + "\"" : "null";
  if (unknown) {
    rest += ",\"unknown\":true";
  }
  if (record.cutShort) {
    rest += ",\"truncated\":true";
  }
  rest += "}\n";
  printText(out, rest);
  out.flush();
}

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
      const std::string ending =
          record_.entry != nullptr ? "input ends inside the operands of " + record_.entry->mnemonic
          : prefix_ != nullptr     ? "input ends after " + prefix_->mnemonic
                                   : "";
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
      out_.flush();
    }
    lineText_.clear();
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

// The offsets that get a label: targets that start a line, and, with `endLabelled`, the end of a
// complete input.
OffsetSet labelledOffsets(Survey& survey, bool endLabelled) {
  OffsetSet labelled = std::move(survey.lineStarts);
  labelled.keepCommon(survey.targets);
  if (endLabelled && survey.end && survey.targets.contains(*survey.end)) {
    labelled.insert(*survey.end);
  }
  return labelled;
}

// What a survey hands on besides the labelled offsets, where asked for.
struct SurveyExtras {
  bool endLabelled = true;      ///< whether a target at the end of the input gets a label
  JumpSurvey* jumps = nullptr;  ///< gets every branch read whole
  OffsetSet* targets = nullptr; ///< gets every target of a whole branch at or past 0
  std::uint64_t length = 0;     ///< the bytes surveyed
};

// Surveys `input` for its labelled offsets, then rewinds it for the listing.
DisassemblyOutcome surveyLabels(InputBuffer& input, OffsetSet& labelled,
                                SurveyExtras* asked = nullptr) {
  SurveyExtras none;
  SurveyExtras& extras = asked != nullptr ? *asked : none;
  {
    Survey survey(input, input.expectedSize(), extras.jumps);
    std::istream in(&input);
    DisassemblyOutcome surveyed;
    {
      const SilencedStandardOutput silenced;
      const ScopedDecodeContext installed(in, survey.context);
      surveyed = decodeAll(in, survey);
    }
    if (surveyed.status == DisassemblyStatus::InputUnreadable) {
      return surveyed;
    }
    labelled = labelledOffsets(survey, extras.endLabelled);
    if (extras.targets != nullptr) {
      *extras.targets = std::move(survey.targets);
    }
    extras.length = input.offset();
  }
  if (!input.rewind()) {
    return inputFailure(errno);
  }
  return {};
}

DisassemblyOutcome listWithLabels(InputBuffer& input, bool addresses) {
  OffsetSet labelled;
  if (const DisassemblyOutcome surveyed = surveyLabels(input, labelled);
      surveyed.status != DisassemblyStatus::Complete) {
    return surveyed;
  }
  Annotation annotation(input, addresses, &labelled);
  std::istream in(&input);
  const ScopedDecodeContext installed(in, annotation.context);
  return decodeAll(in, annotation);
}

// Lists `input` with its bytes, with the jump column, as JSON or as its control-flow graph,
// surveying it first for all but the bytes alone.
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

// True when standard output is the input file with input left to read: a listing is always
// longer than what it lists, so it would catch up with the unread input and list itself
// without end. (cat refuses the same, though a plain copy can work in place where this cannot.)
bool feedsItself(int fd) {
  // With standard output closed, the input itself may have been given descriptor 1.
  if (fd == STDOUT_FILENO) {
    return false;
  }
  struct stat input {};
  struct stat output {};
  if (::fstat(fd, &input) != 0 || ::fstat(STDOUT_FILENO, &output) != 0 ||
      !S_ISREG(output.st_mode) || input.st_dev != output.st_dev || input.st_ino != output.st_ino) {
    return false;
  }
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  return position >= 0 && position < input.st_size;
}

DisassemblyOutcome disassembleDescriptor(int fd, const ListingOptions& options) {
  if (feedsItself(fd)) {
    return {DisassemblyStatus::InputIsOutput, 0, nullptr};
  }
  const InputUse list = [&](InputBuffer& input) { return disassemble(input, options); };
  if (options.labels || options.format == ListingFormat::Json || options.jumps ||
      options.controlFlowGraph) {
    return rereadDescriptor(fd, list);
  }
  InputBuffer input(fd);
  return list(input);
}

} // namespace

DisassemblyOutcome disassemble(std::istream& in) {
  PlainLines plain;
  return decodeAll(in, plain);
}

namespace {

DisassemblyOutcome listInput(InputBuffer& input, const ListingOptions& options) {
  return failingOnExhaustedMemory([&] {
    if (options.bytes || options.format == ListingFormat::Json || options.jumps ||
        options.controlFlowGraph) {
      return listDecorated(input, options);
    }
    if (options.labels) {
      return listWithLabels(input, options.addresses);
    }
    std::istream in(&input);
    if (options.addresses) {
      Annotation annotation(input, true, nullptr);
      const ScopedDecodeContext installed(in, annotation.context);
      return decodeAll(in, annotation);
    }
    PlainLines plain{{}, &input};
    return decodeAll(in, plain);
  });
}

} // namespace

DisassemblyOutcome disassemble(InputBuffer& input, const ListingOptions& options) {
  const bool classFile = startsLikeClassFile(input);
  DisassemblyOutcome outcome = listInput(input, options);
  outcome.looksLikeClassFile = classFile;
  return outcome;
}

DisassemblyOutcome disassembleFile(const char* path, const ListingOptions& options) {
  return withFile(path, [&](int fd) { return disassembleDescriptor(fd, options); });
}

DisassemblyOutcome disassembleStandardInput(const ListingOptions& options) {
  return disassembleDescriptor(STDIN_FILENO, options);
}

} // namespace ijvm
