/*
 * Reads a file descriptor through std::streambuf. underflow refills the 64 KiB buffer with one
 * read that is retried on EINTR, and xsgetn drains the buffered bytes before reading the rest
 * straight into the caller's memory. Once a read fails, error_ is set and every later read returns
 * -1 without calling read.
 */
#include "assembler/source_buffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ijvm {

SourceBuffer::SourceBuffer(int fd) : fd_(fd) {
  // The get area starts empty, so the first extraction calls underflow.
  setg(buffer_, buffer_, buffer_);
}

long SourceBuffer::readSome(char* to, std::size_t count) {
  if (error_ != 0) {
    return -1;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, to, count);
    if (got >= 0) {
      return got;
    }
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

SourceBuffer::int_type SourceBuffer::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  const long got = readSome(buffer_, sizeof buffer_);
  if (got <= 0) {
    return traits_type::eof();
  }
  setg(buffer_, buffer_, buffer_ + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize SourceBuffer::xsgetn(char* to, std::streamsize count) {
  // What is buffered first, then straight into the caller's memory.
  std::streamsize copied = std::min<std::streamsize>(count, egptr() - gptr());
  std::memcpy(to, gptr(), static_cast<std::size_t>(copied));
  gbump(static_cast<int>(copied));
  if (copied < count) {
    // Only one read is made, and a short count is returned as it is. The buffer stays drained, so
    // the next underflow refills it.
    const long got = readSome(to + copied, static_cast<std::size_t>(count - copied));
    if (got > 0) {
      copied += got;
    }
  }
  return copied;
}

} // namespace ijvm
