#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// An input stream buffer over a file descriptor, or over bytes kept in memory, that knows the
/// offset of the next byte it hands out. A failed read ends the input as its end would, and
/// leaves the reason in `readError`; so does a terminal that hangs up (EIO).
class InputBuffer : public std::streambuf {
public:
  /// Reads `fd` from its current offset with read(2); never closes it.
  explicit InputBuffer(int fd);
  /// Hands out the bytes of `chunks` in order; they must outlive the buffer.
  explicit InputBuffer(std::span<const std::string> chunks);
  explicit InputBuffer(std::string_view bytes);

  /// Bytes handed out so far: the offset of the next one from where reading started.
  std::uint64_t offset() const { return consumed_ + static_cast<std::uint64_t>(gptr() - eback()); }
  /// Passes over the next `count` bytes when they are already buffered; false, with nothing
  /// passed over, when they are not.
  bool skipBuffered(std::size_t count) {
    if (static_cast<std::size_t>(egptr() - gptr()) < count) {
      return false;
    }
    gbump(static_cast<int>(count));
    return true;
  }
  /// The bytes read in but not handed out yet; empty before the first read and at the end.
  std::string_view buffered() const { return {gptr(), static_cast<std::size_t>(egptr() - gptr())}; }
  /// The number of bytes to expect, when known in advance (bytes in memory, a regular file's
  /// size past the starting offset); otherwise 0.
  std::uint64_t expectedSize() const;
  /// True for bytes in memory, whose length `expectedSize` gives exactly.
  bool holdsBytes() const { return fd_ < 0; }
  /// The errno of the read that failed, or 0.
  int readError() const { return error_; }
  /// Starts again from the first byte, clearing any read error. False, with errno set, when the
  /// descriptor cannot seek back.
  bool rewind();
  /// Goes on from the byte at `offset` from where reading started: within the buffered bytes
  /// when it is one of them, otherwise by seeking the descriptor or finding the chunk that holds
  /// it. False, with errno set, when the descriptor cannot seek (a pipe).
  bool seek(std::uint64_t offset);

protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* to, std::streamsize count) override;

private:
  /// One read(2) of at most `size` bytes of the descriptor to `to`, retried when interrupted; a
  /// failure, or a hang-up, is kept in `error_`, after which nothing more is read.
  ssize_t readDescriptor(char* to, std::size_t size);

  int fd_ = -1;
  off_t start_ = -1; ///< the descriptor's offset when reading started
  std::unique_ptr<char[]> buffer_;
  std::vector<std::string_view> chunks_;
  std::size_t nextChunk_ = 0;
  std::uint64_t consumed_ = 0; ///< bytes handed out before the current get area
  int error_ = 0;
};

} // namespace ijvm
