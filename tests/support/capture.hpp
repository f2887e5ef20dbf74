#pragma once

#include "driver/disassembler.hpp"

#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>

namespace ijvm::test {

/// Redirects a standard stream into memory for the capture's lifetime.
class CapturedStream {
public:
  explicit CapturedStream(std::ostream& stream);
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  ~CapturedStream();

  std::string text() const { return buffer_.str(); }

private:
  std::ostringstream buffer_;
  std::ostream& stream_;
  std::streambuf* original_;
};

/// What `disassemble` wrote to standard output for a program, and how it ended.
struct CapturedListing {
  std::string text;
  DisassemblyStatus status;
};

/// Lists `program` in this process with `options`, standard output captured.
CapturedListing listCaptured(const std::string& program, const ListingOptions& options);

/// Bytes as a string of raw chars, for building input streams.
std::string bytes(std::initializer_list<unsigned> values);

/// Raw bytes as lower-case hex pairs separated by spaces ("c4 15 01 2c").
std::string toHex(const std::string& raw);

} // namespace ijvm::test
