#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

namespace ijvm {

/// Splits the input into lines, in memory bounded by the longest line allowed. A line that lies
/// within one chunk of input is handed out where it is; only one that spans two is copied.
class LineReader {
public:
  enum class Status {
    Line,    ///< `line()` holds the next line, without its newline
    TooLong, ///< the next line is longer than the limit; the reader stops there
    End,     ///< no more input (or a read failed: ask the buffer)
  };

  LineReader(std::streambuf& input, std::size_t maxLineLength);

  Status next();
  /// The current line, NUL-terminated, writable in place, and followed by `kTokenLinePadding`
  /// more bytes that are set; valid until the next call.
  char* line() { return line_; }
  std::size_t length() const { return length_; }
  /// The number of the current line, from 1.
  std::uint64_t lineNumber() const { return lineNumber_; }

private:
  Status handOut(char* line, std::size_t length);
  /// Hands out the gathered line, padded.
  Status handOutSpill();

  std::streambuf& input_;
  std::size_t maxLineLength_;
  char* line_ = nullptr;
  std::size_t length_ = 0;
  std::string spill_; ///< a line that spans two chunks, gathered
  std::string chunk_;
  std::size_t chunkStart_ = 0;
  std::size_t chunkEnd_ = 0;
  std::uint64_t lineNumber_ = 0;
  bool ended_ = false;
};

} // namespace ijvm
