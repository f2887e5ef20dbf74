/*
 * Exercises InputBuffer, a std::streambuf that reads either from an open descriptor or from a list
 * of string chunks. The tests read it through std::istream and through its own offset, seek,
 * rewind, expectedSize and readError calls. Each test builds its input from a temporary file, a
 * directory, a pipe or chunks, then compares every byte and offset with a generated pattern.
 * Descriptor closes each opened descriptor when its test ends, including after a failed assertion
 * returns early.
 */
#include "io/input_buffer.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace ijvm {
namespace {

// Closes a descriptor with the test.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // Copying is deleted so that each descriptor has one owner and is closed once.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    // A failed open leaves -1 here, which is never passed to close.
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

private:
  int fd_;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Byte i is i * 7 mod 251; for example, byte 40 is 280 - 251 = 29. Since 251 is prime, values
    // repeat only every 251 bytes, so reading at an offset shifted by fewer than that gives
    // mismatching bytes.
    bytes[i] = static_cast<char>(i * 7 % 251);
  }
  return bytes;
}

// Reads `in` to its end, checking that each byte comes with the offset it has in `expected`.
void expectBytesAtTheirOffsets(InputBuffer& input, const std::string& expected) {
  std::istream in(&input);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The offset is checked before each get, so it must equal the number of bytes already
    // consumed, starting at 0.
    ASSERT_EQ(input.offset(), i);
    char byte = 0;
    ASSERT_TRUE(in.get(byte)) << "offset " << i;
    ASSERT_EQ(byte, expected[i]) << "offset " << i;
  }
  char byte = 0;
  // Reading past the end fails and leaves the offset at the total size.
  EXPECT_FALSE(in.get(byte));
  EXPECT_EQ(input.offset(), expected.size());
}

TEST(InputBufferTest, CountsOffsetsAcrossReadsAndRewindsToWhereItStarted) {
  test::TempDir dir;
  // Several reads' worth, not a multiple of any buffer size.
  const std::string bytes = pattern(200'003);
  const Descriptor fd(::open(dir.write("input.bin", bytes).c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  // The descriptor is moved to byte 3 first, and offsets count from where the buffer starts. So
  // offset 0 is file byte 3, expectedSize is the 200000 bytes left, and rewind returns to byte 3,
  // not to the start of the file.
  ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
  InputBuffer input(fd.get());
  EXPECT_EQ(input.expectedSize(), bytes.size() - 3);
  expectBytesAtTheirOffsets(input, bytes.substr(3));
  ASSERT_TRUE(input.rewind());
  expectBytesAtTheirOffsets(input, bytes.substr(3));
  EXPECT_EQ(input.readError(), 0);
}

TEST(InputBufferTest, HandsOutChunksInOrderAndRewinds) {
  const std::string bytes = pattern(10);
  // Empty chunks, in the middle and at the end, must be skipped without ending the input or moving
  // the offset.
  const std::vector<std::string> chunks = {bytes.substr(0, 3), "", bytes.substr(3, 1),
                                           bytes.substr(4), ""};
  InputBuffer input(chunks);
  EXPECT_EQ(input.expectedSize(), bytes.size());
  expectBytesAtTheirOffsets(input, bytes);
  ASSERT_TRUE(input.rewind());
  expectBytesAtTheirOffsets(input, bytes);
}

TEST(InputBufferTest, AFailedReadEndsTheInputAndKeepsItsReason) {
  test::TempDir dir;
  // A directory opens, but reading it fails with EISDIR. The buffer then reports end of input,
  // keeps that errno in readError and counts no bytes.
  const Descriptor fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(fd.get(), 0);
  InputBuffer input(fd.get());
  std::istream in(&input);
  char byte = 0;
  EXPECT_FALSE(in.get(byte));
  EXPECT_EQ(input.readError(), EISDIR);
  EXPECT_EQ(input.offset(), 0U);
}

TEST(InputBufferTest, APipeCannotRewindNorTellItsSize) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Descriptor reader(ends[0]);
  {
    // The write end closes at the end of this block, so reads see end of input after the two bytes
    // instead of blocking.
    const Descriptor writer(ends[1]);
    ASSERT_EQ(::write(writer.get(), "\x60\x00", 2), 2);
  }
  InputBuffer input(reader.get());
  // A pipe has no size to report, so expectedSize is 0.
  EXPECT_EQ(input.expectedSize(), 0U);
  expectBytesAtTheirOffsets(input, std::string("\x60\x00", 2));
  // errno is cleared so that the check below shows rewind itself set ESPIPE.
  errno = 0;
  EXPECT_FALSE(input.rewind());
  EXPECT_EQ(errno, ESPIPE);
}

// Seeking lands on the byte asked for, in the buffered bytes, through the descriptor, in any
// chunk, and past the end at the end.
TEST(InputBufferTest, SeeksToAnyOffsetOfAFileOrOfChunks) {
  const std::string bytes = pattern(200000);
  test::TempDir dir;
  const Descriptor fd(::open(dir.write("in.bin", bytes).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  // This split puts offsets 69999, 70000 and 70001 in three different chunks, with an empty chunk
  // between the first two.
  const std::vector<std::string> chunks{bytes.substr(0, 70000), "", bytes.substr(70000, 1),
                                        bytes.substr(70001)};
  InputBuffer fromFile(fd.get());
  InputBuffer fromChunks{std::span<const std::string>(chunks)};
  for (InputBuffer* input : {&fromFile, &fromChunks}) {
    // The offsets come out of order, so seeks go both forwards and backwards, within buffered
    // bytes and away from them.
    for (const std::uint64_t offset : {150000U, 150001U, 3U, 70000U, 69999U, 199999U, 0U}) {
      SCOPED_TRACE(offset);
      ASSERT_TRUE(input->seek(offset));
      EXPECT_EQ(input->offset(), offset);
      EXPECT_EQ(input->sbumpc(), static_cast<unsigned char>(bytes[offset]));
      EXPECT_EQ(input->offset(), offset + 1);
    }
    // Seeking to exactly the size succeeds, and the next read is end of input.
    ASSERT_TRUE(input->seek(bytes.size()));
    EXPECT_EQ(input->sbumpc(), std::streambuf::traits_type::eof());
  }
}

TEST(InputBufferTest, APipeCannotSeek) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Descriptor readEnd(ends[0]);
  const Descriptor writeEnd(ends[1]);
  InputBuffer input(readEnd.get());
  // errno is cleared so that ESPIPE can only come from seek.
  errno = 0;
  EXPECT_FALSE(input.seek(1));
  EXPECT_EQ(errno, ESPIPE);
}

} // namespace
} // namespace ijvm
