/*
 * Collects one listing line's text in a growable put area, and folds an instruction whose text and
 * bytes equal the one before into that run's count by taking its text back out. Each run keeps
 * where its single copy of text and bytes ends, and printRepeated writes such text its count of
 * times.
 */
#include "driver/line_text.hpp"

#include "listing/fields.hpp"

#include <algorithm>
#include <ostream>

namespace ijvm {

void LineText::endInstruction(std::string_view bytes) {
  length_ += bytes.size();
  const std::size_t textStart = runs_.empty() ? 0 : runs_.back().textEnd;
  const std::size_t bytesStart = runs_.empty() ? 0 : runs_.back().bytesEnd;
  const std::size_t textEnd = written();
  if (!runs_.empty()) {
    const std::size_t lastTextStart = runs_.size() > 1 ? runs_[runs_.size() - 2].textEnd : 0;
    const std::size_t lastBytesStart = runs_.size() > 1 ? runs_[runs_.size() - 2].bytesEnd : 0;
    const std::string_view lastBytes =
        std::string_view(bytes_).substr(lastBytesStart, bytesStart - lastBytesStart);
    // Each run keeps one copy of its text, so comparing against that copy is enough: three equal
    // NOPs leave one run with repeat 3.
    if (lastBytes == bytes && text(lastTextStart, textStart) == text(textStart, textEnd)) {
      // The repeat is counted, and its text taken back.
      pbump(-static_cast<int>(textEnd - textStart));
      ++runs_.back().repeat;
      return;
    }
  }
  bytes_.append(bytes);
  runs_.push_back({textEnd, bytesStart + bytes.size(), 1});
}

void LineText::clear() {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  bytes_.clear();
  runs_.clear();
  length_ = 0;
}

LineText::int_type LineText::overflow(int_type c) {
  const std::size_t used = written();
  // Resizing may move the string's storage, so the put area is set anew and the written count
  // restored.
  buffer_.resize(std::max<std::size_t>(buffer_.size() * 2, 256));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(used));
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

void printRepeated(std::ostream& out, std::string_view text, std::uint64_t repeat) {
  if (repeat == 1 || text.empty()) {
    printText(out, text);
    return;
  }
  constexpr std::size_t kChunkSize = 4096;
  // A 10-byte text gives 409 copies per chunk, so 1000 repeats are written as 409, 409 and 182.
  const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunkSize / text.size());
  std::string chunk;
  for (std::uint64_t i = 0; i < std::min(perChunk, repeat); ++i) {
    chunk.append(text);
  }
  for (std::uint64_t left = repeat; left > 0;) {
    const std::uint64_t now = std::min(perChunk, left);
    printText(out, std::string_view(chunk).substr(0, now * text.size()));
    left -= now;
  }
}

} // namespace ijvm
