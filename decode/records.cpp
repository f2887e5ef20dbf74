#include "decode/records.hpp"

#include "decode/decode_loop.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

namespace ijvm {

namespace {

// Gives the decode record of every listing line to a consumer, listing nothing, and goes on
// from the line start that a walk's consumer names after each: the next line, or another one
// that the input seeks to before its opcode byte is read; a consumer in order is given every
// line in turn. For layout records, it passes over the instructions it has learnt, in the
// input's buffer, branches included, and keeps no bytes, so that a line of any length takes the
// same room.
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
    if (!layoutOnly_) {
      record_.bytes.clear();
    }
    record_.entry = nullptr;
    record_.wideFields = 0;
    record_.operandCount = 0;
    record_.target.reset();
    record_.cutShort = false;
  }
  bool skipLearnt(const Instruction& entry, unsigned char byte) {
    if (!layoutOnly_ || !(passages_.pass(input_, byte) || passBranch(byte))) {
      return false;
    }
    record_.opcodeByte = byte;
    endInstruction(entry, false);
    return true;
  }
  void startDecode(unsigned char byte) {
    record_.opcodeByte = byte;
    if (layoutOnly_) {
      passages_.startDecode(input_);
    } else {
      record_.bytes.push_back(static_cast<char>(byte));
    }
  }
  void finishDecode(const Instruction& entry, unsigned char byte, bool cutShort) {
    if (layoutOnly_) {
      passages_.finishDecode(input_, byte, cutShort, record_, context.opcodeOffset);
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
    record_.length = input_.offset() - record_.offset;
    if (!layoutOnly_) {
      // Operand bytes missing at the end of the input were noted as 0.
      record_.bytes.resize(static_cast<std::size_t>(record_.length));
    }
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

  // Passes over the operand of a branch learnt for `byte`, when it is buffered, and notes its
  // target; false, with nothing passed over, otherwise.
  bool passBranch(unsigned char byte) {
    const std::optional<std::int64_t> target =
        passages_.passBranch(input_, byte, context.opcodeOffset);
    if (!target) {
      return false;
    }
    record_.target = target;
    return true;
  }

  Walker(InputBuffer& input, RecordDetail detail)
      : input_(input), layoutOnly_(detail == RecordDetail::Layout) {
    context.record = &record_;
    context.recordsBytes = !layoutOnly_;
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

} // namespace ijvm
