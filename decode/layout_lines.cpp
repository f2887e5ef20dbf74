#include "decode/layout_lines.hpp"

#include "decode/decode_loop.hpp"

#include <istream>
#include <string>

namespace ijvm {

namespace {

// More room after an opcode byte than any instruction takes, so that a decoding that reaches
// its end took bytes that its opcode does not fix.
constexpr std::size_t kOperandRoom = 8;

} // namespace

std::optional<LayoutLines> LayoutLines::learn(std::string_view bytes) {
  return unlessMemoryRunsOut(
      [&]() -> std::optional<LayoutLines> {
        LayoutLines lines(bytes);
        const SilencedStandardOutput silenced;
        OpcodeClaims claims;
        const bool wideBefore = isWide();
        // One instruction at a time, decoded on its own as the decode loop would, with nothing
        // after it but zeros: one stream over one room serves them all, sent back to its start
        // for each, since making a stream costs more than decoding. As in the decode loop, the
        // opcode byte is taken from the buffer.
        std::string room(1 + kOperandRoom, '\0');
        InputBuffer input{std::string_view(room)};
        std::istream in(&input);
        DecodeRecord record;
        DecodeContext context;
        context.record = &record;
        context.recordsBytes = false;
        const ScopedDecodeContext installed(in, context);
        for (int byte = 0; byte <= 0xFF; ++byte) {
          const auto opcode = static_cast<unsigned char>(byte);
          Instruction* const entry = claims.claimant(opcode);
          if (entry == nullptr) {
            return std::nullopt;
          }
          room[0] = static_cast<char>(opcode);
          for (const bool wide : {false, true}) {
            input.seek(0);
            in.clear();
            record = DecodeRecord();
            input.sbumpc();
            setWide(wide);
            entry->decode(in);
            const std::uint64_t taken = input.offset() - 1;
            const bool branch = record.hasOperand(OperandKind::BranchOffset);
            if (in.fail() || taken >= kOperandRoom ||
                (branch && (record.operandCount != 1 || taken != 2))) {
              setWide(wideBefore);
              return std::nullopt;
            }
            lines.learnt_[wide ? 1 : 0][opcode] = {entry, static_cast<std::uint8_t>(taken),
                                                   isWide(), branch, !entry->endsLine()};
          }
        }
        setWide(wideBefore);
        return lines;
      },
      [] { return std::optional<LayoutLines>(); });
}

} // namespace ijvm
