#pragma once

#include "decode/outcome.hpp"
#include "instructions/decode_record.hpp"
#include "instructions/instruction.hpp"
#include "instructions/instruction_table.hpp"
#include "io/input_buffer.hpp"
#include "listing/fields.hpp"

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string_view>

// The decode loop and the parts that passes over an input share: the listing, the label survey
// and the record walks all run it, each with its own idea of what to do around the instructions.

namespace ijvm {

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
// over as many bytes and set the wide flag as it did. A branch whose one operand is its offset,
// the two bytes after its opcode, is learnt the same way: its target is the one thing that
// varies, and the two bytes it passes over say it.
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

  /// Passes `input` over the offset of a branch learnt for `byte`, when it is buffered, and sets
  /// the wide flag as its first decoding left it; the branch's target, counted from
  /// `opcodeOffset`, or nothing, with nothing passed over.
  std::optional<std::int64_t> passBranch(InputBuffer& input, unsigned char byte,
                                         std::uint64_t opcodeOffset) {
    const unsigned char learnt = branchWideAfter_[isWide()][byte];
    const std::string_view operand = input.buffered();
    if (learnt == 0 || operand.size() < kBranchOperandSize) {
      return std::nullopt;
    }
    const auto offset = static_cast<std::int16_t>(static_cast<unsigned char>(operand[0]) << 8 |
                                                  static_cast<unsigned char>(operand[1]));
    input.skipBuffered(kBranchOperandSize);
    setWide(learnt == 2);
    return static_cast<std::int64_t>(opcodeOffset) + offset;
  }

  /// Notes where a decoding of `input` starts, after its opcode byte.
  void startDecode(const InputBuffer& input) {
    decodeStart_ = input.offset();
    wideBefore_ = isWide();
  }

  /// Learns the passage of `byte` from the decoding that just ended with `record`, when it did
  /// not run out of input: as a branch when its one operand was its offset, read as the two bytes
  /// after the opcode at `opcodeOffset`, and as any other passage when it had no branch operand.
  void finishDecode(const InputBuffer& input, unsigned char byte, bool cutShort,
                    const DecodeRecord& record, std::uint64_t opcodeOffset) {
    if (cutShort) {
      return;
    }
    const std::uint64_t taken = input.offset() - decodeStart_;
    if (record.hasOperand(OperandKind::BranchOffset)) {
      if (record.operandCount == 1 && taken == kBranchOperandSize && record.target &&
          *record.target == static_cast<std::int64_t>(opcodeOffset) + record.operands[0].value) {
        branchWideAfter_[wideBefore_][byte] = isWide() ? 2 : 1;
      }
      return;
    }
    Passage& passage = passages_[wideBefore_][byte];
    if (passage.length < 0) {
      passage = {static_cast<int>(taken), isWide()};
    }
  }

private:
  // The bytes an instruction takes after its opcode, and the wide flag it leaves.
  struct Passage {
    int length = -1; ///< not known yet
    bool wideAfter = false;
  };

  static constexpr std::uint64_t kBranchOperandSize = 2;

  Passage passages_[2][256];
  // For each wide state and opcode byte learnt as a branch, 1 + the wide flag it leaves; 0
  // where none is learnt.
  unsigned char branchWideAfter_[2][256] = {};
  std::uint64_t decodeStart_ = 0;
  bool wideBefore_ = false;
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

  /// The entry that claims `byte`, or null when no entry does. Inlined into every decode loop,
  /// whatever else the compiler weighs there: it runs for every instruction.
  [[gnu::always_inline]] Instruction* claimant(unsigned char byte) {
    if (ownOpcode_[byte]) [[likely]] {
      return claimants_[byte];
    }
    return askTable(byte);
  }

  /// Whether the line of `byte`, which claimant() has seen claimed, goes on after its
  /// instruction: the claimant is a prefix.
  bool continuesLine(unsigned char byte) const { return continuesLine_[byte]; }

private:
  // The claimant of a byte that no entry claims as its own opcode, asked again each time.
  [[gnu::noinline]] Instruction* askTable(unsigned char byte) {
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

// What passes over inputs listed one after another (the methods of a program) keep from one input
// to the next: what they learn of the instruction table, which holds for every input, and a
// stream to read each input with, which takes longer to set up than a short input to read.
struct KeptDecoding {
  OpcodeClaims claims;     ///< for every decode loop
  LearntPassages passages; ///< for a pass that passes over learnt instructions
  std::istream stream{nullptr};

  /// The stream, reading `input` from its state as it is.
  std::istream& streamOver(InputBuffer& input) {
    stream.rdbuf(&input);
    return stream;
  }
};

// The claims that a decode loop over `lines` takes the claimants of opcode bytes from: those that
// `lines` keeps from the passes before, when it has them (`claims()`), or new ones of its own.
template <typename Lines> decltype(auto) claimsFor(Lines& lines) {
  if constexpr (requires { lines.claims(); }) {
    return lines.claims();
  } else {
    return OpcodeClaims();
  }
}

// The decode loop. `lines` hears of each instruction before its opcode byte is read (and may
// move the input to another instruction start then, or stop the loop) and of each listing line
// before its first field, may pass over an instruction instead of having it decoded (and, when
// that instruction ends its line, over whole lines after it, which the loop then never sees),
// hears when a decoding starts and ends, and is told when the input listed completely. A failure
// of standard output ends the loop only when `lines` writes the listing.
template <typename Lines> DisassemblyOutcome decodeAll(std::istream& in, Lines& lines) {
  // Nothing but the field printers writes on standard output until the loop ends.
  const VouchedStream vouched(std::cout);
  auto&& claims = claimsFor(lines);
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
        // A pass that lists what it passes over may have failed to write it.
        if constexpr (Lines::kWritesListing) {
          if (lines.outputFailed()) {
            return outputFailure();
          }
        }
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

} // namespace ijvm
