#include "driver/json_lines.hpp"

#include "decode/decode_loop.hpp"
#include "driver/label_survey.hpp"
#include "driver/line_text.hpp"
#include "driver/program_listing.hpp"
#include "instructions/decode_record.hpp"
#include "instructions/instruction.hpp"
#include "io/offset_set.hpp"
#include "listing/buffer_areas.hpp"
#include "listing/fields.hpp"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace ijvm {

namespace {

// A JSON line put together on the stack and written in one piece. Unless `kFits`, when the
// caller knows that the line fits the buffer, it is written a buffer at a time whenever the next
// piece might not fit (a long run of WIDEs).
template <bool kFits> class JsonText {
public:
  static constexpr std::size_t kSize = 512;
  /// The most that a piece may overwrite, and the longest literal.
  static constexpr std::size_t kLongestPiece = 32;

  explicit JsonText(std::ostream& out) : out_(out) {}

  /// Adds `literal`, short enough always to fit after a write.
  template <std::size_t Size> JsonText& text(const char (&literal)[Size]) {
    constexpr std::size_t kLength = Size - 1;
    static_assert(kLength <= kLongestPiece);
    makeRoom(kLength);
    std::memcpy(end_, literal, kLength);
    end_ += kLength;
    return *this;
  }
  JsonText& text(std::string_view text) {
    if (!kFits && text.size() > room()) [[unlikely]] {
      write();
      if (text.size() > kSize) {
        printText(out_, text);
        return *this;
      }
    }
    end_ = std::char_traits<char>::copy(end_, text.data(), text.size()) + text.size();
    return *this;
  }
  JsonText& number(std::int64_t value) {
    return put([value](char* to) { return putDecimal(to, value); });
  }
  /// Adds what `put(to)` writes at `to`, returning where it ends; it may touch the kLongestPiece
  /// bytes from `to`, past its end too.
  template <typename Put> JsonText& put(Put put) {
    makeRoom(kLongestPiece);
    end_ = put(end_);
    return *this;
  }
  /// Adds the hexadecimal digits of `bytes`, two each, lower case.
  JsonText& hexDigits(std::string_view bytes) {
    while (!bytes.empty()) {
      makeRoom(2);
      const std::size_t now = kFits ? bytes.size() : std::min(bytes.size(), room() / 2);
      end_ = putHexDigits(end_, bytes.substr(0, now));
      bytes.remove_prefix(now);
    }
    return *this;
  }
  /// Writes what was put together and starts over.
  void write() {
    printText(out_, {buffer_, static_cast<std::size_t>(end_ - buffer_)});
    end_ = buffer_;
  }

  /// The most that a line takes besides its hexadecimal digits and its mnemonic, with what its
  /// last piece may overwrite past it.
  static constexpr std::size_t kFixedRoom = 320;

private:
  void makeRoom(std::size_t size) {
    if constexpr (!kFits) {
      if (room() < size) [[unlikely]] {
        write();
      }
    }
  }
  std::size_t room() const { return static_cast<std::size_t>(buffer_ + kSize - end_); }

  std::ostream& out_;
  char buffer_[kSize];
  char* end_ = buffer_;
};

// The text of a JSON line, piece by piece. The pieces between the values that vary from one line
// of an opcode to the next are each written by one function, on every line: the lines of a learnt
// opcode copy them ready-made.

constexpr char kLineStart[] = "{\"offset\":";

// A line of WIDE fields that the input ends after has no instruction of its own; the catch-all
// has no mnemonic.
bool isUnknown(const DecodeRecord& record) {
  return record.entry != nullptr && record.entry->mnemonic.empty();
}

// What follows the offset: the length, and the key of the bytes, whose digits follow.
template <typename Json> void putLength(Json& json, std::uint64_t length) {
  json.text(",\"length\":").number(static_cast<std::int64_t>(length)).text(",\"bytes\":\"");
}

// What follows the bytes: the mnemonic, the WIDE fields and the opening of the operands.
template <typename Json> void putMnemonic(Json& json, const DecodeRecord& record) {
  json.text("\",\"mnemonic\":");
  if (record.entry == nullptr || isUnknown(record)) {
    json.text("null");
  } else {
    json.text("\"").text(record.entry->mnemonic).text("\"");
  }
  json.text(",\"wide\":").number(record.wideFields).text(",\"operands\":[");
}

// What follows the operands, up to the target.
template <typename Json> void putTargetKey(Json& json) {
  json.text("],\"target\":");
}

// What follows the target, up to the label.
template <typename Json> void putLabelKey(Json& json) {
  json.text(",\"label\":");
}

// The most that putLabel overwrites: the quote and letter before the number.
constexpr std::size_t kLabelRoom = 2 + kDecimalRoom;
static_assert(kLabelRoom <= JsonText<false>::kLongestPiece);

// The label of the line at `offset` when it is `labelled`, or null; returns where it ends, having
// overwritten at most kLabelRoom bytes from `to`.
char* putLabel(char* to, std::uint64_t offset, bool labelled) {
  if (!labelled) {
    std::memcpy(to, "null", 4);
    return to + 4;
  }
  to[0] = '"';
  to[1] = 'L';
  char* const end = putDecimal(to + 2, static_cast<std::int64_t>(offset));
  *end = '"';
  return end + 1;
}

// The marks of an unknown opcode and of a line cut short.
template <typename Json> void putMarks(Json& json, const DecodeRecord& record) {
  if (isUnknown(record)) {
    json.text(",\"unknown\":true");
  }
  if (record.cutShort) {
    json.text(",\"truncated\":true");
  }
}

// What follows the label: the marks, and the end.
template <typename Json> void putEnd(Json& json, const DecodeRecord& record) {
  putMarks(json, record);
  json.text("}\n");
}

// What follows the label of a line in a program's `method`: the marks, the method's name, and
// the end.
template <typename Json>
void putMethodEnd(Json& json, const DecodeRecord& record, std::string_view method) {
  putMarks(json, record);
  json.text(",\"method\":\"").text(method).text("\"}\n");
}

// Writes the JSON line of `record`, which took `length` bytes, whose hexadecimal digits
// `putBytes(json)` adds; in a program's `method`, with its label's name and the method's, and
// its offsets in the method area.
template <bool kFits, typename PutBytes>
void putJsonLine(std::ostream& out, const DecodeRecord& record, std::uint64_t length,
                 PutBytes putBytes, bool labelled, const MethodNames* method = nullptr) {
  const auto base = static_cast<std::int64_t>(method != nullptr ? method->codeBegin() : 0);
  JsonText<kFits> json(out);
  json.text(kLineStart).number(base + static_cast<std::int64_t>(record.offset));
  putLength(json, length);
  putBytes(json);
  putMnemonic(json, record);
  for (int i = 0; i < record.operandCount; ++i) {
    if (i > 0) {
      json.text(",");
    }
    json.number(record.operands[i].value);
  }
  putTargetKey(json);
  if (record.target) {
    json.number(base + *record.target);
  } else {
    json.text("null");
  }
  putLabelKey(json);
  if (method != nullptr) {
    if (labelled) {
      json.text("\"").text(method->labelName(record.offset)).text("\"");
    } else {
      json.text("null");
    }
    putMethodEnd(json, record, method->name());
  } else {
    json.put([&record, labelled](char* to) { return putLabel(to, record.offset, labelled); });
    putEnd(json, record);
  }
  json.write();
}

void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled, const MethodNames* method) {
  putJsonLine<false>(
      out, record, line.length(),
      [&line](JsonText<false>& json) {
        line.forEachRun([&json](std::string_view, std::string_view bytes, std::uint64_t repeat) {
          for (std::uint64_t i = 0; i < repeat; ++i) {
            json.hexDigits(bytes);
          }
        });
      },
      labelled, method);
}

