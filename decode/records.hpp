#pragma once

#include "decode/outcome.hpp"
#include "instructions/decode_record.hpp"
#include "io/input_buffer.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ijvm {

/// What the records of a run of decoding hold.
enum class RecordDetail {
  Full, ///< everything the codecs read
  /// no operands (the target of a branch still) and no bytes (their length and opcode byte
  /// still): where the lines lie and what they are, in the same room for a line of any length
  Layout,
};

/// Decodes every instruction of `input` in order, listing nothing, and hands `consume` the record
/// of each listing line as it is complete (a trailing WIDE with nothing after it gives none).
/// Clears the wide flag first; stops at the end of the input or at a read error. For layout
/// records, an instruction is decoded once per opcode byte and wide state, and later ones are
/// only passed over, a branch's target read from the offset it passes over.
DisassemblyOutcome decodeRecords(InputBuffer& input,
                                 const std::function<void(const DecodeRecord&)>& consume,
                                 RecordDetail detail = RecordDetail::Full);

/// Where decoding goes on: the offset of a listing line's first byte, and the wide flag that
/// decoding the input from its start leaves there.
struct LineStart {
  std::uint64_t offset = 0;
  bool wide = false;
};

/// Told of each listing line's record, names the line to decode next, or none to stop.
using RecordWalk = std::function<std::optional<LineStart>(const DecodeRecord&)>;

/// Decodes listing lines of `input`, listing nothing, in the order that `consume` chooses: from
/// `start`, then from the line start that `consume` names after each record, until it names
/// none or the input ends. Moving elsewhere than the next line needs an input that can seek
/// (bytes in memory, a regular file); a failure to seek is a failure to read. Stops as
/// `decodeRecords` does. Layout records as `decodeRecords` gives them.
DisassemblyOutcome walkRecords(InputBuffer& input, LineStart start, const RecordWalk& consume,
                               RecordDetail detail = RecordDetail::Full);

/// The record of the first listing line of `bytes`, decoded from the start of a run.
DecodeRecord firstRecord(std::string_view bytes);

} // namespace ijvm
