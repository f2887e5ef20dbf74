#include "io/input_buffer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ijvm {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// A terminal that has hung up answers reads with an end of input, and the question whether it
// is a terminal with EIO (anything that is not a terminal answers ENOTTY). Asking leaves errno
// as it was, which may still tell why an earlier write failed.
bool hasHungUp(int fd) {
  const int saved = errno;
  errno = 0;
  const bool hungUp = ::isatty(fd) == 0 && errno == EIO;
  errno = saved;
  return hungUp;
}

} // namespace

InputBuffer::InputBuffer(int fd)
    : fd_(fd), start_(::lseek(fd, 0, SEEK_CUR)), buffer_(new char[kReadSize]) {}

InputBuffer::InputBuffer(std::span<const std::string> chunks) {
  for (const std::string& chunk : chunks) {
    chunks_.emplace_back(chunk);
  }
}

InputBuffer::InputBuffer(std::string_view bytes) : chunks_{bytes} {}

std::uint64_t InputBuffer::expectedSize() const {
  if (fd_ < 0) {
    std::uint64_t size = 0;
    for (const std::string_view chunk : chunks_) {
      size += chunk.size();
    }
    return size;
  }
  struct stat info {};
  if (start_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < start_) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size - start_);
}

bool InputBuffer::rewind() {
  if (fd_ >= 0 && (start_ < 0 || ::lseek(fd_, start_, SEEK_SET) < 0)) {
    if (start_ < 0) {
      errno = ESPIPE;
    }
    return false;
  }
  setg(nullptr, nullptr, nullptr);
  nextChunk_ = 0;
  consumed_ = 0;
  error_ = 0;
  return true;
}

bool InputBuffer::seek(std::uint64_t offset) {
  const auto buffered = static_cast<std::uint64_t>(egptr() - eback());
  if (eback() != nullptr && offset >= consumed_ && offset - consumed_ < buffered) {
    setg(eback(), eback() + (offset - consumed_), egptr());
    return true;
  }
  if (fd_ >= 0) {
    if (start_ < 0) {
      errno = ESPIPE;
      return false;
    }
    if (::lseek(fd_, start_ + static_cast<off_t>(offset), SEEK_SET) < 0) {
      return false;
    }
    setg(nullptr, nullptr, nullptr);
    consumed_ = offset;
    return true;
  }
  std::uint64_t chunkStart = 0;
  for (nextChunk_ = 0; nextChunk_ < chunks_.size(); ++nextChunk_) {
    const std::string_view chunk = chunks_[nextChunk_];
    if (offset - chunkStart < chunk.size()) {
      char* const begin = const_cast<char*>(chunk.data());
      setg(begin, begin + (offset - chunkStart), begin + chunk.size());
      consumed_ = chunkStart;
      ++nextChunk_;
      return true;
    }
    chunkStart += chunk.size();
  }
  // Past the last byte: the input is at its end.
  setg(nullptr, nullptr, nullptr);
  consumed_ = offset;
  return true;
}

InputBuffer::int_type InputBuffer::underflow() {
  consumed_ += static_cast<std::uint64_t>(egptr() - eback());
  setg(nullptr, nullptr, nullptr);
  if (fd_ < 0) {
    while (nextChunk_ < chunks_.size()) {
      const std::string_view chunk = chunks_[nextChunk_++];
      if (!chunk.empty()) {
        // The get area is only ever read from, never written through.
        char* const begin = const_cast<char*>(chunk.data());
        setg(begin, begin, begin + chunk.size());
        return traits_type::to_int_type(*begin);
      }
    }
    return traits_type::eof();
  }
  const ssize_t got = readDescriptor(buffer_.get(), kReadSize);
  if (got <= 0) {
    return traits_type::eof();
  }
  setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
  return traits_type::to_int_type(buffer_[0]);
}

std::streamsize InputBuffer::xsgetn(char* to, std::streamsize count) {
  if (fd_ < 0 || count < static_cast<std::streamsize>(kReadSize)) {
    return std::streambuf::xsgetn(to, count);
  }
  // A read of more than the buffer holds takes what is buffered, then reads the rest from the
  // descriptor straight to `to`.
  std::streamsize taken = egptr() - gptr();
  if (taken > 0) {
    std::memcpy(to, gptr(), static_cast<std::size_t>(taken));
  }
  consumed_ += static_cast<std::uint64_t>(egptr() - eback());
  setg(nullptr, nullptr, nullptr);
  while (taken < count) {
    const ssize_t got = readDescriptor(to + taken, static_cast<std::size_t>(count - taken));
    if (got <= 0) {
      break;
    }
    taken += got;
    consumed_ += static_cast<std::uint64_t>(got);
  }
  return taken;
}

ssize_t InputBuffer::readDescriptor(char* to, std::size_t size) {
  if (error_ != 0) {
    return 0;
  }
  ssize_t got = 0;
  do {
    got = ::read(fd_, to, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = errno;
  } else if (got == 0 && hasHungUp(fd_)) {
    // Cut off, not ended: what was typed after the last read is lost.
    error_ = EIO;
  }
  return got;
}

} // namespace ijvm
