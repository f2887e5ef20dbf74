#pragma once

#include "driver/jump_column.hpp"
#include "instructions/instruction.hpp"
#include "io/input_buffer.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace ijvm {

enum class DisassemblyStatus {
  Complete,           ///< every byte was listed
  InputUnreadable,    ///< the input could not be opened or read; `systemError` says why
  InputCutShort,      ///< the input ended inside the operands of `cutShort`, whose line was written
  InputEndsAfterWide, ///< the input ended with the prefix `cutShort`, before what it prefixes
  InputIsOutput,      ///< standard output is the input file; nothing was read or written
  OutputFailed,       ///< standard output could not be written; `systemError` says why
};

struct DisassemblyOutcome {
  DisassemblyStatus status = DisassemblyStatus::Complete;
  int systemError = 0;
  const Instruction* cutShort = nullptr;
  bool looksLikeClassFile = false; ///< the input starts with a Java class file's magic number
};

/// How the listing is written.
enum class ListingFormat {
  Text, ///< the listing lines
  Json, ///< one JSON object per listing line (JSON Lines), in place of its text
};

/// What a listing shows besides the instructions.
struct ListingOptions {
  bool addresses = false; ///< start every line with the offset of its first byte
  bool labels = false;    ///< a label line before each branch target, the label in the branch
  bool bytes = false;     ///< after the address field, the line's bytes in hexadecimal
  ListingFormat format = ListingFormat::Text;
  /// With a style: a column after the address field, where each branch is an arrow to its target.
  std::optional<JumpColumnStyle> jumps = std::nullopt;
  /// The control-flow graph in Graphviz dot in place of the listing; the other fields are unread.
  bool controlFlowGraph = false;
};

/// Lists every instruction of `in` on standard output, one line each, dispatching every opcode
/// byte over the instruction table in table order. Clears the wide flag first. Stops at the end
/// of the input, at a read error, or as soon as standard output fails.
DisassemblyOutcome disassemble(std::istream& in);

/// Lists `input` as `disassemble` does, with what `options` adds. Labels, JSON, the jump column
/// and the control-flow graph take two passes: the first writes nothing and finds the line starts
/// and branch targets, then `input` is rewound for the listing; a read error in the first pass is
/// reported before anything is written.
DisassemblyOutcome disassemble(InputBuffer& input, const ListingOptions& options);

/// What the records of a run of decoding hold.
enum class RecordDetail {
  Full,   ///< everything the codecs read
  Layout, ///< no operands (the target of a branch still): where the lines lie and what they are
};

/// Decodes every instruction of `input` in order, listing nothing, and hands `consume` the record
/// of each listing line as it is complete (a trailing WIDE with nothing after it gives none).
/// Clears the wide flag first; stops as `disassemble` does. For layout records, an instruction
/// that names no branch is decoded once per opcode byte and wide state, and later ones are only
/// passed over.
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
/// `disassemble` does. Layout records as `decodeRecords` gives them.
DisassemblyOutcome walkRecords(InputBuffer& input, LineStart start, const RecordWalk& consume,
                               RecordDetail detail = RecordDetail::Full);

/// The record of the first listing line of `bytes`, decoded from the start of a run.
DecodeRecord firstRecord(std::string_view bytes);

/// Opens the file at `path` as raw bytes (never creating it) and lists it. In two passes, a
/// regular file is read twice, and anything else is kept in memory for the second pass.
/// Refuses, before writing anything, when standard output is the input file and would feed
/// the listing back into it.
DisassemblyOutcome disassembleFile(const char* path, const ListingOptions& options = {});

/// Lists standard input, from its current offset, as `disassembleFile` lists a file.
DisassemblyOutcome disassembleStandardInput(const ListingOptions& options = {});

/// Something done with an input that may be read more than once.
using InputUse = std::function<DisassemblyOutcome(InputBuffer&)>;

/// Opens the file at `path` as `disassembleFile` does and hands `use` its bytes as an input that
/// can be rewound and can seek: a regular file is read where it lies, anything else is kept in
/// memory first. The outcome is `use`'s, with whether the bytes start like a Java class file.
DisassemblyOutcome rereadFile(const char* path, const InputUse& use);

/// Hands `use` standard input, from its current offset, as `rereadFile` hands a file.
DisassemblyOutcome rereadStandardInput(const InputUse& use);

} // namespace ijvm
