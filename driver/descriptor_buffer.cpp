/*
 * Collects output in a fixed array and writes it to a file descriptor when the array fills or on
 * sync, retrying interrupted writes and dropping whatever a failed write leaves.
 */
#include "driver/descriptor_buffer.hpp"

#include <unistd.h>

#include <cerrno>

namespace ijvm {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

// Empties the full buffer first, so the character `c` always has room; an end-of-file `c` only
// drains.
DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() {
  return drain() ? 0 : -1;
}

bool DescriptorBuffer::drain() {
  const char* next = pbase();
  while (next < pptr()) {
    const ssize_t written = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
    // An interrupted write is retried from the same position.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // What could not be written is dropped, so a later flush does not report it again.
      setp(buffer_, buffer_ + sizeof buffer_);
      return false;
    }
    next += written;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return true;
}

} // namespace ijvm
