/*
 * Writes whole buffers and spilled contents to a descriptor, tells whether an output path reaches
 * the regular file open as a descriptor, and turns an OutputOutcome into its one-line message.
 * writeContents builds on writeAll: the in-memory bytes go first, then the spilled file is read
 * back in fixed-size pieces. Errors come back as errno values, with 0 meaning success, ready to be
 * placed in an OutputOutcome.
 */
#include "io/output_file.hpp"

#include "cli/message_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ijvm {

int writeAll(int fd, std::string_view contents) {
  std::size_t written = 0;
  // A short write advances `written` and loops on the rest. An interrupted write retries the same
  // slice. Empty contents return 0 without calling write.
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

int writeContents(int fd, const OutputContents& contents) {
  // An error in the in-memory part ends the call here, and so does having no spilled file; with
  // neither, the result is 0.
  if (const int error = writeAll(fd, contents.bytes); error != 0 || contents.spilled == nullptr) {
    return error;
  }
  // Rewinding lets the spilled file be read from its start even after earlier reads.
  if (const int error = contents.spilled->rewind(); error != 0) {
    return error;
  }
  // A 16384-byte stack buffer, so 40000 spilled bytes go out as 16384, 16384 and 7232.
  char piece[1 << 14];
  for (;;) {
    int error = 0;
    const std::size_t count = contents.spilled->read(piece, sizeof piece, error);
    // A read of 0 bytes without an error marks the end and returns 0.
    if (error != 0 || count == 0) {
      return error;
    }
    if (const int written = writeAll(fd, {piece, count}); written != 0) {
      return written;
    }
  }
}

bool writesFileOf(int fd, const std::string& path) {
  struct stat input {};
  struct stat output {};
  // Only a regular file counts; a failed fstat, or a pipe or terminal on `fd`, gives false.
  if (::fstat(fd, &input) != 0 || !S_ISREG(input.st_mode)) {
    return false;
  }
  // For `-`, standard output's own descriptor is examined, so a redirection of it counts.
  const int found = path == "-" ? ::fstat(STDOUT_FILENO, &output) : ::stat(path.c_str(), &output);
  // The same device and inode mean the same file, whatever name or link reached it.
  return found == 0 && output.st_dev == input.st_dev && output.st_ino == input.st_ino;
}

namespace {

// How a message names a descriptor: the standard ones by their names.
std::string descriptorName(int descriptor) {
  switch (descriptor) {
  case 0:
    return "standard input";
  case 1:
    return "standard output";
  case 2:
    return "standard error";
  default:
    return "descriptor " + std::to_string(descriptor);
  }
}

} // namespace

std::string describeOutputFailure(const OutputOutcome& outcome, std::string_view path) {
  const std::string name = messageText(path);
  const std::string reason = std::strerror(outcome.error);
  // Done gives an empty string; Open and Write share the plain `name: reason` form.
  switch (outcome.step) {
  case OutputStep::Done:
    return {};
  case OutputStep::Open:
  case OutputStep::Write:
    return name + ": " + reason;
  case OutputStep::ClosedDescriptor:
    return name + ": " + descriptorName(outcome.descriptor) + " is closed";
  case OutputStep::ReadOnlyDescriptor:
    return name + ": " + descriptorName(outcome.descriptor) + " is not open for writing";
  case OutputStep::CreateTemporary:
    return "cannot create a temporary file beside " + name + ": " + reason;
  case OutputStep::WriteTemporary:
    return "cannot write the temporary file beside " + name + ": " + reason;
  case OutputStep::Replace:
    return "cannot replace " + name + " with the temporary file beside it: " + reason;
  case OutputStep::WriteInPlace:
    // `offset` is the count of leading bytes that the failed in-place write left unchanged.
    return name + ": " + reason + "; only its first " + std::to_string(outcome.offset) +
           " bytes are still as they were";
  case OutputStep::Cut:
    return name +
           ": the program was written, but the older bytes after it could not be cut "
           "off: " +
           reason;
  case OutputStep::Terminal:
    return name + ": is a terminal: not writing bytecode there (name a file instead)";
  case OutputStep::Unreachable:
    return name + ": the file it leads to is no longer at its path, so it cannot be replaced "
                  "safely";
  case OutputStep::Changed:
    return "cannot replace " + name +
           ": another file took its place while the program was written; it is left as it is";
  case OutputStep::SameFile:
    return name + ": is also another output of this run";
  case OutputStep::FlushFolder:
    return name + " was written, but its folder could not be flushed to disk: " + reason;
  }
  // Reached only for a step value outside the listed cases.
  return name + ": " + reason;
}

} // namespace ijvm
