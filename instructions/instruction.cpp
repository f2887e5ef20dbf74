#include "instructions/instruction.hpp"

#include "instructions/catalogue.hpp"
#include "listing/fields.hpp"

#include <array>
#include <iostream>

namespace ijvm {

namespace {

bool wideFlag = false;

// The slot, in every stream, where clipped-operand notes are handed over.
const int kClippedNotesSlot = std::ios_base::xalloc();

bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// An operand token's value twice over: its low 32 bits, and the value itself saturated far
// beyond every field's range, so that no digit count can wrap it back into one.
struct OperandValue {
  std::uint32_t lowBits;
  long long saturated;
};

OperandValue readOperand(const char* text) {
  constexpr std::uint64_t kFarOutside = std::uint64_t{1} << 40;
  while (isSpace(*text)) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  // Arithmetic modulo 2^64 keeps the low 32 bits exact for any number of digits. Up to
  // kExactDigits digits the value cannot wrap, so it reached kFarOutside exactly when it ends there
  // or above; only longer numbers are read again, watching every digit.
  constexpr std::ptrdiff_t kExactDigits = 19;
  static_assert(UINT64_MAX >= 9'999'999'999'999'999'999U);
  const char* const digits = text;
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10U + static_cast<std::uint64_t>(*text - '0');
  }
  bool far = value >= kFarOutside;
  if (text - digits > kExactDigits) [[unlikely]] {
    value = 0;
    far = false;
    for (const char* at = digits; at != text; ++at) {
      value = value * 10U + static_cast<std::uint64_t>(*at - '0');
      far = far || value >= kFarOutside;
    }
  }
  const auto lowBits = static_cast<std::uint32_t>(value);
  const auto magnitude = static_cast<long long>(far ? kFarOutside : value);
  return negative ? OperandValue{0U - lowBits, -magnitude} : OperandValue{lowBits, magnitude};
}

// Reads the operand, noting it when its value lies outside [minimum, maximum]; returns its low
// bits. `Field` is the field's type, which keeps the bits that are stored.
template <typename Field>
std::uint32_t readFieldOperand(std::ostream& out, const char* text, long minimum, long maximum) {
  const OperandValue value = readOperand(text);
  if (value.saturated < minimum || value.saturated > maximum) {
    if (auto* const notes =
            static_cast<std::vector<ClippedOperand>*>(out.pword(kClippedNotesSlot))) {
      notes->push_back({text, minimum, maximum, static_cast<Field>(value.lowBits)});
    }
  }
  return value.lowBits;
}

std::uint8_t readU8(std::istream& in) {
  return static_cast<std::uint8_t>(readByte(in));
}

[[gnu::always_inline]] inline std::uint16_t readU16(std::istream& in) {
  // Both bytes at once when they are buffered.
  std::streambuf* const buffer = in.rdbuf();
  if (readsDirectly(in)) [[likely]] {
    if (const char* const bytes = BufferAreas::take(*buffer, 2)) [[likely]] {
      return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                        static_cast<unsigned char>(bytes[1]));
    }
  }
  const unsigned high = readU8(in);
  const unsigned low = readU8(in);
  return static_cast<std::uint16_t>((high << 8) | low);
}

// Straight to the stream's buffer: an unformatted put would cost a sentry per byte.
void writeByte(std::ostream& out, std::uint32_t value) {
  using Traits = std::ostream::traits_type;
  std::streambuf* const buffer = out.rdbuf();
  if (buffer == nullptr ||
      Traits::eq_int_type(buffer->sputc(static_cast<char>(value & 0xFFU)), Traits::eof())) {
    out.setstate(std::ios_base::badbit);
  }
}

void writeU16(std::ostream& out, std::uint32_t value) {
  // Both bytes at once when the buffer has room for them.
  const char bytes[] = {static_cast<char>((value >> 8) & 0xFFU), static_cast<char>(value & 0xFFU)};
  if (std::streambuf* const buffer = out.rdbuf();
      buffer != nullptr && BufferAreas::append<sizeof bytes>(*buffer, bytes)) [[likely]] {
    return;
  }
  writeByte(out, value >> 8);
  writeByte(out, value);
}

std::string padToMnemonicField(std::string text) {
  if (text.size() < static_cast<std::size_t>(kMnemonicWidth)) {
    text.resize(kMnemonicWidth, ' ');
  }
  return text;
}

} // namespace

const int kDecodeContextSlot = std::ios_base::xalloc();

// Missing bytes at the end of the input were read as 0; the driver cuts the record's bytes to
// what the input held.
void Instruction::recordOperand(const DecodeContext& context, OperandKind kind, std::int32_t value,
                                std::uint32_t bits, int size) {
  DecodeRecord* const record = context.record;
  if (record->operandCount < DecodeRecord::kMaxOperands) {
    record->operands[record->operandCount++] = {kind, value};
  }
  if (context.recordsBytes) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
      record->bytes.push_back(static_cast<char>((bits >> shift) & 0xFFU));
    }
  }
}

