#pragma once

#include <streambuf>

namespace ijvm {

/// An input stream buffer straight on a file descriptor. A failed read ends the input like the
/// end of the file does, and `error()` then tells the two apart.
class SourceBuffer : public std::streambuf {
public:
  explicit SourceBuffer(int fd);

  /// The errno of the read that failed, or 0 when the input ended normally so far.
  int error() const { return error_; }

protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* to, std::streamsize count) override;

private:
  /// One read(2), retried on EINTR: the byte count, 0 at the end, -1 on error.
  long readSome(char* to, std::size_t count);

  int fd_;
  int error_ = 0;
  char buffer_[65536];
};

} // namespace ijvm