// As above, for a line of one instruction, which took `bytes`.
void writeJsonLine(std::ostream& out, const DecodeRecord& record, std::string_view bytes,
                   bool labelled) {
  const std::size_t mnemonic = record.entry != nullptr ? record.entry->mnemonic.size() : 0;
  const auto putBytes = [bytes](auto& json) { json.hexDigits(bytes); };
  if (JsonText<true>::kFixedRoom + 2 * bytes.size() + mnemonic <= JsonText<true>::kSize) {
    putJsonLine<true>(out, record, bytes.size(), putBytes, labelled);
  } else {
    putJsonLine<false>(out, record, bytes.size(), putBytes, labelled);
  }
}

// As above, for a line of one instruction in a program's `method`, whose names have no bound
// that the fixed room counts on.
void writeJsonLine(std::ostream& out, const DecodeRecord& record, std::string_view bytes,
                   bool labelled, const MethodNames& method) {
  putJsonLine<false>(
      out, record, bytes.size(), [bytes](auto& json) { json.hexDigits(bytes); }, labelled, &method);
}

// A piece of JSON text that every line of a learnt opcode has: put together once, by the function
// that writes it on any line, and copied at its fixed size.
template <std::size_t Capacity> class Fragment {
public:
  /// Sets the text to what `put(json)` adds to a JsonText; false when it is longer than fits.
  template <typename Put> bool set(Put put) {
    std::ostringstream text;
    JsonText<true> json(text);
    put(json);
    json.write();
    const std::string written = text.str();
    if (written.size() > Capacity) {
      return false;
    }
    std::memcpy(text_, written.data(), written.size());
    size_ = static_cast<std::uint8_t>(written.size());
    return true;
  }

  /// Writes the text at `to`, and up to the capacity whatever follows it; returns where it ends.
  char* copyTo(char* to) const {
    std::memcpy(to, text_, Capacity);
    return to + size_;
  }

private:
  static_assert(Capacity <= UINT8_MAX);
  char text_[Capacity] = {};
  std::uint8_t size_ = 0;
};