ScopedDecodeContext::ScopedDecodeContext(std::istream& in, DecodeContext& context)
    : in_(in), saved_(decodeContext(in)), savedFlags_(in.flags()) {
  in.pword(kDecodeContextSlot) = &context;
  in.setf(std::ios_base::unitbuf);
  if (context.record != nullptr) {
    in.setf(std::ios_base::showpos);
  } else {
    in.unsetf(std::ios_base::showpos);
  }
  if (context.names != nullptr) {
    in.setf(std::ios_base::showpoint);
  } else {
    in.unsetf(std::ios_base::showpoint);
  }
}

ScopedDecodeContext::~ScopedDecodeContext() {
  in_.pword(kDecodeContextSlot) = saved_;
  in_.flags(savedFlags_);
}

ClippedOperandNotes::ClippedOperandNotes(std::ostream& out)
    : out_(out), saved_(out.pword(kClippedNotesSlot)) {
  out.pword(kClippedNotesSlot) = &notes_;
}

ClippedOperandNotes::~ClippedOperandNotes() {
  out_.pword(kClippedNotesSlot) = saved_;
}

void setWide(bool wide) {
  wideFlag = wide;
}

bool isWide() {
  return wideFlag;
}

std::uint32_t parseOperand(const char* text) {
  return readOperand(text).lowBits;
}

Instruction::Instruction(int opcode, const char* mnemonic)
    : opcode(opcode), mnemonic(mnemonic), mnemonicField_(padToMnemonicField(mnemonic)) {}

bool Instruction::matchesMnemonic(const char* token) {
  return mnemonic == token;
}

bool Instruction::matchesOpcode(int byte) {
  return byte == opcode;
}

namespace {

// What the unsigned operand of the instruction of each opcode byte indexes.
constexpr std::array<IndexedNames, 256> kIndexedNames = [] {
  std::array<IndexedNames, 256> indexed{};
  indexed[Iload::kOpcode] = IndexedNames::Variables;
  indexed[Istore::kOpcode] = IndexedNames::Variables;
  indexed[Iinc::kOpcode] = IndexedNames::Variables;
  indexed[LdcW::kOpcode] = IndexedNames::Constants;
  indexed[Invokevirtual::kOpcode] = IndexedNames::Methods;
  return indexed;
}();

// Lists an operand of `kKind` as its number.
template <OperandKind kKind> void printOperandField(std::int32_t value) {
  if constexpr (kKind == OperandKind::U8) {
    printU8Field(std::cout, static_cast<std::uint8_t>(value));
  } else if constexpr (kKind == OperandKind::S8) {
    printS8Field(std::cout, static_cast<std::int8_t>(value));
  } else if constexpr (kKind == OperandKind::U16) {
    printU16Field(std::cout, static_cast<std::uint16_t>(value));
  } else {
    printS16Field(std::cout, static_cast<std::int16_t>(value));
  }
}

// recordOperand, kept out of the paths that list names, which then need fewer registers.
[[gnu::noinline]] void recordOperandApart(const DecodeContext& context, OperandKind kind,
                                          std::int32_t value, std::uint32_t bits, int size) {
  Instruction::recordOperand(context, kind, value, bits, size);
}

} // namespace

// One for each kind of operand, so that each lists its own field alone: a program's listing comes
// here for every index operand.
template <OperandKind kKind>
[[gnu::noinline]] void Instruction::listAndRecordOperand(std::istream& in, std::int32_t value,
                                                         std::uint32_t bits) {
  constexpr bool kUnsigned = kKind == OperandKind::U8 || kKind == OperandKind::U16;
  const DecodeContext* const context = decodeContext(in);
  if (context != nullptr && context->record != nullptr) {
    recordOperandApart(*context, kKind, value, bits,
                       kKind == OperandKind::U8 || kKind == OperandKind::S8 ? 1 : 2);
  }
  // Only an unsigned operand indexes something that has a name.
  if constexpr (kUnsigned) {
    if (context != nullptr && context->names != nullptr) {
      const std::string_view name =
          context->names->nameOf(kIndexedNames[static_cast<unsigned char>(context->opcode)],
                                 static_cast<std::uint32_t>(value));
      if (!name.empty()) {
        printNameField(std::cout, name, kKind == OperandKind::U8 ? kU8FieldWidth : kU16FieldWidth);
        return;
      }
    }
  }
  printOperandField<kKind>(value);
}

void Instruction::printU8(std::istream& in) {
  const std::uint8_t value = readU8(in);
  if (recordsOrNamesOperands(in)) [[unlikely]] {
    return listAndRecordOperand<OperandKind::U8>(in, value, value);
  }
  printU8Field(std::cout, value);
}

