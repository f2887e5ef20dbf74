// The WebAssembly build's output files. WASI has no permission bits, owners or signals to keep,
// and the page gives the tool an in-memory directory that cannot fail half-way through a write,
// so each file is written directly instead of through a temporary file.
#include "io/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ijvm {

struct OutputFiles::Target {
  std::string path;
};

struct OutputFiles::TemporaryGuard {};

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

void OutputFiles::discard() {}

OutputOutcome OutputFiles::add(const std::string& path, bool) {
  targets_.push_back({path});
  return {};
}

OutputOutcome OutputFiles::commit(const std::vector<OutputContents>& contents,
                                  std::size_t& failed) {
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    failed = index;
    const std::string& path = targets_[index].path;
    const int fd = path == "-" ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
      return {OutputStep::Open, errno, -1};
    }
    int error = writeContents(fd, contents[index]);
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && error == 0) {
      error = errno;
    }
    if (error != 0) {
      return {OutputStep::Write, error, -1};
    }
  }
  return {};
}

OutputOutcome replaceFile(const std::string& path, const std::string& contents) {
  OutputFiles files;
  files.add(path, false);
  std::size_t failed = 0;
  return files.commit({{contents, nullptr}}, failed);
}

OutputOutcome writeThrough(int fd, const std::string& contents) {
  const int error = writeAll(fd, contents);
  return error == 0 ? OutputOutcome{} : OutputOutcome{OutputStep::Write, error, -1};
}

} // namespace ijvm