// The line of an opcode alone in one wide state, learnt from the first such line whose record
// reads back from its bytes: its operands lie one after another after the opcode byte, high byte
// first, and a branch's target is its offset plus the operand that says so.
struct LearntLine {
  // The bytes an operand takes, and whether they are read as a signed number.
  struct Operand {
    std::uint8_t size = 0;
    bool isSigned = false;
  };

  /// The most bytes a learnt line takes.
  static constexpr std::size_t kMaxLength = 8;
  /// The most that `put` writes, past where it ends included.
  static constexpr std::size_t kRoom = 512;

  std::uint8_t length = 0; ///< its bytes, or 0 while not learnt
  bool wideAfter = false;  ///< the wide flag that its instruction leaves
  int operandCount = 0;
  int branchOperand = -1; ///< the operand that the target is counted by, or -1 without a target
  Operand operands[DecodeRecord::kMaxOperands] = {};
  Fragment<32> afterOffset;
  Fragment<64> afterBytes;
  Fragment<32> afterOperands;
  Fragment<16> afterTarget;
  Fragment<32> end;

  static std::int32_t read(Operand operand, const unsigned char* at) {
    const std::uint32_t bits = operand.size == 2 ? (at[0] << 8U) | at[1] : at[0];
    if (!operand.isSigned) {
      return static_cast<std::int32_t>(bits);
    }
    const unsigned unused = 32U - 8U * operand.size;
    return static_cast<std::int32_t>(bits << unused) >> unused;
  }

  /// Learns the line of `record`, a whole line of one instruction, which left the wide flag
  /// `wideLeft`, in a program's `method` when it is given; false, learning nothing, when it does
  /// not read back from its bytes or its pieces do not fit.
  bool learn(const DecodeRecord& record, bool wideLeft, const MethodNames* method = nullptr) {
    const std::string& bytes = record.bytes;
    if (bytes.empty() || bytes.size() > kMaxLength) {
      return false;
    }
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 1;
    int branch = -1;
    for (int i = 0; i < record.operandCount; ++i) {
      const OperandKind kind = record.operands[i].kind;
      const Operand operand{
          static_cast<std::uint8_t>(kind == OperandKind::U8 || kind == OperandKind::S8 ? 1 : 2),
          kind != OperandKind::U8 && kind != OperandKind::U16};
      if (at + operand.size > bytes.size() ||
          read(operand, data + at) != record.operands[i].value) {
        return false;
      }
      if (kind == OperandKind::BranchOffset) {
        branch = i;
      }
      operands[i] = operand;
      at += operand.size;
    }
    const std::optional<std::int64_t> target =
        branch < 0 ? std::nullopt
                   : std::optional(static_cast<std::int64_t>(record.offset) +
                                   record.operands[branch].value);
    if (at != bytes.size() || record.target != target) {
      return false;
    }
    DecodeRecord whole = record;
    whole.wideFields = 0;
    whole.cutShort = false;
    const bool fits = afterOffset.set([&](auto& json) { putLength(json, bytes.size()); }) &&
                      afterBytes.set([&](auto& json) { putMnemonic(json, whole); }) &&
                      afterOperands.set([&](auto& json) {
                        putTargetKey(json);
                        if (branch < 0) {
                          json.text("null");
                          putLabelKey(json);
                        }
                      }) &&
                      afterTarget.set([](auto& json) { putLabelKey(json); }) &&
                      end.set([&](auto& json) {
                        if (method != nullptr) {
                          putMethodEnd(json, whole, method->name());
                        } else {
                          putEnd(json, whole);
                        }
                      });
    if (!fits) {
      return false;
    }
    wideAfter = wideLeft;
    operandCount = record.operandCount;
    branchOperand = branch;
    length = static_cast<std::uint8_t>(bytes.size());
    return true;
  }

