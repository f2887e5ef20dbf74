#pragma once

#include "instructions/decode_record.hpp"
#include "listing/buffer_areas.hpp"

#include <cstdint>
#include <istream>
#include <string>
#include <typeinfo>
#include <vector>

namespace ijvm {

/// True when bytes waiting in the buffer of `in` may be taken straight from there: it is good
/// and untied, so get() would do nothing else but count them.
inline bool readsDirectly(const std::istream& in) {
  return in.good() && in.tie() == nullptr;
}

/// Reads exactly one byte, unformatted; returns it (0..255), or -1 when no byte is left, which
/// leaves `in` failed.
inline int nextByte(std::istream& in) {
  // Every case but a byte that can be taken straight from the buffer is get()'s.
  std::streambuf* const buffer = in.rdbuf();
  if (readsDirectly(in) && BufferAreas::holdsByte(*buffer)) [[likely]] {
    return buffer->sbumpc();
  }
  char byte = 0;
  return in.get(byte) ? static_cast<unsigned char>(byte) : -1;
}

/// Reads exactly one byte, unformatted. When no byte is left, leaves `in` failed and returns 0,
/// so a missing operand byte always reads as 0.
inline char readByte(std::istream& in) {
  const int byte = nextByte(in);
  return byte < 0 ? '\0' : static_cast<char>(byte);
}

/// The process-wide WIDE prefix: set by WIDE, consumed by the next variable index operand.
void setWide(bool wide);
bool isWide();

/// Parses an operand token: leading white space, an optional sign, then decimal digits up to the
/// first other character; no digits gives 0. Returns the value's low 32 bits (two's complement),
/// wrapping instead of overflowing for any number of digits.
std::uint32_t parseOperand(const char* text);

/// An operand token whose value lies outside its field's range, and what the field holds instead.
struct ClippedOperand {
  const char* text;
  long minimum;
  long maximum;
  long stored;
};

/// Collects, for its lifetime, the operands that the encoding codecs clip while they write to
/// `out`, oldest first; without one, clipping goes unnoted.
class ClippedOperandNotes {
public:
  explicit ClippedOperandNotes(std::ostream& out);
  ClippedOperandNotes(const ClippedOperandNotes&) = delete;
  ClippedOperandNotes& operator=(const ClippedOperandNotes&) = delete;
  ~ClippedOperandNotes();

  const std::vector<ClippedOperand>& notes() const { return notes_; }
  void clear() { notes_.clear(); }

private:
  std::ostream& out_;
  void* saved_;
  std::vector<ClippedOperand> notes_;
};

/// One instruction kind. Subclasses fix the opcode and mnemonic and say, in `decode` and
/// `encode`, which operand codecs run in which order; the codecs themselves live here.
class Instruction {
public:
  /// Stores `opcode` and a copy of `mnemonic`.
  Instruction(int opcode, const char* mnemonic);
  Instruction(const Instruction&) = delete;
  Instruction& operator=(const Instruction&) = delete;
  virtual ~Instruction() = default;

  /// True when `token` is this mnemonic, character for character.
  virtual bool matchesMnemonic(const char* token);
  /// True when `byte` (0..255) is this opcode.
  virtual bool matchesOpcode(int byte);
  /// Called with `in` on the first operand byte: reads the operands and writes the listing line
  /// on standard output. Unless it names a branch target, an instruction reads as many bytes
  /// and leaves the wide flag alike whenever it is decoded in the same wide state: a labelled
  /// listing's first pass learns that once and passes over such instructions afterwards.
  virtual void decode(std::istream& in) = 0;
  /// Writes the bytes of the token line `argv[0..argc)` to `out`, or, when the operand count is
  /// wrong, writes nothing there and reports on standard error.
  virtual void encode(std::ostream& out, int argc, char** argv) = 0;

