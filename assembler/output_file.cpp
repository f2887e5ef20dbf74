#include "assembler/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace ijvm {

namespace {

// The permission bits a new file would get: rw for everyone, less the umask.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

int writeAll(int fd, const std::string& contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    written += static_cast<std::size_t>(count);
  }
  return 0;
}

int writeInPlace(const std::string& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int error = writeAll(fd, contents);
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

int replaceRegularFile(const std::string& path, const std::string& contents, mode_t mode) {
  const std::filesystem::path target(path);
  // A hidden name next to the target, so that the rename stays within one file system.
  std::string temporaryName(".");
  temporaryName.append(target.filename().string()).append(".XXXXXX");
  std::string temporary = (target.parent_path() / temporaryName).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int error = writeAll(fd, contents);
  if (error == 0 && ::fchmod(fd, mode) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
  }
  return error;
}

} // namespace

int replaceFile(const std::string& path, const std::string& contents) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    return errno == ENOENT ? replaceRegularFile(path, contents, newFileMode()) : errno;
  }
  if (S_ISDIR(existing.st_mode)) {
    return EISDIR;
  }
  if (!S_ISREG(existing.st_mode)) {
    return writeInPlace(path, contents);
  }
  // Replace the file itself, not a symbolic link that leads to it.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return errno;
  }
  return replaceRegularFile(resolved, contents, existing.st_mode & 07777);
}

} // namespace ijvm
