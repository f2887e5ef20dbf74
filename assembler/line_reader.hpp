#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

namespace ijvm {

/// Splits the input into lines, in memory bounded by the longest line allowed.
class LineReader {
public:
  enum class Status {
    Line,    ///< `line()` holds the next line, without its newline
    TooLong, ///< the next line is longer than the limit; the reader stops there
    End,     ///< no more input (or a read failed: ask the buffer)
  };

  LineReader(std::streambuf& input, std::size_t maxLineLength);

  Status next();
  /// The current line, NUL-terminated, writable in place; valid until the next call.
  char* line() { return line_.data(); }
  std::size_t length() const { return line_.size(); }
  /// The number of the current line, from 1.
  std::uint64_t lineNumber() const { return lineNumber_; }

private:
  std::streambuf& input_;
  std::size_t maxLineLength_;
  std::string line_;
  std::string chunk_;
  std::size_t chunkStart_ = 0;
  std::size_t chunkEnd_ = 0;
  std::uint64_t lineNumber_ = 0;
  bool ended_ = false;
};

} // namespace ijvm
