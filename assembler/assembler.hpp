#pragma once

#include "io/offset_set.hpp"
#include "io/spill_file.hpp"
#include "program/program_file.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// Longest source line accepted, newline excluded.
inline constexpr std::size_t kMaxLineLength = 2U << 20;
/// Lines with an error reported before the assembler gives up on a source.
inline constexpr int kMaxErrors = 20;

/// Where the assembler's messages go, each one line "SOURCE:LINE: ...", as soon as found.
class Diagnostics {
public:
  enum class Kind { Error, Warning, Note };
  virtual ~Diagnostics() = default;
  virtual void report(Kind kind, std::string_view line) = 0;
};

/// Which source line produced each byte of a program: one bit per byte where a line's bytes
/// start, and a number for each line that does not follow the one before it.
class ProgramLines {
public:
  /// Notes that line `line` produced the bytes from `offset` on; called in order, only for the
  /// lines that produced any.
  void add(std::uint64_t offset, std::uint64_t line) {
    starts_.insert(offset);
    if (count_ == 0 || line != lastLine_ + 1) [[unlikely]] {
      skips_.push_back({count_, line});
    }
    lastLine_ = line;
    ++count_;
  }
  /// The first line that produced bytes, or 0 when none has.
  std::uint64_t firstLine() const { return skips_.empty() ? 0 : skips_.front().line; }
  /// Makes `lineOf` ready, once every line is added.
  void finish() { starts_.countRanks(); }
  /// The line that produced the byte at `offset`, or 0 for a byte that no line did.
  std::uint64_t lineOf(std::uint64_t offset) const;

private:
  struct Skip {
    std::uint64_t index; ///< the line's place among those that produced bytes
    std::uint64_t line;
  };
  OffsetSet starts_;
  std::vector<Skip> skips_;
  std::uint64_t count_ = 0;
  std::uint64_t lastLine_ = 0;
};

struct AssemblyResult {
  /// What OUTPUT gets: the raw body, or for a source with `.const` or `.method` the program
  /// file; empty whenever there is an error.
  std::string bytes;
  /// For a program file, the program it holds, as read back from `bytes`.
  std::optional<Program> program;
  /// Where each byte of the raw body, or of a program's method area, comes from.
  ProgramLines programLines;
  int listingError = 0; ///< errno when the lines for the listing could not be set aside
  int errorCount = 0;   ///< errors reported, at most one per line (warnings and notes not counted)
  int readError = 0;    ///< errno when the source could not be read to its end
  bool gaveUp = false;  ///< stopped before the end: too many errors
};

/// Assembles source text: one token line per line, looked up over the instruction table in
/// table order and encoded by the matching entry; tokens after an accepted WIDE are encoded as
/// the next token line. Lines may start with an address field (`12:`) and labels (`loop:`);
/// a branch's operand may be a label; `Unknown opcode: 0xNN` stands for the byte NN; `.equ`
/// names a number, which operands may be written as in any form `numberAsDecimal` reads. A
/// source with `.const` or `.method` is a program (man ijvm-program(5)): its pool constants and
/// methods in source order, each method's code between `.method NAME(P1, ...)` and `.end`, its
/// locals declared by `.local`, its labels its own; LDC_W and INVOKEVIRTUAL take pool constants'
/// and methods' names, ILOAD, ISTORE and IINC the method's parameters' and locals'. Messages
/// are named after `sourceName` (shown escaped) and passed on as found; a line gives its first
/// error only. Stops after `kMaxErrors` lines with errors, at a line longer than
/// `kMaxLineLength`, or at a read error. Clears the wide flag first. With `lines`, sets aside
/// in it each line as written, with the offset and length of its bytes, for the listing.
AssemblyResult assemble(std::streambuf& source, std::string_view sourceName,
                        Diagnostics& diagnostics, SpillFile* lines = nullptr);

/// Writes to `listing` the assembler listing of `result`, from the `lines` that `assemble` set
/// aside, one line at a time: for each source line, the offset of its first byte (as ijdis's
/// address field), up to four of its bytes (as ijdis's bytes field), a space, then the line as
/// written; a line of more bytes goes on in lines of four without text, and a line of none has
/// blank offset and bytes columns; a program's offsets are in its method area. No line ends in a
/// space. 0, or errno.
int writeAssemblerListing(const AssemblyResult& result, SpillFile& lines, SpillFile& listing);

/// Every message of one assembly, in the order found.
struct Assembly {
  std::string bytes;                 ///< the raw body or program file; empty after an error
  std::vector<std::string> errors;   ///< errors and the notes that follow them
  std::vector<std::string> warnings; ///< warnings and the notes that follow them
  std::optional<Program> program;    ///< for a program file, the program it holds
  bool gaveUp = false;
};

/// `assemble` on a stream, with the messages collected.
Assembly assemble(std::istream& source, std::string_view sourceName);

} // namespace ijvm
