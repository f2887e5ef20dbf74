#pragma once

#include "decode/outcome.hpp"
#include "driver/driver_only.hpp"
#include "driver/jump_column.hpp"
#include "instructions/instruction.hpp"
#include "io/input_buffer.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace ijvm {

class MethodNames;
struct KeptDecoding;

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
  /// List the input as raw bytes even when it starts with the program magic number.
  bool raw = false;
  /// Set while one method of a program is listed: its names, shown in operands and label lines
  /// (which are then always written, as `labels` asks).
  const MethodNames* method = nullptr;
  /// With the graph of a program's method: gets its call edges, which follow every method's
  /// cluster.
  std::string* callEdges = nullptr;
  /// Set while a program's methods are listed one after another: what the passes over the
  /// methods before kept, which the passes over this one keep more of.
  KeptDecoding* kept = nullptr;
};

/// Lists every instruction of `in` on standard output, one line each, dispatching every opcode
/// byte over the instruction table in table order. Clears the wide flag first. Stops at the end
/// of the input, at a read error, or as soon as standard output fails.
DisassemblyOutcome disassemble(std::istream& in);

/// Lists `input` as `disassemble` does, with what `options` adds. Labels, JSON, the jump column
/// and the control-flow graph take two passes: the first writes nothing and finds the line starts
/// and branch targets, then `input` is rewound for the listing; a read error in the first pass is
/// reported before anything is written. Unless `options.raw`, an input that starts with the
/// program magic number is read whole and listed as a program (a malformed one lists nothing).
DisassemblyOutcome disassemble(InputBuffer& input, const ListingOptions& options);

/// Lists the bytes of `input` as instructions, as `disassemble` does, whatever they start with:
/// the raw listing, or one method's code of a program.
DisassemblyOutcome listCode(InputBuffer& input, const ListingOptions& options);

/// Opens the file at `path` as raw bytes (never creating it) and lists it. In two passes, a
/// regular file is read twice, and anything else is kept in memory for the second pass.
/// Refuses, before writing anything, when standard output is the input file and would feed
/// the listing back into it.
DisassemblyOutcome disassembleFile(const char* path, const ListingOptions& options = {});

/// Lists standard input, from its current offset, as `disassembleFile` lists a file.
DisassemblyOutcome disassembleStandardInput(const ListingOptions& options = {});

} // namespace ijvm
