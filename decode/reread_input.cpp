/*
 * Gives a callback an input that can be rewound and can seek. A regular file is read in place
 * through its descriptor; any other descriptor, such as a pipe, is first drained into 1 MiB chunks
 * held in memory. The file and standard-input entry points also check whether the first buffered
 * bytes carry the class-file magic number, before `use` reads anything, and store that result in
 * the outcome `use` returns.
 */
#include "decode/reread_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ijvm {

namespace {

// Reads the rest of `fd` into `chunks`; returns 0 or the errno of the read that failed.
int keepAll(int fd, std::vector<std::string>& chunks) {
  // Each chunk is filled completely before the next one starts, so only the last chunk can be
  // short. For example, 2.5 MiB of input gives chunks of 1 MiB, 1 MiB and 0.5 MiB.
  constexpr std::size_t kChunkSize = 1 << 20;
  for (;;) {
    std::string chunk(kChunkSize, '\0');
    std::size_t filled = 0;
    while (filled < chunk.size()) {
      const ssize_t got = ::read(fd, chunk.data() + filled, chunk.size() - filled);
      // A read interrupted by a signal is retried without moving `filled`.
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return errno;
      }
      // At end of input, the partly filled chunk is kept. It is empty when the length is an exact
      // multiple of the chunk size.
      if (got == 0) {
        chunk.resize(filled);
        chunks.push_back(std::move(chunk));
        return 0;
      }
      filled += static_cast<std::size_t>(got);
    }
    chunks.push_back(std::move(chunk));
  }
}

// Hands `use` the bytes of `fd` as rereadDescriptor does, noting whether they start like a Java
// class file.
DisassemblyOutcome rereadNoting(int fd, const InputUse& use) {
  return rereadDescriptor(fd, [&](InputBuffer& input) {
    // The check must run before `use`, because `use`'s reads move the buffer past the first read.
    const bool classFile = startsLikeClassFile(input);
    DisassemblyOutcome outcome = use(input);
    outcome.looksLikeClassFile = classFile;
    return outcome;
  });
}

} // namespace

DisassemblyOutcome rereadDescriptor(int fd, const InputUse& use) {
  struct stat info {};
  // If fstat fails, the descriptor goes down the keeping path, just like a non-regular one.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    InputBuffer input(fd);
    return use(input);
  }
  std::vector<std::string> kept;
  // Running out of memory while keeping becomes a failed outcome instead of escaping.
  const DisassemblyOutcome keeping = failingOnExhaustedMemory([&] {
    const int error = keepAll(fd, kept);
    return error != 0 ? inputFailure(error) : DisassemblyOutcome{};
  });
  // When keeping fails, `use` is never called.
  if (keeping.status != DisassemblyStatus::Complete) {
    return keeping;
  }
  InputBuffer input(kept);
  return use(input);
}

bool startsLikeClassFile(InputBuffer& input) {
  constexpr std::string_view kClassFileMagic = "\xca\xfe\xba\xbe";
  // sgetc fills the buffer without consuming anything. If the first read gives fewer than four
  // bytes, the result is false.
  input.sgetc();
  return input.buffered().starts_with(kClassFileMagic);
}

DisassemblyOutcome rereadFile(const char* path, const InputUse& use) {
  return withFile(path, [&](int fd) { return rereadNoting(fd, use); });
}

DisassemblyOutcome rereadStandardInput(const InputUse& use) {
  return rereadNoting(STDIN_FILENO, use);
}

} // namespace ijvm
