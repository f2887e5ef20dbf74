#pragma once

#include "decode/outcome.hpp"
#include "decode/records.hpp"
#include "instructions/decode_record.hpp"
#include "instructions/instruction.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ijvm {

/// The layout records of a program held whole in memory, as `decodeRecords` and `walkRecords`
/// give them, read straight from the bytes: each opcode byte is decoded once in each wide state
/// beforehand, and every instruction is then passed over by what that decoding took.
class LayoutLines {
public:
  /// Learns every opcode byte of the instruction table in both wide states, for `bytes`, which
  /// must outlive the result; none when an instruction takes bytes that its opcode and wide
  /// state alone do not tell, so that only decoding can say where its line ends.
  static std::optional<LayoutLines> learn(std::string_view bytes);

  /// As `decodeRecords` with layout records: hands `consume` the record of every line in order.
  template <typename Consume> DisassemblyOutcome inOrder(Consume&& consume) {
    DecodeRecord record;
    LineStart start;
    for (;;) {
      const LineEnd end = readLine(start, record);
      if (end == LineEnd::Whole || end == LineEnd::CutShort) {
        consume(record);
      }
      if (end != LineEnd::Whole) {
        return outcome(end, record);
      }
    }
  }

  /// As `walkRecords` with layout records: from `start`, then from each line start that `walk`
  /// names after a record, until it names none or the input ends.
  template <typename Walk> DisassemblyOutcome walk(LineStart start, Walk&& walk) {
    DecodeRecord record;
    for (;;) {
      const LineEnd end = readLine(start, record);
      if (end == LineEnd::Whole || end == LineEnd::CutShort) {
        const std::optional<LineStart> next = walk(record);
        if (!next || end == LineEnd::CutShort) {
          return outcome(end, record);
        }
        start = *next;
      } else {
        return outcome(end, record);
      }
    }
  }

  std::uint64_t size() const { return bytes_.size(); }
  std::string_view bytes() const { return bytes_; }

  /// The lines learnt here, over `bytes` instead, which must outlive the result: learning costs
  /// far more than reading many short pieces, such as the methods of a program, does.
  LayoutLines over(std::string_view bytes) const {
    LayoutLines lines(*this);
    lines.bytes_ = bytes;
    return lines;
  }

  /// A line of one instruction that starts with the wide flag clear and leaves it clear.
  struct PlainLine {
    const Instruction* entry;
    std::uint8_t length; ///< its bytes, the opcode byte included
    bool branch;         ///< its operand is its two-byte branch offset
  };

  /// The target of the branch whose opcode byte is at `offset`, before its two operand bytes: its
  /// own offset plus the signed number they make, high byte first.
  std::int64_t targetAt(std::uint64_t offset) const {
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes_.data());
    return static_cast<std::int64_t>(offset) +
           static_cast<std::int16_t>(data[offset + 1] << 8 | data[offset + 2]);
  }

  /// The line that opcode byte `byte` starts with the wide flag clear, when it is a plain line.
  std::optional<PlainLine> plainLine(unsigned char byte) const {
    const Learnt& learnt = learnt_[0][byte];
    if (learnt.prefix || learnt.wideAfter) {
      return std::nullopt;
    }
    return PlainLine{learnt.entry, static_cast<std::uint8_t>(1U + learnt.operandBytes),
                     learnt.branch};
  }

private:
  // What the first decoding of an opcode byte in one wide state took and left.
  struct Learnt {
    const Instruction* entry = nullptr;
    std::uint8_t operandBytes = 0; ///< bytes taken after the opcode byte
    bool wideAfter = false;        ///< the wide flag it left
    bool branch = false;           ///< its operand is its two-byte branch offset
    bool prefix = false;           ///< its line goes on after it
  };

  enum class LineEnd { Whole, CutShort, AfterPrefix, InputEnd };

  explicit LayoutLines(std::string_view bytes) : bytes_(bytes) {}

  // Reads the line at `start` into `record`, leaving in `start` where the next line starts and
  // the wide flag there.
  LineEnd readLine(LineStart& start, DecodeRecord& record) const {
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::uint64_t size = bytes_.size();
    std::uint64_t offset = start.offset;
    bool wide = start.wide;
    record.offset = offset;
    record.wideFields = 0;
    record.target.reset();
    for (;;) {
      if (offset >= size) {
        return record.wideFields > 0 ? LineEnd::AfterPrefix : LineEnd::InputEnd;
      }
      const unsigned char byte = data[offset];
      const Learnt& learnt = learnt_[wide ? 1 : 0][byte];
      if (size - offset - 1 < learnt.operandBytes) {
        // The operands were cut off: the line runs to the end of the input.
        record.opcodeByte = byte;
        record.entry = learnt.entry;
        record.length = size - record.offset;
        record.cutShort = true;
        return LineEnd::CutShort;
      }
      if (learnt.branch) {
        record.target = targetAt(offset);
      }
      const std::uint64_t opcodeOffset = offset;
      offset += 1U + learnt.operandBytes;
      wide = learnt.wideAfter;
      if (!learnt.prefix) {
        record.opcodeByte = data[opcodeOffset];
        record.entry = learnt.entry;
        record.length = offset - record.offset;
        record.cutShort = false;
        start = {offset, wide};
        return LineEnd::Whole;
      }
      record.entry = learnt.entry;
      ++record.wideFields;
    }
  }

  static DisassemblyOutcome outcome(LineEnd end, const DecodeRecord& record) {
    switch (end) {
    case LineEnd::CutShort:
      return {DisassemblyStatus::InputCutShort, 0, record.entry};
    case LineEnd::AfterPrefix:
      return {DisassemblyStatus::InputEndsAfterWide, 0, record.entry};
    default:
      return {};
    }
  }

  std::string_view bytes_;
  Learnt learnt_[2][256] = {};
};

} // namespace ijvm
