#include "driver/disassembler.hpp"

#include "cli/exhausted_memory.hpp"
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

DisassemblyOutcome outputFailure() {
  return {DisassemblyStatus::OutputFailed, errno != 0 ? errno : EIO, nullptr};
}

DisassemblyOutcome inputFailure(int error) {
  return {DisassemblyStatus::InputUnreadable, error != 0 ? error : EIO, nullptr};
}

// For a pass that has every instruction decoded: it passes over none, and learns nothing from
// a decoding.
struct DecodesEverything {
  bool skipLearnt(const Instruction&, unsigned char) { return false; }
  void startDecode(unsigned char) {}
  void finishDecode(const Instruction&, unsigned char, bool) {}
};

// An instruction that has no branch operand takes the same bytes and leaves the same wide flag
// each time it is decoded in the same wide state. So the first decoding of each opcode byte in
// each wide state is watched, and when its record held no branch operand, later ones can pass
// over as many bytes and set the wide flag as it did.
class LearntPassages {
public:
  /// Passes `input` over the bytes after the opcode `byte` as its first decoding took them, and
  /// sets the wide flag as that left it; the bytes passed over, or nothing, with nothing passed
  /// over, when that is not known yet or they are not all buffered.
  std::optional<std::string_view> pass(InputBuffer& input, unsigned char byte) {
    const Passage passage = passages_[isWide()][byte];
    if (passage.length < 0) {
      return std::nullopt;
    }
    const std::string_view operands =
        input.buffered().substr(0, static_cast<std::size_t>(passage.length));
    if (!input.skipBuffered(static_cast<std::size_t>(passage.length))) {
      return std::nullopt;
    }
    setWide(passage.wideAfter);
    return operands;
  }

  /// Notes where a decoding of `input` starts, after its opcode byte.
  void startDecode(const InputBuffer& input) {
    decodeStart_ = input.offset();
    wideBefore_ = isWide();
  }

  /// Learns the passage of `byte` from the decoding that just ended with `record`, when it had
  /// no branch operand and did not run out of input.
  void finishDecode(const InputBuffer& input, unsigned char byte, bool cutShort,
                    const DecodeRecord& record) {
    Passage& passage = passages_[wideBefore_][byte];
    if (passage.length < 0 && !cutShort && !record.hasOperand(OperandKind::BranchOffset)) {
      passage = {static_cast<int>(input.offset() - decodeStart_), isWide()};
    }
  }

private:
  // The bytes an instruction takes after its opcode, and the wide flag it leaves.
  struct Passage {
    int length = -1; ///< not known yet
    bool wideAfter = false;
  };

  Passage passages_[2][256];
  std::uint64_t decodeStart_ = 0;
  bool wideBefore_ = false;
};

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

// Gives the decode record of every listing line to a consumer, listing nothing, and goes on
// from the line start that a walk's consumer names after each: the next line, or another one
// that the input seeks to before its opcode byte is read; a consumer in order is given every
// line in turn. For layout records, it passes over the instructions it has learnt, taking their
// bytes from the input's buffer.
class Walker final {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = false;

  Walker(InputBuffer& input, LineStart start, const RecordWalk& walk, RecordDetail detail)
      : Walker(input, detail) {
    walk_ = &walk;
    if (start.offset != input.offset() || start.wide) {
      jump_ = start;
    }
  }
  Walker(InputBuffer& input, const std::function<void(const DecodeRecord&)>& inOrder,
         RecordDetail detail)
      : Walker(input, detail) {
    inOrder_ = &inOrder;
  }

  void startInstruction() {
    if (jump_) [[unlikely]] {
      if (!input_.seek(jump_->offset)) {
        seekError_ = errno;
        stopped_ = true;
      }
      setWide(jump_->wide);
      jump_.reset();
    }
    context.opcodeOffset = input_.offset();
  }
  bool stopped() const { return stopped_; }
  void startLine() {
    record_.offset = context.opcodeOffset;
    record_.bytes.clear();
    record_.entry = nullptr;
    record_.wideFields = 0;
    record_.operandCount = 0;
    record_.target.reset();
    record_.cutShort = false;
  }
  bool skipLearnt(const Instruction& entry, unsigned char byte) {
    if (!layoutOnly_) {
      return false;
    }
    const std::optional<std::string_view> operands = passages_.pass(input_, byte);
    if (!operands) {
      return false;
    }
    record_.bytes.push_back(static_cast<char>(byte));
    record_.bytes.append(*operands);
    endInstruction(entry, false);
    return true;
  }
  void startDecode(unsigned char byte) {
    record_.bytes.push_back(static_cast<char>(byte));
    if (layoutOnly_) {
      passages_.startDecode(input_);
    }
  }
  void finishDecode(const Instruction& entry, unsigned char byte, bool cutShort) {
    if (layoutOnly_) {
      passages_.finishDecode(input_, byte, cutShort, record_);
      record_.operandCount = 0;
    }
    endInstruction(entry, cutShort);
  }
  void finish() {}
  int readError() const { return seekError_ != 0 ? seekError_ : input_.readError(); }