  /// Decoding codecs: read operand bytes from `in` (high byte first), write one field on standard
  /// output, and tell the record of the `DecodeContext` handed over with `in`, if any, what they
  /// read. A read past the end leaves `in` failed and shows the missing bytes as 0.
  virtual void printU8(std::istream& in);
  virtual void printS8(std::istream& in);
  virtual void printU16(std::istream& in);
  virtual void printS16(std::istream& in);
  /// One byte, or two after WIDE, which it then clears.
  virtual void printVarIndex(std::istream& in);
  /// A signed two-byte branch offset; shown as the target's label when the context's labels name
  /// it, as a number when there are none, when they do not name it, or when the input ends
  /// inside it.
  virtual void printBranchOffset(std::istream& in);

  /// Encoding codecs: write raw bytes to `out`, high byte first; values out of range keep
  /// their low bits.
  virtual void emitOpcode(std::ostream& out);
  virtual void emitS8(std::ostream& out, const char* text);
  virtual void emitU8(std::ostream& out, const char* text);
  virtual void emitS16(std::ostream& out, const char* text);
  virtual void emitU16(std::ostream& out, const char* text);
  /// One byte, or two after WIDE, which it then clears.
  virtual void emitVarIndex(std::ostream& out, const char* text);
  /// Writes every token followed by one space; no newline.
  virtual void printTokens(std::ostream& os, int argc, char** argv);

  /// False for a prefix, whose listing field the next instruction's line continues.
  virtual bool endsLine() const { return true; }
  /// True for a branch: an instruction whose operand is decoded by `printBranchOffset`.
  virtual bool isBranch() const { return false; }
  /// False when execution never goes on to the instruction after it: an unconditional branch,
  /// a return.
  virtual bool fallsThrough() const { return true; }
  /// True when a WIDE before it widens its operand, which `emitVarIndex` encodes.
  virtual bool takesWide() const { return false; }
  /// What its token line takes after the mnemonic, as a phrase: "a constant (-128..127)";
  /// empty when that is not known (the catch-all).
  virtual std::string operandsTaken() const { return {}; }
  /// What it does to the operand stack, as the JVM documents it (before -> after); empty when
  /// that is not known (the catch-all).
  virtual const char* stackEffect() const { return ""; }

  /// Writes the mnemonic left-justified in the 14-column mnemonic field.
  std::ostream& printMnemonic(std::ostream& os) const;

  const int opcode;
  const std::string mnemonic;

  /// True when the context handed over with `in` keeps a record of what the codecs read.
  static bool recordsOperands(std::istream& in) { return keepsDecodeRecord(in); }
  /// Tells the record of the context handed over with `in`, which keeps one, of an operand of
  /// `size` bytes (`bits`, high byte first) that was just read and is listed as `value`.
  static void recordOperand(const DecodeContext& context, OperandKind kind, std::int32_t value,
                            std::uint32_t bits, int size);

protected:
  /// Lists the field of an operand of `kKind`, as its name where the context handed over with
  /// `in` names it, and records it where the context keeps a record. Apart from the listing's own
  /// path, so that listing without a context stays as short.
  template <OperandKind kKind>
  static void listAndRecordOperand(std::istream& in, std::int32_t value, std::uint32_t bits);

  using EmitCodec = void (Instruction::*)(std::ostream&, const char*);
  /// What an operand encoded by `emit` is, with its range: "a constant pool index (0..65535)".
  static std::string operandOf(EmitCodec emit);

  /// Reports a wrong operand count on standard error: the mnemonic field, then ": Bad arglist".
  void reportBadArglist() const;
  /// True when the token line has `expected` tokens; otherwise reports a bad arglist.
  bool checkArgCount(int argc, int expected) const;

private:
  /// The mnemonic already padded to its field, so that writing it is a single copy.
  const std::string mnemonicField_;
};

/// Whether `instruction` is exactly a `Kind`. For the final kinds (Wide, Catchall) this is the
/// exact answer, and far cheaper than a dynamic_cast that fails.
template <typename Kind> bool isA(const Instruction& instruction) {
  return typeid(instruction) == typeid(Kind);
}

} // namespace ijvm