  /// Writes the line at `offset` whose bytes are `opcode` and the `length - 1` bytes at
  /// `operandBytes` at `to`, writing at most kRoom bytes from there; returns where it ends.
  char* put(char* to, std::uint64_t offset, unsigned char opcode, const char* operandBytes,
            bool labelled) const {
    std::memcpy(to, kLineStart, sizeof kLineStart - 1);
    char* text = putDecimal(to + sizeof kLineStart - 1, static_cast<std::int64_t>(offset));
    text = afterOffset.copyTo(text);
    const char opcodeByte = static_cast<char>(opcode);
    text = putHexDigits(text, {&opcodeByte, 1});
    text = putHexDigits(text, {operandBytes, length - 1U});
    text = afterBytes.copyTo(text);
    const auto* at = reinterpret_cast<const unsigned char*>(operandBytes);
    std::int32_t values[DecodeRecord::kMaxOperands] = {};
    for (int i = 0; i < operandCount; ++i) {
      values[i] = read(operands[i], at);
      at += operands[i].size;
      text = putDecimal(text, values[i]);
      *text++ = ',';
    }
    // The last operand's comma is taken back.
    text -= operandCount > 0 ? 1 : 0;
    text = afterOperands.copyTo(text);
    if (branchOperand >= 0) {
      text = putDecimal(text, static_cast<std::int64_t>(offset) + values[branchOperand]);
      text = afterTarget.copyTo(text);
    }
    text = putLabel(text, offset, labelled);
    return end.copyTo(text);
  }
};

// What LearntLine::put writes, each piece at the most it may overwrite, fits its room.
static_assert(sizeof kLineStart + kDecimalRoom + sizeof LearntLine::afterOffset +
                  2 * LearntLine::kMaxLength + sizeof LearntLine::afterBytes +
                  DecodeRecord::kMaxOperands * (kDecimalRoom + 1) +
                  sizeof LearntLine::afterOperands + kDecimalRoom + sizeof LearntLine::afterTarget +
                  kLabelRoom + sizeof LearntLine::end <=
              LearntLine::kRoom);

