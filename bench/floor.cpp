// The yardstick for listing speed: writes a precomputed listing to standard output with one
// write(2) per line, the least any lister can do while flushing every line.
// Usage: floor LISTING_FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor LISTING_FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::fprintf(stderr, "floor: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::string listing(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < listing.size()) {
    const ssize_t count = ::read(fd, listing.data() + got, listing.size() - got);
    if (count <= 0) {
      std::fprintf(stderr, "floor: %s: short read\n", argv[1]);
      return 1;
    }
    got += static_cast<std::size_t>(count);
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    end = end == std::string::npos ? listing.size() : end + 1;
    if (!writeAll(listing.data() + start, end - start)) {
      return 1;
    }
    start = end;
  }
  return 0;
}
