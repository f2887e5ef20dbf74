#pragma once

#include <sys/types.h>

#include <cstddef>
#include <streambuf>

namespace ijvm {

/// An output stream buffer straight onto a file descriptor: text collects in memory and every
/// flush is one write(2) (more only for a short write). A failed write makes the flush fail,
/// with errno telling why, so the stream goes bad.
class DescriptorBuffer : public std::streambuf {
public:
  explicit DescriptorBuffer(int fd);

protected:
  int_type overflow(int_type c) override;
  int sync() override;

private:
  bool drain();
  /// Finishes a write(2) of the `size` bytes at the start of the buffer, which wrote `written`
  /// (or failed).
  [[gnu::noinline]] bool writeRest(std::size_t size, ssize_t written) const;

  int fd_;
  char buffer_[4096];
};

} // namespace ijvm
