#include "io/spill_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if !defined(__wasi__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ijvm {

#if defined(__wasi__)

SpillFile::~SpillFile() = default;

int SpillFile::open() {
  return 0;
}

int SpillFile::write(std::string_view bytes) {
  bytes_.append(bytes);
  size_ += bytes.size();
  return 0;
}

int SpillFile::rewind() {
  readFrom_ = 0;
  return 0;
}

std::size_t SpillFile::read(char* buffer, std::size_t size, int&) {
  const std::size_t count = std::min(size, bytes_.size() - readFrom_);
  std::memcpy(buffer, bytes_.data() + readFrom_, count);
  readFrom_ += count;
  return count;
}

#else

SpillFile::~SpillFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

int SpillFile::open() {
  std::FILE* const created = std::tmpfile();
  if (created == nullptr) {
    return errno;
  }
  // A closed standard descriptor stays closed, so that standard output, say, is not this file.
  if (::fileno(created) > STDERR_FILENO) {
    file_ = created;
    return 0;
  }
  const int moved = ::fcntl(::fileno(created), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int error = errno;
  std::fclose(created);
  if (moved < 0) {
    return error;
  }
  file_ = ::fdopen(moved, "w+b");
  error = errno;
  if (file_ == nullptr) {
    ::close(moved);
    return error;
  }
  return 0;
}

int SpillFile::write(std::string_view bytes) {
  size_ += bytes.size();
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() ? 0 : errno;
}

int SpillFile::rewind() {
  return std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 ? 0 : errno;
}

std::size_t SpillFile::read(char* buffer, std::size_t size, int& error) {
  const std::size_t count = std::fread(buffer, 1, size, file_);
  if (count < size && std::ferror(file_) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  return count;
}

#endif

} // namespace ijvm
