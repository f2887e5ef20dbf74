// The decode record: what each listing line's instruction was, as its codecs read it, and the
// rules that the labelled listing's survey relies on when it passes over instructions.
#include "decode/records.hpp"
#include "driver/disassembler.hpp"
#include "instructions/instruction_table.hpp"
#include "io/input_buffer.hpp"
#include "support/capture.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace ijvm {
namespace {

std::vector<DecodeRecord> recordsOf(const std::string& program) {
  InputBuffer input{std::string_view(program)};
  std::vector<DecodeRecord> records;
  decodeRecords(input, [&](const DecodeRecord& record) { records.push_back(record); });
  return records;
}

// A record as text, every field but the operands and the bytes.
std::string layoutOf(const DecodeRecord& record) {
  return std::to_string(record.offset) + " length " + std::to_string(record.length) + " opcode " +
         std::to_string(record.opcodeByte) + " " +
         (record.entry != nullptr ? record.entry->mnemonic : "-") + " wide " +
         std::to_string(record.wideFields) + " target " +
         (record.target ? std::to_string(*record.target) : "-") +
         (record.cutShort ? " cut short" : "") + (record.operandCount != 0 ? " with operands" : "");
}

std::vector<std::string> layoutsOf(InputBuffer& input, RecordDetail detail) {
  std::vector<std::string> layouts;
  const DisassemblyStatus status = decodeRecords(
                                       input,
                                       [&](const DecodeRecord& record) {
                                         DecodeRecord layout = record;
                                         if (detail == RecordDetail::Full) {
                                           layout.operandCount = 0;
                                         } else if (!record.bytes.empty()) {
                                           layouts.push_back("bytes kept");
                                         }
                                         layouts.push_back(layoutOf(layout));
                                       },
                                       detail)
                                       .status;
  layouts.push_back("status " + std::to_string(static_cast<int>(status)));
  return layouts;
}

struct ExpectedRecord {
  std::uint64_t offset;
  const char* bytes;
  const char* mnemonic;
  unsigned wideFields;
  std::vector<DecodedOperand> operands;
  std::optional<std::int64_t> target;
  bool cutShort;
};

TEST(DecodeRecordTest, GivesEachLinesInstructionAsValues) {
  const struct {
    const char* program;
    std::vector<ExpectedRecord> records;
  } cases[] = {
      {"10 fb", {{0, "10 fb", "BIPUSH", 0, {{OperandKind::S8, -5}}, std::nullopt, false}}},
      {"c4 15 01 2c",
       {{0, "c4 15 01 2c", "ILOAD", 1, {{OperandKind::U16, 300}}, std::nullopt, false}}},
      {"c4 c4 36 00 01",
       {{0, "c4 c4 36 00 01", "ISTORE", 2, {{OperandKind::U16, 1}}, std::nullopt, false}}},
      {"84 02 80",
       {{0,
         "84 02 80",
         "IINC",
         0,
         {{OperandKind::U8, 2}, {OperandKind::S8, -128}},
         std::nullopt,
         false}}},
      {"00 a7 ff ff",
       {{0, "00", "NOP", 0, {}, std::nullopt, false},
        {1, "a7 ff ff", "GOTO", 0, {{OperandKind::BranchOffset, -1}}, 0, false}}},
      {"b6 00 03 ff",
       {{0, "b6 00 03", "INVOKEVIRTUAL", 0, {{OperandKind::U16, 3}}, std::nullopt, false},
        {3, "ff", "", 0, {}, std::nullopt, false}}},
      {"99 00", {{0, "99 00", "IFEQ", 0, {{OperandKind::BranchOffset, 0}}, std::nullopt, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::vector<DecodeRecord> records = recordsOf(test::parseHex(c.program));
    ASSERT_EQ(records.size(), c.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const DecodeRecord& got = records[i];
      const ExpectedRecord& want = c.records[i];
      EXPECT_EQ(got.offset, want.offset);
      EXPECT_EQ(got.bytes, test::parseHex(want.bytes));
      EXPECT_EQ(got.length, got.bytes.size());
      EXPECT_EQ(got.opcodeByte, static_cast<unsigned char>(got.bytes.at(want.wideFields)));
      ASSERT_NE(got.entry, nullptr);
      EXPECT_EQ(got.entry->mnemonic, want.mnemonic);
      EXPECT_EQ(got.wideFields, want.wideFields);
      ASSERT_EQ(got.operandCount, static_cast<int>(want.operands.size()));
      for (int operand = 0; operand < got.operandCount; ++operand) {
        EXPECT_EQ(got.operands[operand].kind, want.operands[operand].kind);
        EXPECT_EQ(got.operands[operand].value, want.operands[operand].value);
      }
      EXPECT_EQ(got.target, want.target);
      EXPECT_EQ(got.cutShort, want.cutShort);
    }
  }
}

// Labels every target it is told of.
class EveryTarget final : public BranchLabels {
public:
  bool printLabel(std::int64_t target) override {
    printLabelField(std::cout, static_cast<std::uint64_t>(target));
    return true;
  }
};

// Layout records pass over instructions they have learnt, in the input's buffer: they must hold
// what full records hold but the operands and the bytes (none, whatever the line's length), in
// both wide states, across the joins of chunks where not every byte is buffered, and at an end
// cut short.
TEST(DecodeRecordTest, LayoutRecordsAreFullRecordsWithoutTheirOperands) {
  const unsigned char opcodes[] = {0x10, 0x59, 0xA7, 0x60, 0x99, 0x84, 0x15, 0x36,
                                   0xB6, 0xAC, 0x13, 0xC4, 0xC4, 0x00, 0xFF, 0x02};
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    std::string program;
    const std::size_t size = 1 + random() % 300;
    while (program.size() < size) {
      program += static_cast<char>(random() % 4 == 0 ? random() % 256
                                                     : opcodes[random() % std::size(opcodes)]);
    }
    InputBuffer whole{std::string_view(program)};
    const std::vector<std::string> full = layoutsOf(whole, RecordDetail::Full);
    InputBuffer again{std::string_view(program)};
    EXPECT_EQ(layoutsOf(again, RecordDetail::Layout), full) << test::toHex(program);
    const std::size_t first = random() % program.size();
    const std::vector<std::string> chunks{program.substr(0, first), program.substr(first, 3),
                                          program.substr(std::min(program.size(), first + 3))};
    InputBuffer pieces{std::span<const std::string>(chunks)};
    EXPECT_EQ(layoutsOf(pieces, RecordDetail::Layout), full) << test::toHex(program);
  }
}

// The survey passes over an instruction that has no branch operand by the length its first
// decoding took. So for every entry, in both wide states and whatever its operand bytes: an
// instruction takes the same number of bytes and leaves the same wide flag, and one whose line
// labels can change has a branch operand in its record.
TEST(DecodeRecordTest, OnlyBranchOperandsVaryWhatTheSurveyMayPassOver) {
  const char* const operandBytes[] = {"00 00 00 00", "ff ff ff ff", "7f 80 01 02"};
  Instruction** const table = instructionTable();
  for (int entry = 0; entry < instructionCount(); ++entry) {
    Instruction& instruction = *table[entry];
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(instruction.mnemonic + (wide ? " after WIDE" : ""));
      std::optional<std::uint64_t> length;
      std::optional<bool> wideAfter;
      for (const char* operands : operandBytes) {
        const std::string bytes = test::parseHex(operands);
        const auto decode = [&](DecodeContext* context) {
          std::istringstream in(bytes);
          std::optional<ScopedDecodeContext> installed;
          if (context != nullptr) {
            installed.emplace(in, *context);
          }
          setWide(wide);
          test::CapturedStream out(std::cout);
          instruction.decode(in);
          const auto taken = static_cast<std::uint64_t>(in.tellg());
          return std::pair{out.text(), taken};
        };
        DecodeRecord record;
        DecodeContext recording;
        recording.opcodeOffset = 100;
        recording.record = &record;
        const auto [plain, taken] = decode(&recording);
        const bool wideLeft = isWide();
        EveryTarget everything;
        DecodeContext labelling;
        labelling.opcodeOffset = 100;
        labelling.labels = &everything;
        const auto [labelled, takenLabelled] = decode(&labelling);
        EXPECT_EQ(taken, takenLabelled);
        if (labelled != plain) {
          EXPECT_TRUE(record.hasOperand(OperandKind::BranchOffset)) << labelled;
          EXPECT_TRUE(record.target.has_value());
        }
        if (!record.hasOperand(OperandKind::BranchOffset)) {
          EXPECT_EQ(length.value_or(taken), taken) << operands;
          EXPECT_EQ(wideAfter.value_or(wideLeft), wideLeft) << operands;
          length = taken;
          wideAfter = wideLeft;
        }
      }
    }
  }
  setWide(false);
}

} // namespace
} // namespace ijvm
