/*
 * Holds spilled bytes either in a std::string (WASI builds) or in an unnamed temporary file
 * reached through stdio. Callers open, append with write, call rewind once, then read until a zero
 * count comes back. size_ counts every byte passed to write, even bytes a failed fwrite dropped.
 * Failures come back as errno values.
 */
#include "io/spill_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

std::string SpillFile::folder() {
  return "";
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
  // At the end readFrom_ equals bytes_.size(), so count is 0; with 10 bytes held and 8 read, a
  // request of 16 gets 2.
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

std::string SpillFile::folder() {
  const char* const chosen = std::getenv("TMPDIR");
  return chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
}

namespace {

// An unnamed file in `folder`: made without a name where the file system can, or named and
// unlinked at once where it cannot.
int unnamedFile(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only the errors that mean O_TMPFILE is unsupported fall back to a named file; any other
  // failure returns -1 with errno set for open() to report.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return fd;
  }
  std::string name = folder + "/.ijasm-spill.XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) {
    ::unlink(name.c_str());
  }
  return named;
}

} // namespace

int SpillFile::open() {
  const int created = unnamedFile(folder());
  if (created < 0) {
    return errno;
  }
  // A closed standard descriptor stays closed, so that standard output, say, is not this file.
  int fd = created;
  if (created <= STDERR_FILENO) {
    fd = ::fcntl(created, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // errno is saved before close(), which may change it.
    const int error = errno;
    ::close(created);
    if (fd < 0) {
      return error;
    }
  }
  file_ = ::fdopen(fd, "w+b");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  return 0;
}

int SpillFile::write(std::string_view bytes) {
  size_ += bytes.size();
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() ? 0 : errno;
}

int SpillFile::rewind() {
  // The flush pushes buffered writes into the file before the seek, so that reads see them.
  return std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 ? 0 : errno;
}

std::size_t SpillFile::read(char* buffer, std::size_t size, int& error) {
  const std::size_t count = std::fread(buffer, 1, size, file_);
  // A short count without ferror is end of file and leaves error as it was; EIO is reported when
  // errno is 0.
  if (count < size && std::ferror(file_) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  return count;
}

#endif

} // namespace ijvm
