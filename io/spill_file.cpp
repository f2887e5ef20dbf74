#include "io/spill_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  file_ = std::tmpfile();
  return file_ != nullptr ? 0 : errno;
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
