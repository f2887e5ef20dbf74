#pragma once

#include "driver/driver_only.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// The text that the instructions list for one listing line, written into it as a stream buffer,
/// and the bytes they took, handed to it instruction by instruction. An instruction whose text
/// and bytes repeat those of the one before it is kept as a count, so that a line of a million
/// WIDEs takes the room of one.
class LineText final : public std::streambuf {
public:
  LineText() { clear(); }

  /// Ends the instruction whose text was written since the last one ended, and which took
  /// `bytes`.
  void endInstruction(std::string_view bytes);
  /// Forgets the line.
  void clear();

  /// The number of bytes that the line's instructions took.
  std::uint64_t length() const { return length_; }

  /// Calls `use(text, bytes, repeat)` for each run of equal instructions, in order, and then,
  /// when text was written after the last instruction ended, once more with that text alone.
  template <typename Use> void forEachRun(Use use) const {
    std::size_t textStart = 0;
    std::size_t bytesStart = 0;
    for (const Run& run : runs_) {
      use(text(textStart, run.textEnd),
          std::string_view(bytes_).substr(bytesStart, run.bytesEnd - bytesStart), run.repeat);
      textStart = run.textEnd;
      bytesStart = run.bytesEnd;
    }
    if (const std::size_t end = written(); end > textStart) {
      use(text(textStart, end), std::string_view(), std::uint64_t{1});
    }
  }

protected:
  int_type overflow(int_type c) override;
  int sync() override { return 0; }

private:
  // Instructions whose text ends at `textEnd` in the buffer and whose bytes end at `bytesEnd`
  // in `bytes_`, all alike, `repeat` of them.
  struct Run {
    std::size_t textEnd;
    std::size_t bytesEnd;
    std::uint64_t repeat;
  };

  std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }
  std::string_view text(std::size_t start, std::size_t end) const {
    return {pbase() + start, end - start};
  }

  std::string buffer_;
  std::string bytes_;
  std::vector<Run> runs_;
  std::uint64_t length_ = 0;
};

/// Writes `text` `repeat` times over, a few KiB at a time.
void printRepeated(std::ostream& out, std::string_view text, std::uint64_t repeat);

} // namespace ijvm
