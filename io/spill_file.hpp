#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace ijvm {

/// Bytes set aside in an unnamed temporary file instead of memory, written once, then read back
/// from the start. The file has no name, so nothing is left behind however the process ends.
/// (WebAssembly builds, which have no temporary files, keep the bytes in memory.)
class SpillFile {
public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  /// Creates the file in the folder that `folder()` names; 0, or errno.
  int open();
  /// Where the file is made: TMPDIR when it is set and not empty, otherwise /tmp.
  static std::string folder();
  /// Appends `bytes`, through a buffer; 0, or errno.
  int write(std::string_view bytes);
  /// Ends the writing and goes back to the start for reading; 0, or errno.
  int rewind();
  /// Reads up to `size` bytes into `buffer`: how many, 0 at the end; sets `error` (errno) when
  /// reading fails.
  std::size_t read(char* buffer, std::size_t size, int& error);
  /// The number of bytes written.
  std::size_t size() const { return size_; }

private:
  std::size_t size_ = 0;
#if defined(__wasi__)
  std::string bytes_;
  std::size_t readFrom_ = 0;
#else
  std::FILE* file_ = nullptr;
#endif
};

} // namespace ijvm