  DecodeContext context;

private:
  void endInstruction(const Instruction& entry, bool cutShort) {
    if (!entry.endsLine()) {
      ++record_.wideFields;
      return;
    }
    record_.entry = &entry;
    record_.cutShort = cutShort;
    // Operand bytes missing at the end of the input were noted as 0.
    record_.bytes.resize(static_cast<std::size_t>(input_.offset() - record_.offset));
    if (inOrder_ != nullptr) {
      (*inOrder_)(record_);
      return;
    }
    const std::optional<LineStart> next = (*walk_)(record_);
    if (!next) {
      stopped_ = true;
    } else if (next->offset != input_.offset() || next->wide != isWide()) {
      jump_ = next;
    }
  }

  Walker(InputBuffer& input, RecordDetail detail)
      : input_(input), layoutOnly_(detail == RecordDetail::Layout) {
    context.record = &record_;
  }

  InputBuffer& input_;
  const RecordWalk* walk_ = nullptr;
  const std::function<void(const DecodeRecord&)>* inOrder_ = nullptr; ///< or the walk's
  const bool layoutOnly_;
  DecodeRecord record_;
  LearntPassages passages_;
  std::optional<LineStart> jump_; ///< where the next instruction is to be read
  bool stopped_ = false;
  int seekError_ = 0;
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

// Accepts everything written to it and keeps nothing: standard output during a pass that
// only looks.
class DiscardingBuffer final : public std::streambuf {
public:
  DiscardingBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
  int_type overflow(int_type c) override {
    setp(buffer_, buffer_ + sizeof buffer_);
    return traits_type::not_eof(c);
  }
  int sync() override {
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

private:
  char buffer_[256];
};

// Sends standard output into a DiscardingBuffer for its lifetime, and marks it failed so that
// most writes stop before they format anything: the listing of a pass that only looks costs
// little, and whatever still reaches the buffer is dropped.
class SilencedStandardOutput {
public:
  SilencedStandardOutput() : original_(std::cout.rdbuf(&discard_)), state_(std::cout.rdstate()) {
    std::cout.setstate(std::ios_base::badbit);
  }
  SilencedStandardOutput(const SilencedStandardOutput&) = delete;
  SilencedStandardOutput& operator=(const SilencedStandardOutput&) = delete;
  ~SilencedStandardOutput() {
    std::cout.rdbuf(original_);
    std::cout.clear(state_);
  }

private:
  DiscardingBuffer discard_;
  std::streambuf* original_;
  std::ios_base::iostate state_;
};

// Which table entry claims each opcode byte, learnt from the table the first time the byte is
// seen: the first entry in table order whose matchesOpcode accepts it. An entry that claims a
// byte other than its own opcode (the catch-all) is asked again at every dispatch, so that it
// records the byte; one that claims its own opcode needs no reminder.
class OpcodeClaims {
public:
  OpcodeClaims() : table_(instructionTable()), count_(instructionCount()) {}

  /// The entry that claims `byte`, or null when no entry does.
  Instruction* claimant(unsigned char byte) {
    if (ownOpcode_[byte]) [[likely]] {
      return claimants_[byte];
    }
    Instruction* const known = claimants_[byte];
    if (known != nullptr && known->matchesOpcode(byte)) {
      return known;
    }
    for (int entry = 0; entry < count_; ++entry) {
      if (table_[entry]->matchesOpcode(byte)) {
        claimants_[byte] = table_[entry];
        ownOpcode_[byte] = table_[entry]->opcode == byte;
        continuesLine_[byte] = !table_[entry]->endsLine();
        return table_[entry];
      }
    }
    return nullptr;
  }