// Lists each line as a JSON object in place of its text. A line of one instruction is written
// from its record; one of WIDE fields too, its bytes kept by a LineText, which holds a run of
// equal WIDEs once. A line of one instruction whose opcode was learnt in its wide state, with its
// bytes all buffered, is written from its bytes and passed over without decoding.
//
// In the code of a program's method (`kMethod`), each line names the method, and labels have
// names: a labelled line is written from its record.
template <bool kMethod> class JsonLines final : public DecodesEverything {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = true;

  JsonLines(InputBuffer& input, const OffsetSet& labelled, std::ostream& out,
            const MethodNames* method = nullptr)
      : input_(input), labelled_(labelled), out_(out), method_(method),
        learnt_(new LearntLine[2 * 256]) {
    context.record = &record_;
  }

  void startInstruction() { context.opcodeOffset = input_.offset(); }
  void startLine() { lineStarts_ = true; }

  /// Writes the line of the opcode `byte`, just read, from its bytes when it is learnt, and then
  /// the lines after it, as long as they are learnt, buffered and taken by the output.
  bool skipLearnt(const Instruction&, unsigned char byte) {
    // A program's method is listed from records alone: the learnt lines' writer is inlined into
    // the loop of one instantiation only, that of a method body.
    if constexpr (kMethod) {
      return false;
    }
    if (!lineStarts_ || !listLearnt(byte, context.opcodeOffset, input_.buffered(), 0)) {
      return false;
    }
    for (std::string_view ahead = input_.buffered(); !ahead.empty(); ahead = input_.buffered()) {
      if (!listLearnt(static_cast<unsigned char>(ahead[0]), input_.offset(), ahead.substr(1), 1)) {
        break;
      }
    }
    return true;
  }

  // The record's bytes are the current instruction's; the line's are kept by the LineText.
  void startDecode(unsigned char byte) {
    if (lineStarts_) {
      lineStarts_ = false;
      lineWide_ = isWide();
      record_.startLine(context.opcodeOffset);
    }
    record_.bytes.assign(1, static_cast<char>(byte));
  }
  void finishDecode(const Instruction& entry, unsigned char byte, bool cutShort) {
    // Operand bytes missing at the end of the input were noted as 0.
    record_.bytes.resize(static_cast<std::size_t>(input_.offset() - context.opcodeOffset));
    if (!entry.endsLine()) {
      lineText_.endInstruction(record_.bytes);
      ++record_.wideFields;
      return;
    }
    record_.entry = &entry;
    record_.cutShort = cutShort;
    if (record_.wideFields == 0) {
      if (LearntLine& line = learnt_[lineWide_ ? 256 + byte : byte];
          line.length == 0 && !cutShort) {
        line.learn(record_, isWide(), method_);
      }
      // A line of one instruction has its bytes in the record.
      if constexpr (kMethod) {
        writeJsonLine(out_, record_, record_.bytes, labelled_.contains(record_.offset), *method_);
      } else {
        writeJsonLine(out_, record_, record_.bytes, labelled_.contains(record_.offset));
      }
      flushLine();
      return;
    }
    lineText_.endInstruction(record_.bytes);
    writeLine();
  }
  void finish() {}
  int readError() const { return input_.readError(); }
  bool outputFailed() const { return !out_; }
  /// Writes the line that a prefix at the end of the input left open.
  bool flushOutput() {
    if (lineText_.length() > 0) {
      record_.cutShort = true;
      writeLine();
    }
    return static_cast<bool>(out_.flush());
  }

  DecodeContext context;

private:
  // Writes the line of the opcode `byte` at `offset`, whose operand bytes start `operands`, when
  // it is learnt in the current wide state, they are all there and the output is good, and passes
  // the input over them and `opcodeBytes` more; false, with nothing done, otherwise.
  bool listLearnt(unsigned char byte, std::uint64_t offset, std::string_view operands,
                  std::size_t opcodeBytes) {
    const LearntLine& line = learnt_[isWide() ? 256 + byte : byte];
    if (line.length == 0 || operands.size() < line.length - 1U || !out_.good()) {
      return false;
    }
    const bool labelled = labelled_.contains(offset);
    std::streambuf& buffer = *out_.rdbuf();
    if (char* const to = BufferAreas::room(buffer, LearntLine::kRoom)) [[likely]] {
      BufferAreas::commit(buffer, line.put(to, offset, byte, operands.data(), labelled));
    } else {
      writeLearntThroughText(line, offset, byte, operands.data(), labelled);
    }
    flushLine();
    input_.skipBuffered(opcodeBytes + line.length - 1U);
    setWide(line.wideAfter);
    return true;
  }

  // Writes a learnt line that the output's buffer has no room for as a whole.
  [[gnu::noinline]] void writeLearntThroughText(const LearntLine& line, std::uint64_t offset,
                                                unsigned char byte, const char* operands,
                                                bool labelled) {
    char text[LearntLine::kRoom];
    const char* const end = line.put(text, offset, byte, operands, labelled);
    printText(out_, {text, static_cast<std::size_t>(end - text)});
  }

  void writeLine() {
    writeJsonLine(out_, record_, lineText_, labelled_.contains(record_.offset), method_);
    flushLine();
    lineText_.clear();
  }

  // As out_.flush(), without the sentry: a line is written whole, then handed on.
  void flushLine() {
    if (out_.good() && out_.rdbuf()->pubsync() == -1) {
      out_.setstate(std::ios_base::badbit);
    }
  }

  InputBuffer& input_;
  const OffsetSet& labelled_;
  std::ostream& out_;
  const MethodNames* method_; ///< the program's method listed, or null
  bool lineStarts_ = false;   ///< whether the next decoding starts a line
  bool lineWide_ = false;     ///< the WIDE flag where the line started
  /// Learnt lines, by opcode byte outside WIDE and then by opcode byte after it.
  std::unique_ptr<LearntLine[]> learnt_;
  DecodeRecord record_;
  LineText lineText_;
};

} // namespace

DisassemblyOutcome listJson(InputBuffer& input, const MethodNames* method) {
  OffsetSet labelled;
  SurveyExtras extras;
  if (method != nullptr) {
    extras.named = method->labelOffsets();
  }
  if (const DisassemblyOutcome surveyed = surveyLabels(input, labelled, &extras);
      surveyed.status != DisassemblyStatus::Complete) {
    return surveyed;
  }
  std::ostream out(std::cout.rdbuf());
  // JSON shows no text: the instructions' printers, finding standard output failed, write nothing.
  const SilencedStandardOutput silenced;
  std::istream in(&input);
  if (method != nullptr) {
    JsonLines<true> lines(input, labelled, out, method);
    const ScopedDecodeContext installed(in, lines.context);
    return decodeAll(in, lines);
  }
  JsonLines<false> lines(input, labelled, out);
  const ScopedDecodeContext installed(in, lines.context);
  return decodeAll(in, lines);
}

} // namespace ijvm
