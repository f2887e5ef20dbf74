/*
 * Reads the stream in 64 KiB chunks and returns one line per `next` call. A line inside one chunk
 * is handed out in place, its newline overwritten with NUL; one crossing a chunk boundary is
 * gathered into `spill_`.
 */
#include "assembler/line_reader.hpp"

#include "assembler/token_line.hpp"

#include <cstring>

namespace ijvm {

namespace {
constexpr std::size_t kChunkSize = 65536;
}

LineReader::LineReader(std::streambuf& input, std::size_t maxLineLength)
    : input_(input), maxLineLength_(maxLineLength), chunk_(kChunkSize + kTokenLinePadding, '\0') {}

LineReader::Status LineReader::next() {
  spill_.clear();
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
    char* const start = chunk_.data() + chunkStart_;
    const std::size_t available = chunkEnd_ - chunkStart_;
    auto* const newline = static_cast<char*>(std::memchr(start, '\n', available));
    const std::size_t taken =
        newline != nullptr ? static_cast<std::size_t>(newline - start) : available;
    // Counts bytes gathered from earlier chunks too, and advances the number so `lineNumber` names
    // the rejected line.
    if (spill_.size() + taken > maxLineLength_) {
      ++lineNumber_;
      return Status::TooLong;
    }
    if (newline != nullptr && spill_.empty()) {
      // The whole line lies in this chunk: handed out where it is, its newline becoming its end.
      *newline = '\0';
      chunkStart_ += taken + 1;
      return handOut(start, taken);
    }
    spill_.append(start, taken);
    chunkStart_ += taken;
    if (newline != nullptr) {
      ++chunkStart_;
      return handOutSpill();
    }
  }
  // The last line may lack its newline.
  if (!spill_.empty()) {
    return handOutSpill();
  }
  return Status::End;
}

LineReader::Status LineReader::handOutSpill() {
  const std::size_t length = spill_.size();
  // One NUL ends the line and `kTokenLinePadding` more follow, as an in-place line has.
  spill_.append(kTokenLinePadding + 1, '\0');
  return handOut(spill_.data(), length);
}

LineReader::Status LineReader::handOut(char* line, std::size_t length) {
  line_ = line;
  length_ = length;
  ++lineNumber_;
  return Status::Line;
}

} // namespace ijvm
