// The listing writes fields straight into the stream buffer and reads bytes straight out of the
// input buffer, skipping the standard streams' sentries. These tests hold each shortcut to the
// standard operation it replaces, on streams in every state that matters.
#include "assembler/line_reader.hpp"
#include "driver/disassembler.hpp"
#include "instructions/instruction.hpp"
#include "instructions/instruction_table.hpp"
#include "io/descriptor_buffer.hpp"
#include "listing/fields.hpp"
#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ijvm {
namespace {

// Keeps what is written in a small put area until a flush, so that a test can see whether and
// when a stream was flushed; takes at most `capacity` bytes in all, like a full device.
class PendingBuffer : public std::streambuf {
public:
  explicit PendingBuffer(std::size_t capacity = 1000) : capacity_(capacity) {
    setp(area_, area_ + sizeof area_);
  }
  std::string flushed;
  int syncs = 0;

protected:
  int_type overflow(int_type c) override {
    if (!move() || traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::eof();
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override {
    ++syncs;
    return move() ? 0 : -1;
  }

private:
  bool move() {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t taken = std::min(pending, capacity_ - std::min(capacity_, flushed.size()));
    flushed.append(pbase(), taken);
    setp(area_, area_ + sizeof area_);
    return taken == pending;
  }
  std::size_t capacity_;
  char area_[8];
};

// One output stream, tied or not, with everything a test compares afterwards.
struct OutputScene {
  explicit OutputScene(std::size_t capacity) : buffer(capacity) {}

  PendingBuffer buffer;
  PendingBuffer tiedBuffer;
  std::ostream os{&buffer};
  std::ostream tied{&tiedBuffer};

  std::string observed() const {
    return "text '" + buffer.flushed + "', syncs " + std::to_string(buffer.syncs) + ", state " +
           std::to_string(os.rdstate()) + ", tied stream flushed '" + tiedBuffer.flushed + "'";
  }
};

struct OutputSetup {
  const char* name;
  std::function<void(OutputScene&)> prepare;
  std::size_t capacity = 1000;
};

const OutputSetup kOutputSetups[] = {
    {"Good", [](OutputScene&) {}},
    {"Failed", [](OutputScene& scene) { scene.os.setstate(std::ios_base::failbit); }},
    {"Bad", [](OutputScene& scene) { scene.os.setstate(std::ios_base::badbit); }},
    {"AtEnd", [](OutputScene& scene) { scene.os.setstate(std::ios_base::eofbit); }},
    {"TiedWithPendingText",
     [](OutputScene& scene) {
       scene.tied << "pending";
       scene.os.tie(&scene.tied);
     }},
    {"UnitBuffered", [](OutputScene& scene) { scene.os.setf(std::ios_base::unitbuf); }},
    {"BufferTakesTwoBytes", [](OutputScene&) {}, 2},
};

// Runs `shortcut` and `standard` on two scenes set up alike and expects the same outcome.
void expectSameAsStandard(const std::function<void(std::ostream&)>& shortcut,
                          const std::function<void(std::ostream&)>& standard) {
  for (const OutputSetup& setup : kOutputSetups) {
    OutputScene viaShortcut(setup.capacity);
    OutputScene viaStandard(setup.capacity);
    for (OutputScene* scene : {&viaShortcut, &viaStandard}) {
      setup.prepare(*scene);
    }
    shortcut(viaShortcut.os);
    standard(viaStandard.os);
    // What sits in a put area reaches `flushed` only when the test flushes it, after the fact.
    for (OutputScene* scene : {&viaShortcut, &viaStandard}) {
      scene->buffer.pubsync();
      --scene->buffer.syncs;
    }
    EXPECT_EQ(viaShortcut.observed(), viaStandard.observed()) << setup.name;
  }
}

TEST(FieldShortcutTest, TextIsWrittenAsOstreamWriteWouldWriteIt) {
  expectSameAsStandard([](std::ostream& os) { printText(os, "abcdefghij"); },
                       [](std::ostream& os) { os.write("abcdefghij", 10); });
}

TEST(FieldShortcutTest, ANumberFieldIsWrittenAsOstreamWriteWouldWriteItsText) {
  expectSameAsStandard([](std::ostream& os) { printS16Field(os, -300); },
                       [](std::ostream& os) { os.write("   -300", 7); });
  expectSameAsStandard([](std::ostream& os) { printAddressField(os, 4294967296ULL); },
                       [](std::ostream& os) { os.write("4294967296: ", 12); });
}

TEST(FieldShortcutTest, EndLineIsPutThenFlush) {
  expectSameAsStandard([](std::ostream& os) { endLine(os); },
                       [](std::ostream& os) { os.put('\n').flush(); });
}

// While a listing runs, the printers skip their tests on the stream vouched for; whatever state
// the stream is in, and however its buffer fails, a line must come out as it would unvouched.
TEST(FieldShortcutTest, AVouchedForStreamTakesALineAsTheStandardOperationsWould) {
  expectSameAsStandard(
      [](std::ostream& os) {
        const VouchedStream vouched(os);
        printText(os, "abcdefghij");
        printS16Field(os, -300);
        endLine(os);
        printAddressField(os, 7);
      },
      [](std::ostream& os) {
        os.write("abcdefghij", 10).write("   -300", 7).put('\n').flush();
        os.write("    7: ", 7);
      });
}

// The vouch holds for standard output's buffer of the moment it was made, and no other: a
// buffer put in its place while it lasts, as a pass that only looks puts one, gets a printer's
// text only as an unvouched stream would, and the vouched buffer gets nothing meanwhile.
TEST(FieldShortcutTest, TheVouchHoldsOnlyForTheBufferItWasMadeWith) {
  test::CapturedStream vouchedFor(std::cout);
  const VouchedStream vouched(std::cout);
  printText(std::cout, "before ");
  {
    std::stringbuf silenced;
    std::streambuf* const original = std::cout.rdbuf(&silenced);
    std::cout.setstate(std::ios_base::badbit);
    printU8Field(std::cout, 7);
    printText(std::cout, "ignored");
    endLine(std::cout);
    EXPECT_EQ(silenced.str(), "");
    std::cout.rdbuf(original);
    std::cout.clear();
  }
  {
    std::stringbuf capture;
    std::streambuf* const original = std::cout.rdbuf(&capture);
    printU8Field(std::cout, 9);
    std::cout.rdbuf(original);
    EXPECT_EQ(capture.str(), "   9");
  }
  printText(std::cout, "after");
  std::cout.flush();
  EXPECT_EQ(vouchedFor.text(), "before after");
}

TEST(FieldShortcutTest, TheVouchEndsWithItsScope) {
  PendingBuffer buffer;
  std::ostream os(&buffer);
  { const VouchedStream vouched(os); }
  os.setstate(std::ios_base::failbit);
  printText(os, "abcd");
  buffer.pubsync();
  EXPECT_EQ(buffer.flushed, "");
}

TEST(FieldShortcutTest, AStreamWithoutBufferTakesNothingAndFails) {
  std::ostream os(nullptr);
  os.clear();
  printText(os, "abc");
  EXPECT_TRUE(os.bad());
  EXPECT_TRUE(os.fail());
}

// Hands out its bytes one underflow at a time, as a slow device would, and claims through
// showmanyc that `claimed` more are coming whatever really follows. Can throw instead of
// reporting the end.
class ClaimingBuffer : public std::streambuf {
public:
  ClaimingBuffer(std::string bytes, std::streamsize claimed, bool throwsAtEnd)
      : bytes_(std::move(bytes)), claimed_(claimed), throwsAtEnd_(throwsAtEnd) {}

protected:
  std::streamsize showmanyc() override { return claimed_; }
  int_type underflow() override {
    if (next_ == bytes_.size()) {
      if (throwsAtEnd_) {
        throw std::runtime_error("device failed");
      }
      return traits_type::eof();
    }
    setg(&bytes_[next_], &bytes_[next_], &bytes_[next_] + 1);
    ++next_;
    return traits_type::to_int_type(*gptr());
  }

private:
  std::string bytes_;
  std::size_t next_ = 0;
  std::streamsize claimed_;
  bool throwsAtEnd_;
};

// One input stream over the bytes "ab", with whatever the setup adds.
struct InputScene {
  std::stringbuf bytes{"ab"};
  ClaimingBuffer claiming{"ab", 5, false};
  ClaimingBuffer throwing{"a", 5, true};
  PendingBuffer tiedBuffer;
  std::ostream tied{&tiedBuffer};
  std::istream in{&bytes};
};

struct InputSetup {
  const char* name;
  std::function<void(InputScene&)> prepare;
};

const InputSetup kInputSetups[] = {
    {"Good", [](InputScene&) {}},
    {"Failed", [](InputScene& scene) { scene.in.setstate(std::ios_base::failbit); }},
    {"AtEnd", [](InputScene& scene) { scene.in.setstate(std::ios_base::eofbit); }},
    {"TiedWithPendingText",
     [](InputScene& scene) {
       scene.tied << "pending";
       scene.in.tie(&scene.tied);
     }},
    {"BufferClaimsMoreThanItHas", [](InputScene& scene) { scene.in.rdbuf(&scene.claiming); }},
    {"BufferThrowsAtItsEnd", [](InputScene& scene) { scene.in.rdbuf(&scene.throwing); }},
};

std::string readingOutcome(InputScene& scene, const std::function<int(std::istream&)>& read) {
  std::string outcome;
  for (int i = 0; i < 3; ++i) {
    outcome +=
        std::to_string(read(scene.in)) + " state " + std::to_string(scene.in.rdstate()) + "; ";
  }
  return outcome + "tied stream flushed '" + scene.tiedBuffer.flushed + "'";
}

TEST(ByteShortcutTest, NextByteReadsAsGetReads) {
  for (const InputSetup& setup : kInputSetups) {
    InputScene viaShortcut;
    InputScene viaGet;
    setup.prepare(viaShortcut);
    setup.prepare(viaGet);
    const std::string shortcut = readingOutcome(viaShortcut, nextByte);
    const std::string standard = readingOutcome(viaGet, [](std::istream& in) {
      char byte = 0;
      return in.get(byte) ? static_cast<unsigned char>(byte) : -1;
    });
    EXPECT_EQ(shortcut, standard) << setup.name;
  }
}

TEST(ByteShortcutTest, ReadByteGivesZeroWhereNextByteFindsNone) {
  for (const InputSetup& setup : kInputSetups) {
    InputScene scene;
    setup.prepare(scene);
    InputScene again;
    setup.prepare(again);
    for (int i = 0; i < 3; ++i) {
      const int expected = nextByte(again.in);
      EXPECT_EQ(static_cast<unsigned char>(readByte(scene.in)), expected < 0 ? 0 : expected)
          << setup.name << ", byte " << i;
      EXPECT_EQ(scene.in.rdstate(), again.in.rdstate()) << setup.name << ", byte " << i;
    }
  }
}

// A descriptor pair; both ends closed with the test.
class Pipe {
public:
  Pipe() {
    if (::pipe(ends_) != 0) {
      throw std::runtime_error("no pipe");
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  std::string drain() const {
    std::string text;
    char chunk[4096];
    const int flags = ::fcntl(ends_[0], F_GETFL);
    ::fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
    for (ssize_t got = 0; (got = ::read(ends_[0], chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }

private:
  int ends_[2] = {-1, -1};
};

TEST(DescriptorBufferTest, EveryFieldLengthAtEveryFillLevelArrivesWhole) {
  // Fields of 0 to 40 bytes, each written when the buffer holds from 4070 to 4096 bytes, so
  // that the copy meets the end of the buffer at every offset.
  for (std::size_t fill = 4070; fill <= 4096; ++fill) {
    for (std::size_t length = 0; length <= 40; ++length) {
      Pipe pipe;
      DescriptorBuffer buffer(pipe.writeEnd());
      std::ostream os(&buffer);
      std::string expected(fill, '.');
      for (std::size_t i = 0; i < length; ++i) {
        expected.push_back(static_cast<char>('a' + i % 26));
      }
      printText(os, std::string_view(expected).substr(0, fill));
      printText(os, std::string_view(expected).substr(fill));
      ASSERT_TRUE(os.flush()) << fill << " + " << length;
      ASSERT_EQ(pipe.drain(), expected) << fill << " + " << length;
    }
  }
}

TEST(DescriptorBufferTest, AFlushIsOneWriteAndAFailedOneIsNotRepeated) {
  Pipe pipe;
  DescriptorBuffer buffer(pipe.writeEnd());
  std::ostream os(&buffer);
  printText(os, "first line");
  endLine(os);
  EXPECT_EQ(pipe.drain(), "first line\n");

  // The reading end gone, the next flush fails with EPIPE (SIGPIPE ignored here).
  ::close(pipe.readEnd());
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  printText(os, "lost");
  errno = 0;
  endLine(os);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(os.bad());
  os.clear();
  // What failed was dropped: a flush with nothing new writes nothing, and fails nothing.
  EXPECT_TRUE(os.flush());
  ::signal(SIGPIPE, previous);
}

TEST(DescriptorBufferTest, AShortWriteIsReportedWithItsCause) {
  // A file size limit three bytes past what the file holds: the flush writes those three, and
  // the write for the rest fails with EFBIG (SIGXFSZ ignored here).
  char path[] = "/tmp/ijvm-descriptor-buffer-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  const std::string filler(4090, '.');
  ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = filler.size() + 3;
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  DescriptorBuffer buffer(fd);
  std::ostream os(&buffer);
  printText(os, "abcdefghij");
  errno = 0;
  const bool flushed = static_cast<bool>(os.flush());
  const int error = errno;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(error, EFBIG);
  std::string contents(filler.size() + 10, '\0');
  const ssize_t got = ::pread(fd, contents.data(), contents.size(), 0);
  ::close(fd);
  ASSERT_GE(got, 0);
  contents.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(contents, filler + "abc");
}

TEST(LineReaderTest, LinesAcrossChunksAreWholeAndEndedWithNul) {
  // The reader takes its input 64 KiB at a time: lines end just before, at and just after a
  // chunk's end, and one line spans a whole chunk and more.
  const std::string longLine(70000, 'x');
  std::string text;
  std::vector<std::string> lines;
  for (const std::size_t length : {65530U, 4U, 1U, 0U, 2U}) {
    lines.emplace_back(length, static_cast<char>('a' + lines.size()));
  }
  lines.push_back(longLine);
  lines.push_back("last, without a newline");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  }
  std::istringstream input(text);
  LineReader reader(*input.rdbuf(), 1 << 20);
  for (const std::string& line : lines) {
    ASSERT_EQ(reader.next(), LineReader::Status::Line) << reader.lineNumber();
    EXPECT_EQ(std::string(reader.line(), reader.length()), line) << reader.lineNumber();
    EXPECT_EQ(reader.line()[reader.length()], '\0') << reader.lineNumber();
  }
  EXPECT_EQ(reader.next(), LineReader::Status::End);
}

// An instruction that claims one byte and lists it as a word of its own.
class Marker final : public Instruction {
public:
  Marker() : Instruction(0x00, "MARKER") {}
  void decode(std::istream&) override {
    printMnemonic(std::cout);
    endLine(std::cout);
  }
  void encode(std::ostream&, int, char**) override {}
};

TEST(OpcodeDispatchTest, EachRunAsksTheTableAsItIsThen) {
  std::istringstream first(test::bytes({0x00, 0x01}));
  test::CapturedStream out(std::cout);
  disassemble(first);
  // NOP is the entry that claims 0x00; a table that puts another first gets another listing.
  Instruction** const table = instructionTable();
  Instruction** const nopEntry =
      std::find_if(table, table + instructionCount(),
                   [](const Instruction* entry) { return entry->mnemonic == "NOP"; });
  ASSERT_NE(nopEntry, table + instructionCount());
  Instruction* const nop = *nopEntry;
  Marker marker;
  *nopEntry = &marker;
  std::istringstream second(test::bytes({0x00, 0x01}));
  disassemble(second);
  *nopEntry = nop;
  EXPECT_EQ(out.text(), "NOP           \nUnknown opcode: 0x01\n"
                        "MARKER        \nUnknown opcode: 0x01\n");
}

} // namespace
} // namespace ijvm
