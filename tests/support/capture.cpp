/*
 * Swaps a stream's buffer for an in-memory one and restores it on destruction. listCaptured uses
 * this to run disassemble on a string-backed input and keep what it wrote to std::cout. bytes and
 * toHex convert between raw char strings and spaced hex text.
 */
#include "support/capture.hpp"

#include "io/input_buffer.hpp"

#include <cstdio>
#include <iostream>
#include <string_view>

namespace ijvm::test {

// buffer_ is declared before original_, so it already exists when its rdbuf is installed here.
CapturedStream::CapturedStream(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf(buffer_.rdbuf())) {
  stream_.clear();
}

CapturedStream::~CapturedStream() {
  stream_.rdbuf(original_);
  stream_.clear();
}

CapturedListing listCaptured(const std::string& program, const ListingOptions& options) {
  InputBuffer input{std::string_view(program)};
  CapturedStream out(std::cout);
  const DisassemblyOutcome outcome = disassemble(input, options);
  // The text is read while out is still alive, before the original buffer comes back.
  return {out.text(), outcome.status};
}

std::string bytes(std::initializer_list<unsigned> values) {
  std::string raw;
  for (unsigned value : values) {
    raw.push_back(static_cast<char>(value));
  }
  return raw;
}

std::string toHex(const std::string& raw) {
  std::string hex;
  for (unsigned char byte : raw) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    if (!hex.empty()) {
      hex += ' ';
    }
    hex += pair;
  }
  return hex;
}

} // namespace ijvm::test
