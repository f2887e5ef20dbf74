#include "assembler/line_reader.hpp"

#include <cstring>

namespace ijvm {

namespace {
constexpr std::size_t kChunkSize = 65536;
}

LineReader::LineReader(std::streambuf& input, std::size_t maxLineLength)
    : input_(input), maxLineLength_(maxLineLength), chunk_(kChunkSize, '\0') {}

LineReader::Status LineReader::next() {
  line_.clear();
  for (;;) {
    if (chunkStart_ == chunkEnd_) {
      if (ended_) {
        break;
      }
      chunkStart_ = 0;
      chunkEnd_ = static_cast<std::size_t>(input_.sgetn(chunk_.data(), kChunkSize));
      if (chunkEnd_ == 0) {
        ended_ = true;
        break;
      }
    }
    const char* const start = chunk_.data() + chunkStart_;
    const std::size_t available = chunkEnd_ - chunkStart_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t taken =
        newline != nullptr ? static_cast<std::size_t>(newline - start) : available;
    if (line_.size() + taken > maxLineLength_) {
      ++lineNumber_;
      return Status::TooLong;
    }
    line_.append(start, taken);
    chunkStart_ += taken;
    if (newline != nullptr) {
      ++chunkStart_;
      ++lineNumber_;
      return Status::Line;
    }
  }
  // The last line may lack its newline.
  if (!line_.empty()) {
    ++lineNumber_;
    return Status::Line;
  }
  return Status::End;
}

} // namespace ijvm