  /// Whether the line of `byte`, which claimant() has seen claimed, goes on after its
  /// instruction: the claimant is a prefix.
  bool continuesLine(unsigned char byte) const { return continuesLine_[byte]; }

private:
  Instruction** table_;
  int count_;
  Instruction* claimants_[256] = {};
  bool ownOpcode_[256] = {};     ///< whether the byte is its claimant's own opcode
  bool continuesLine_[256] = {}; ///< whether the byte's claimant is a prefix
};

// Reads the opcode bytes for the decode loop. The loop ends at the first failed read, so the
// stream is good whenever it asks for an opcode after the first; a byte already buffered in an
// untied stream is then taken straight from its buffer, which is all get() would do.
class OpcodeReader {
public:
  explicit OpcodeReader(std::istream& in)
      : in_(in), buffer_(in.rdbuf()), untied_(in.tie() == nullptr), direct_(readsDirectly(in)) {}

  /// The next byte (0..255), or -1 when none is left.
  int next() {
    if (direct_ && BufferAreas::holdsByte(*buffer_)) [[likely]] {
      return buffer_->sbumpc();
    }
    return nextByte(in_);
  }

  /// True when the stream failed since the last call; the stream is good again otherwise.
  bool failed() {
    const std::ios_base::iostate state = in_.rdstate();
    direct_ = untied_ && state == std::ios_base::goodbit;
    return (state & (std::ios_base::failbit | std::ios_base::badbit)) != 0;
  }

private:
  std::istream& in_;
  std::streambuf* buffer_;
  bool untied_;
  bool direct_; ///< whether a buffered byte may be taken straight from the buffer
};

// The decode loop. `lines` hears of each instruction before its opcode byte is read (and may
// move the input to another instruction start then, or stop the loop) and of each listing line
// before its first field, may pass over an instruction instead of having it
// decoded, hears when a decoding starts and ends, and is told when the input listed completely.
// A failure of standard output ends the loop only when `lines` writes the listing.
template <typename Lines> DisassemblyOutcome decodeAll(std::istream& in, Lines& lines) {
  // Nothing but the field printers writes on standard output until the loop ends.
  const VouchedStream vouched(std::cout);
  OpcodeClaims claims;
  OpcodeReader opcodes(in);
  setWide(false);
  // Reset before every instruction, so that a failure reports its own cause.
  int& systemError = errno;
  Instruction* last = nullptr;
  bool cutShort = false;
  bool lineOpen = false;
  while (!cutShort) {
    systemError = 0;
    lines.startInstruction();
    if constexpr (requires { lines.stopped(); }) {
      if (lines.stopped()) {
        break;
      }
    }
    const int next = opcodes.next();
    if (next < 0) {
      break;
    }
    const auto byte = static_cast<unsigned char>(next);
    if constexpr (Lines::kFollowsLines) {
      if (!lineOpen) {
        lines.startLine();
      }
    }
    last = claims.claimant(byte);
    if (last != nullptr) {
      if (lines.skipLearnt(*last, byte)) {
        lineOpen = claims.continuesLine(byte);
        continue;
      }
      lines.startDecode(byte);
      last->decode(in);
      // The opcode byte was there, so a failed stream now means its operands were cut off.
      cutShort = opcodes.failed();
      lines.finishDecode(*last, byte, cutShort);
    } else {
      printText(std::cout, "Catchall didn't catch");
      endLine(std::cout);
    }
    if constexpr (Lines::kFollowsLines) {
      lineOpen = last != nullptr && claims.continuesLine(byte);
    }
    if constexpr (Lines::kWritesListing) {
      if (lines.outputFailed()) {
        return outputFailure();
      }
    }
  }
  if (in.bad()) {
    return inputFailure(errno);
  }
  if (const int error = lines.readError(); error != 0) {
    return inputFailure(error);
  }
  const bool endsAfterPrefix = !cutShort && last != nullptr && !last->endsLine();
  if (!cutShort && !endsAfterPrefix) {
    lines.finish();
  }
  if constexpr (Lines::kWritesListing) {
    // A label line at the end may have failed already, and errno still tells why.
    if (lines.outputFailed()) {
      return outputFailure();
    }
    // A trailing WIDE leaves its field unflushed; a failure to write it must not go unnoticed.
    errno = 0;
    if (!lines.flushOutput()) {
      return outputFailure();
    }
  }
  if (cutShort) {
    return {DisassemblyStatus::InputCutShort, 0, last};
  }
  if (endsAfterPrefix) {
    return {DisassemblyStatus::InputEndsAfterWide, 0, last};
  }
  return {};
}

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

// Reads the rest of `fd` into `chunks`; returns 0 or the errno of the read that failed.
int keepAll(int fd, std::vector<std::string>& chunks) {
  constexpr std::size_t kChunkSize = 1 << 20;
  for (;;) {
    std::string chunk(kChunkSize, '\0');
    std::size_t filled = 0;
    while (filled < chunk.size()) {
      const ssize_t got = ::read(fd, chunk.data() + filled, chunk.size() - filled);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return errno;
      }
      if (got == 0) {
        chunk.resize(filled);
        chunks.push_back(std::move(chunk));
        return 0;
      }
      filled += static_cast<std::size_t>(got);
    }
    chunks.push_back(std::move(chunk));
  }
}

bool startsLikeClassFile(InputBuffer& input);

// Runs `body`, turning memory running out into a failure to read with ENOMEM.
template <typename Body> DisassemblyOutcome failingOnExhaustedMemory(Body body) {
  return unlessMemoryRunsOut(body, [] { return inputFailure(ENOMEM); });
}

// Hands `use` the bytes of `fd` as an input that can be read again and seek: a regular file
// where it lies, anything else kept in memory first.
DisassemblyOutcome rereadDescriptor(int fd, const InputUse& use) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    InputBuffer input(fd);
    return use(input);
  }
  std::vector<std::string> kept;
  const DisassemblyOutcome keeping = failingOnExhaustedMemory([&] {
    const int error = keepAll(fd, kept);
    return error != 0 ? inputFailure(error) : DisassemblyOutcome{};
  });
  if (keeping.status != DisassemblyStatus::Complete) {
    return keeping;
  }
  InputBuffer input(kept);
  return use(input);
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

