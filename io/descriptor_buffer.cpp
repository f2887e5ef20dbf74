#include "io/descriptor_buffer.hpp"

#include <unistd.h>

#include <cerrno>

namespace ijvm {

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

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
  char* const start = pbase();
  const std::ptrdiff_t size = pptr() - start;
  if (size == 0) {
    return true;
  }
  // The buffer is empty again whatever happens: what could not be written is dropped, so that
  // a later flush does not report it again.
  setp(start, epptr());
  const ssize_t written = ::write(fd_, start, static_cast<std::size_t>(size));
  return written == size || writeRest(static_cast<std::size_t>(size), written);
}

bool DescriptorBuffer::writeRest(std::size_t size, ssize_t written) const {
  // The text still starts the emptied buffer.
  const char* const start = pbase();
  std::size_t done = 0;
  while (written > 0 || (written < 0 && errno == EINTR)) {
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    }
    if (done == size) {
      return true;
    }
    written = ::write(fd_, start + done, size - done);
  }
  return false;
}

} // namespace ijvm
