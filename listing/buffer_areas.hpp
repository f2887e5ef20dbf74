#pragma once

#include <cstddef>
#include <cstring>
#include <streambuf>

namespace ijvm {

/// Reaches into any stream buffer's get and put areas, which the standard library keeps for
/// the buffer itself. Taking a byte from the get area and adding bytes to the put area is what
/// sbumpc() and sputc() do inline for every buffer; done here for a whole field at once, it
/// costs no virtual call where sputn() would, and taking a byte only when one is there leaves
/// every refill, with its end, errors and exceptions, to the caller's other way.
class BufferAreas : public std::streambuf {
public:
  /// True when `buffer` holds a byte that sbumpc() hands out without a call of its own.
  static bool holdsByte(const std::streambuf& buffer) {
    return (buffer.*&BufferAreas::gptr)() < (buffer.*&BufferAreas::egptr)();
  }

  /// Takes `count` bytes from the get area of `buffer` when it holds them all, as that many
  /// sbumpc() calls would, and returns where they are; null, with nothing taken, otherwise.
  static const char* take(std::streambuf& buffer, std::ptrdiff_t count) {
    char* const from = (buffer.*&BufferAreas::gptr)();
    if ((buffer.*&BufferAreas::egptr)() - from < count) {
      return nullptr;
    }
    (buffer.*&BufferAreas::gbump)(static_cast<int>(count));
    return from;
  }

  /// Appends the `Size` bytes of `text` to the put area of `buffer` when it has room for all of
  /// them, as that many sputc() calls would; false, with nothing written, otherwise.
  template <std::size_t Size> static bool append(std::streambuf& buffer, const char* text) {
    char* const to = (buffer.*&BufferAreas::pptr)();
    if (static_cast<std::size_t>((buffer.*&BufferAreas::epptr)() - to) < Size) {
      return false;
    }
    std::memcpy(to, text, Size);
    (buffer.*&BufferAreas::pbump)(static_cast<int>(Size));
    return true;
  }

  /// Appends the `size` bytes of `text`, whose storage holds `Room` bytes, to the put area of
  /// `buffer` when it has room for `Room` bytes, as that many sputc() calls would; false, with
  /// nothing written, otherwise. The bytes are copied at the fixed size `Room`, which takes no
  /// call where a copy of any size would; those past `size` stay beyond the put pointer.
  template <std::size_t Room>
  static bool appendPadded(std::streambuf& buffer, const char* text, std::size_t size) {
    if (!append<Room>(buffer, text)) {
      return false;
    }
    (buffer.*&BufferAreas::pbump)(static_cast<int>(size) - static_cast<int>(Room));
    return true;
  }

  /// Appends `text`, a field of 4 to 16 bytes, to the put area of `buffer` when it has room for
  /// all of it, as that many sputc() calls would; false, with nothing written, for other
  /// lengths or too little room.
  static bool append(std::streambuf& buffer, const char* text, std::size_t size) {
    char* const to = (buffer.*&BufferAreas::pptr)();
    if (size < 4 || size > 16 ||
        static_cast<std::size_t>((buffer.*&BufferAreas::epptr)() - to) < size) {
      return false;
    }
    // Two overlapping moves of a fixed size, which take no call, where a copy of any size would.
    if (size >= 8) {
      std::memcpy(to, text, 8);
      std::memcpy(to + size - 8, text + size - 8, 8);
    } else {
      std::memcpy(to, text, 4);
      std::memcpy(to + size - 4, text + size - 4, 4);
    }
    (buffer.*&BufferAreas::pbump)(static_cast<int>(size));
    return true;
  }

  /// Where text may be written straight into the put area of `buffer`: its next free byte, when
  /// `size` bytes are free from there; null otherwise. `commit` adds what was written.
  static char* room(std::streambuf& buffer, std::size_t size) {
    char* const to = (buffer.*&BufferAreas::pptr)();
    return static_cast<std::size_t>((buffer.*&BufferAreas::epptr)() - to) < size ? nullptr : to;
  }

  /// Adds the text written into the put area of `buffer` from where `room` pointed up to `end`,
  /// as that many sputc() calls would.
  static void commit(std::streambuf& buffer, const char* end) {
    (buffer.*&BufferAreas::pbump)(static_cast<int>(end - (buffer.*&BufferAreas::pptr)()));
  }

  /// Appends `text`, of any length, to the put area of `buffer` when it has room for all of it,
  /// as that many sputc() calls would; false, with nothing written, otherwise.
  static bool appendLong(std::streambuf& buffer, const char* text, std::size_t size) {
    char* const to = (buffer.*&BufferAreas::pptr)();
    if (static_cast<std::size_t>((buffer.*&BufferAreas::epptr)() - to) < size) {
      return false;
    }
    std::memcpy(to, text, size);
    (buffer.*&BufferAreas::pbump)(static_cast<int>(size));
    return true;
  }
};

} // namespace ijvm
