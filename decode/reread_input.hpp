#pragma once

#include "decode/outcome.hpp"
#include "io/input_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace ijvm {

/// Something done with an input that may be read more than once.
using InputUse = std::function<DisassemblyOutcome(InputBuffer&)>;

/// Opens the file at `path` as raw bytes, never creating it, and hands its descriptor to `use`;
/// a failure to open is a failure to read.
template <typename Use> DisassemblyOutcome withFile(const char* path, Use use) {
  errno = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return inputFailure(errno != 0 ? errno : ENOENT);
  }
  const DisassemblyOutcome outcome = use(fd);
  ::close(fd);
  return outcome;
}

/// Hands `use` the bytes of `fd` as an input that can be rewound and can seek: a regular file is
/// read where it lies, anything else is kept in memory first (running out of it is a failure to
/// read with ENOMEM).
DisassemblyOutcome rereadDescriptor(int fd, const InputUse& use);

/// Opens the file at `path` as `withFile` does and hands `use` its bytes as `rereadDescriptor`
/// does. The outcome is `use`'s, with whether the bytes start like a Java class file.
DisassemblyOutcome rereadFile(const char* path, const InputUse& use);

/// Hands `use` standard input, from its current offset, as `rereadFile` hands a file.
DisassemblyOutcome rereadStandardInput(const InputUse& use);

/// Whether the bytes that `input` starts with, in its first read, are a Java class file's magic
/// number: the listing of such a file is no program.
bool startsLikeClassFile(InputBuffer& input);

} // namespace ijvm