// Hands `use` the bytes of `fd` as rereadDescriptor does, noting whether they start like a Java
// class file.
DisassemblyOutcome rereadNoting(int fd, const InputUse& use) {
  return rereadDescriptor(fd, [&](InputBuffer& input) {
    const bool classFile = startsLikeClassFile(input);
    DisassemblyOutcome outcome = use(input);
    outcome.looksLikeClassFile = classFile;
    return outcome;
  });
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

// Whether the bytes that `input` starts with, in its first read, are a Java class file's magic
// number: the listing of such a file is no program.
bool startsLikeClassFile(InputBuffer& input) {
  constexpr std::string_view kClassFileMagic = "\xca\xfe\xba\xbe";
  input.sgetc();
  return input.buffered().starts_with(kClassFileMagic);
}

} // namespace

DisassemblyOutcome disassemble(InputBuffer& input, const ListingOptions& options) {
  const bool classFile = startsLikeClassFile(input);
  DisassemblyOutcome outcome = listInput(input, options);
  outcome.looksLikeClassFile = classFile;
  return outcome;
}

namespace {

DisassemblyOutcome walkWith(InputBuffer& input, Walker& walker) {
  std::istream in(&input);
  const SilencedStandardOutput silenced;
  const ScopedDecodeContext installed(in, walker.context);
  return decodeAll(in, walker);
}

} // namespace

DisassemblyOutcome walkRecords(InputBuffer& input, LineStart start, const RecordWalk& consume,
                               RecordDetail detail) {
  return failingOnExhaustedMemory([&] {
    Walker walker(input, start, consume, detail);
    return walkWith(input, walker);
  });
}

DisassemblyOutcome decodeRecords(InputBuffer& input,
                                 const std::function<void(const DecodeRecord&)>& consume,
                                 RecordDetail detail) {
  return failingOnExhaustedMemory([&] {
    Walker walker(input, consume, detail);
    return walkWith(input, walker);
  });
}

DecodeRecord firstRecord(std::string_view bytes) {
  InputBuffer input(bytes);
  DecodeRecord first;
  bool seen = false;
  decodeRecords(input, [&](const DecodeRecord& record) {
    if (!seen) {
      first = record;
      seen = true;
    }
  });
  return first;
}

namespace {

// Opens the file at `path` as raw bytes, never creating it, and hands its descriptor to `use`.
template <typename Use> DisassemblyOutcome withFile(const char* path, Use use) {
  errno = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return inputFailure(errno != 0 ? errno : ENOENT);
  }
  const DisassemblyOutcome outcome = use(fd);
  ::close(fd);
  return outcome;
}

} // namespace

DisassemblyOutcome disassembleFile(const char* path, const ListingOptions& options) {
  return withFile(path, [&](int fd) { return disassembleDescriptor(fd, options); });
}

DisassemblyOutcome disassembleStandardInput(const ListingOptions& options) {
  return disassembleDescriptor(STDIN_FILENO, options);
}

DisassemblyOutcome rereadFile(const char* path, const InputUse& use) {
  return withFile(path, [&](int fd) { return rereadNoting(fd, use); });
}

DisassemblyOutcome rereadStandardInput(const InputUse& use) {
  return rereadNoting(STDIN_FILENO, use);
}

} // namespace ijvm