void Instruction::printS8(std::istream& in) {
  const std::uint8_t bits = readU8(in);
  if (recordsOperands(in)) [[unlikely]] {
    return listAndRecordOperand<OperandKind::S8>(in, static_cast<std::int8_t>(bits), bits);
  }
  printS8Field(std::cout, static_cast<std::int8_t>(bits));
}

void Instruction::printU16(std::istream& in) {
  const std::uint16_t value = readU16(in);
  if (recordsOrNamesOperands(in)) [[unlikely]] {
    return listAndRecordOperand<OperandKind::U16>(in, value, value);
  }
  printU16Field(std::cout, value);
}

void Instruction::printS16(std::istream& in) {
  const std::uint16_t bits = readU16(in);
  if (recordsOperands(in)) [[unlikely]] {
    return listAndRecordOperand<OperandKind::S16>(in, static_cast<std::int16_t>(bits), bits);
  }
  printS16Field(std::cout, static_cast<std::int16_t>(bits));
}

void Instruction::printVarIndex(std::istream& in) {
  if (isWide()) {
    printU16(in);
    setWide(false);
  } else {
    printU8(in);
  }
}

// A branch operand decoded with a context: recorded, and listed as its target's label where the
// context's labels name it.
namespace {

[[gnu::always_inline]] inline void listBranchInContext(std::istream& in, DecodeContext& context,
                                                       std::uint16_t bits) {
  const auto offset = static_cast<std::int16_t>(bits);
  const std::int64_t target = static_cast<std::int64_t>(context.opcodeOffset) + offset;
  const bool whole = !in.fail();
  if (DecodeRecord* const record = context.record) {
    if (context.recordsBytes) {
      Instruction::recordOperand(context, OperandKind::BranchOffset, offset, bits, 2);
    } else if (record->operandCount < DecodeRecord::kMaxOperands) {
      record->operands[record->operandCount++] = {OperandKind::BranchOffset, offset};
    }
    if (whole) {
      record->target = target;
    }
  }
  if (whole && context.labels != nullptr && context.labels->printLabel(target)) {
    return;
  }
  printS16Field(std::cout, offset);
}

} // namespace

void Instruction::printBranchOffset(std::istream& in) {
  const std::uint16_t bits = readU16(in);
  if (DecodeContext* const context = decodeContext(in)) [[unlikely]] {
    return listBranchInContext(in, *context, bits);
  }
  printS16Field(std::cout, static_cast<std::int16_t>(bits));
}

void Instruction::emitOpcode(std::ostream& out) {
  writeByte(out, static_cast<std::uint32_t>(opcode));
}

void Instruction::emitS8(std::ostream& out, const char* text) {
  writeByte(out, readFieldOperand<std::int8_t>(out, text, INT8_MIN, INT8_MAX));
}

void Instruction::emitU8(std::ostream& out, const char* text) {
  writeByte(out, readFieldOperand<std::uint8_t>(out, text, 0, UINT8_MAX));
}

void Instruction::emitS16(std::ostream& out, const char* text) {
  writeU16(out, readFieldOperand<std::int16_t>(out, text, INT16_MIN, INT16_MAX));
}

void Instruction::emitU16(std::ostream& out, const char* text) {
  writeU16(out, readFieldOperand<std::uint16_t>(out, text, 0, UINT16_MAX));
}

void Instruction::emitVarIndex(std::ostream& out, const char* text) {
  if (isWide()) {
    emitU16(out, text);
    setWide(false);
  } else {
    emitU8(out, text);
  }
}

void Instruction::printTokens(std::ostream& os, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    os << argv[i] << ' ';
  }
}

std::ostream& Instruction::printMnemonic(std::ostream& os) const {
  return printText(os, mnemonicField_);
}

// In this instruction set an unsigned byte is always a variable index, an unsigned pair a
// constant pool index and a signed pair a branch offset, so the codec tells what an operand is.
std::string Instruction::operandOf(EmitCodec emit) {
  if (emit == &Instruction::emitS8) {
    return "a constant (" + std::to_string(INT8_MIN) + ".." + std::to_string(INT8_MAX) + ")";
  }
  if (emit == &Instruction::emitU8) {
    return "a variable index (0.." + std::to_string(UINT8_MAX) + ")";
  }
  if (emit == &Instruction::emitS16) {
    return "a label or a branch offset (" + std::to_string(INT16_MIN) + ".." +
           std::to_string(INT16_MAX) + ")";
  }
  if (emit == &Instruction::emitU16) {
    return "a constant pool index (0.." + std::to_string(UINT16_MAX) + ")";
  }
  return "a variable index (0.." + std::to_string(UINT8_MAX) + ", or 0.." +
         std::to_string(UINT16_MAX) + " after WIDE)";
}

void Instruction::reportBadArglist() const {
  printMnemonic(std::cerr) << ": Bad arglist";
  endLine(std::cerr);
}

bool Instruction::checkArgCount(int argc, int expected) const {
  if (argc != expected) {
    reportBadArglist();
    return false;
  }
  return true;
}

} // namespace ijvm
