// The WebAssembly build's output file. WASI has no permission bits, owners or signals to keep,
// and the page gives the tool an in-memory directory that cannot fail half-way through a write,
// so OUTPUT is written directly instead of through a temporary file.
#include "io/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ijvm {

OutputOutcome replaceFile(const std::string& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    return {OutputStep::Open, errno, -1};
  }
  int error = writeAll(fd, contents);
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error == 0 ? OutputOutcome{} : OutputOutcome{OutputStep::Write, error, -1};
}

OutputOutcome writeThrough(int fd, const std::string& contents) {
  const int error = writeAll(fd, contents);
  return error == 0 ? OutputOutcome{} : OutputOutcome{OutputStep::Write, error, -1};
}

} // namespace ijvm
