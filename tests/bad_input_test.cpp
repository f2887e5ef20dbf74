// Hostile input, end to end: each case runs a real tool and checks standard output, standard
// error, the exit status and the files on disk afterwards.
#include "support/capture.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/snapshot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace ijvm {
namespace {

namespace fs = std::filesystem;
using test::inDirectory;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::snapshot;
using test::TempDir;

// The same seed always yields the same bytes, whatever the host's byte order, because each 64-bit
// word is split least significant byte first.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string raw(size, '\0');
  char* const out = raw.data();
  for (std::size_t i = 0; i < size; i += 8) {
    // Each word's bytes, least significant first.
    const std::uint64_t word = random();
    unsigned char bytes[8];
    for (std::size_t b = 0; b < 8; ++b) {
      bytes[b] = static_cast<unsigned char>(word >> (8 * b));
    }
    // The last word is cut to what is left, so any size works, not only multiples of eight.
    std::memcpy(out + i, bytes, std::min<std::size_t>(8, size - i));
  }
  return raw;
}

// A directory that an unprivileged user may enter, for the cases that run as one.
std::unique_ptr<TempDir> openTempDir() {
  auto dir = std::make_unique<TempDir>();
  // Mode 755: other users may enter and read, but cannot create files, so an unprivileged run can
  // reach its input.
  fs::permissions(dir->path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  return dir;
}

// A new pseudo-terminal's controlling side, kept out of the programs the test starts so that
// closing it here hangs the terminal up.
int openTerminal() {
  // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal. grantpt and
  // unlockpt must succeed before the other side can be opened through ptsname.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  }
  return terminal;
}

// Writes `contents` into the FIFO `path` from another thread once a reader opens it.
std::thread feedFifo(const std::string& path, std::string contents) {
  // mkfifo fails if the path already exists, so each FIFO needs a fresh name within its directory.
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkfifo");
  }
  return std::thread([path, contents = std::move(contents)] {
    // Opening for writing blocks until the tool opens the FIFO for reading, so the data is written
    // only once the tool is there to read it.
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, contents.data(), contents.size());
      (void)ignored;
      ::close(fd);
    }
  });
}

// What a run must produce: exact standard output, exact standard error and the exit status.
struct Expected {
  std::string out;
  std::string err;
  int exitStatus;
};

// Three separate checks, so a failure shows which of the streams or the status differed.
void expectRun(const ProcessResult& result, const Expected& expected) {
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.err, expected.err);
  EXPECT_EQ(result.exitStatus, expected.exitStatus);
}

// Messages follow "ijdis: <path>: <system error text>" with exit 1. The snapshot comparison shows
// a failed read creates or changes nothing.
TEST(IjdisBadInputTest, InputThatCannotBeReadIsReportedAndNothingChanges) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* err;
  } cases[] = {
      {"missing", [](const TempDir&) {}, "ijdis: prog.bin: No such file or directory\n"},
      {"directory", [](const TempDir& dir) { fs::create_directory(dir.path() + "/prog.bin"); },
       "ijdis: prog.bin: Is a directory\n"},
      {"no permission",
       [](const TempDir& dir) { fs::permissions(dir.write("prog.bin", "\x60"), fs::perms::none); },
       "ijdis: prog.bin: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = openTempDir();
    c.prepare(*dir);
    const auto before = snapshot(dir->path());
    ProcessOptions options = inDirectory(dir->path());
    // Run unprivileged because a privileged user may bypass the mode-none permissions, which would
    // break the "no permission" case.
    options.asUnprivilegedUser = true;
    expectRun(runProcess({IJDIS_PATH, "prog.bin"}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir->path()), before);
  }
}

TEST(IjdisBadInputTest, AnEmptyFileListsNothing) {
  TempDir dir;
  dir.write("prog.bin", "");
  // An empty input is not an error: no output, exit 0.
  expectRun(runProcess({IJDIS_PATH, "prog.bin"}, inDirectory(dir.path())), {"", "", 0});
  // Afterwards the directory holds only the input, still empty.
  EXPECT_EQ(snapshot(dir.path()), (test::Tree{{"prog.bin", ""}}));
}

TEST(IjdisBadInputTest, AFifoIsReadLikeAFile) {
  TempDir dir;
  std::thread writer = feedFifo(dir.path() + "/prog.fifo", test::bytes({0x10, 0x05, 0x60}));
  const ProcessResult result = runProcess({IJDIS_PATH, "prog.fifo"}, inDirectory(dir.path()));
  // The tool has read the FIFO to its end before the writer thread can finish, so joining after
  // the run cannot deadlock on a run that completed.
  writer.join();
  expectRun(result, {"BIPUSH            5\nIADD          \n", "", 0});
}

// Each instruction with operands is cut short at each possible point, and variable-index ones are
// cut short after WIDE too. The partial instruction is still listed, then reported on standard
// error with exit 1.
TEST(IjdisBadInputTest, EveryTruncatedTailOfEveryOperandInstructionIsListedAndReported) {
  TempDir dir;
  for (const test::OpcodeInfo& info : test::instructionSet()) {
    for (const bool wide : {false, true}) {
      // Only variable-index instructions change their operand length after WIDE.
      if (wide && info.layout != test::Layout::VarIndex) {
        continue;
      }
      const int length = test::operandLength(info, wide);
      const std::string operands = test::bytes({0xFE, 0xDC});
      for (int present = 0; present < length; ++present) {
        SCOPED_TRACE(testing::Message() << info.mnemonic << (wide ? " after WIDE" : "") << ", "
                                        << present << " operand bytes");
        // The WIDE opcode byte, listed below as its own fourteen-column line.
        const std::string prefix = wide ? "\xC4" : "";
        const std::string kept = operands.substr(0, static_cast<std::size_t>(present));
        dir.write("prog.bin", prefix + static_cast<char>(info.opcode) + kept);
        const std::string listing =
            (wide ? "WIDE          " : "") + test::listingLine(info, wide, kept);
        expectRun(runProcess({IJDIS_PATH, "prog.bin"}, inDirectory(dir.path())),
                  {listing,
                   std::string("ijdis: prog.bin: input ends inside the operands of ") +
                       info.mnemonic + "\n",
                   1});
      }
    }
  }
}

TEST(IjdisBadInputTest, StandardOutputClosedIsReported) {
  TempDir dir;
  dir.write("prog.bin", test::bytes({0x00}));
  ProcessOptions options = inDirectory(dir.path());
  options.closeStdout = true;
  const ProcessResult result = runProcess({IJDIS_PATH, "prog.bin"}, options);
  // The write to the closed descriptor fails with EBADF, which the tool names along with "standard
  // output".
  EXPECT_EQ(result.err, "ijdis: standard output: Bad file descriptor\n");
  EXPECT_EQ(result.exitStatus, 1);
  // The input file is still as it was.
  EXPECT_EQ(readFile(dir.path() + "/prog.bin"), test::bytes({0x00}));
}

// Long: tens of millions of lines, each written by its own write(2).
TEST(IjdisLargeInputTest, SixtyFourMebibytesOfRandomBytesListInFlatMemory) {
  TempDir dir;
  // Different seeds give the small and large inputs different bytes, so neither is a prefix of the
  // other.
  const std::string small = randomBytes(4096, 1);
  const std::string large = randomBytes(64U << 20, 2);
  dir.write("small.bin", small);
  dir.write("large.bin", large);
  ProcessOptions options = inDirectory(dir.path());
  // Only the byte and line counts of the listing are kept, so tens of millions of lines do not
  // fill this process's memory.
  options.countStdoutOnly = true;
  // Measured through a small helper: measured from this large process, the peaks would be ours.
  const ProcessResult smallRun =
      runProcess({PEAK_RSS_PATH, "small.rss", IJDIS_PATH, "small.bin"}, options);
  const ProcessResult largeRun =
      runProcess({PEAK_RSS_PATH, "large.rss", IJDIS_PATH, "large.bin"}, options);
  const long smallPeakKiB = std::stol(readFile(dir.path() + "/small.rss"));
  const long largePeakKiB = std::stol(readFile(dir.path() + "/large.rss"));

  // The expected counts are computed from the input bytes. cutShort marks random data ending
  // inside an instruction's operands, which makes the tool exit with 1.
  const test::ListingShape shape = test::listingShape(large);
  EXPECT_EQ(largeRun.outBytes, shape.bytes);
  EXPECT_EQ(largeRun.outLines, shape.lines);
  EXPECT_EQ(largeRun.exitStatus, shape.cutShort ? 1 : 0);
  // The input is never held in memory: the peak must not grow with the input's size.
  EXPECT_EQ(smallRun.exitStatus, test::listingShape(small).cutShort ? 1 : 0);
  // Up to 1024 KiB more than the 4 KiB run is allowed, far below the 64 MiB the input would cost
  // if it were held.
  EXPECT_LE(largePeakKiB, smallPeakKiB + 1024)
      << "4 KiB input peaked at " << smallPeakKiB << " KiB";
}

TEST(IjasmBadInputTest, BinaryGarbageIsReportedLineByLineAndWritesNothing) {
  TempDir dir;
  // The existing out.bin must survive a rejected source unchanged.
  dir.write("garbage.txt", randomBytes(16384, 3));
  dir.write("out.bin", "keep");
  const auto before = snapshot(dir.path());
  const ProcessResult result =
      runProcess({IJASM_PATH, "garbage.txt", "out.bin"}, inDirectory(dir.path()));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exitStatus, 1);
  ASSERT_FALSE(result.err.empty());
  // Reports as found, then the assembler gives up; every report is one line of visible text.
  const std::string stop = "ijasm: too many errors, stopping\n";
  ASSERT_GE(result.err.size(), stop.size());
  EXPECT_EQ(result.err.substr(result.err.size() - stop.size()), stop);
  const std::string reports = result.err.substr(0, result.err.size() - stop.size());
  std::size_t errors = 0;
  // Every report must end with a newline and start with the source file name. Control bytes from
  // the input (NUL, CR, ESC, DEL) must not reach the terminal.
  for (std::size_t start = 0; start < reports.size();) {
    const std::size_t end = reports.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last report has no newline";
    const std::string line = reports.substr(start, end - start);
    EXPECT_EQ(line.compare(0, 12, "garbage.txt:"), 0) << line;
    EXPECT_EQ(line.find_first_of(std::string("\0\r\x1b\x7f", 4)), std::string::npos) << line;
    // Notes follow the error they belong to and are not counted, so the count is of errors alone.
    errors += line.find(": note: ") == std::string::npos ? 1 : 0;
    start = end + 1;
  }
  // Exactly 20 errors come before the stopping line.
  EXPECT_EQ(errors, 20U);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// (10^digits - 1) mod 65536: the low 16 bits of a number written as `digits` nines.
unsigned lowBitsOfNines(std::size_t digits) {
  unsigned power = 1;
  for (std::size_t i = 0; i < digits; ++i) {
    // Reducing at each step keeps the product in range. For 5 digits: 100000 mod 65536 = 34464,
    // and (34464 + 65535) mod 65536 = 34463, which is 99999 mod 65536.
    power = power * 10 % 65536;
  }
  return (power + 65535) % 65536;
}

TEST(IjasmBadInputTest, OddButValidTextAssembles) {
  constexpr std::size_t kMebibyte = 1 << 20;
  // A mebibyte of nines, reduced to 16 bits the same way the assembler stores an out-of-range
  // LDC_W operand.
  const unsigned nines = lowBitsOfNines(kMebibyte);
  const struct {
    const char* name;
    std::string source;
    std::string bytes;
    std::string warnings;
  } cases[] = {
      {"a mebibyte of digits", "LDC_W " + std::string(kMebibyte, '9') + "\n",
       test::bytes({0x13, nines >> 8, nines & 0xFF}),
       "prog.txt:1: warning: " + std::string(40, '9') +
           "... is outside 0..65535 and is stored as " + std::to_string(nines) +
           "\nprog.txt:1: warning: execution can run past the last instruction\n"},
      {"a mebibyte of comment", "NOP // " + std::string(kMebibyte, 'x') + "\nDUP",
       test::bytes({0x00, 0x59}),
       "prog.txt:2: warning: DUP takes 1 value, but the stack holds 0\n"
       "prog.txt:2: warning: execution can run past the last instruction\n"},
      {"CRLF line ends", "BIPUSH 5\r\n\r\nWIDE ISTORE 300\r\n// done\r\n",
       test::bytes({0x10, 0x05, 0xC4, 0x36, 0x01, 0x2C}),
       "prog.txt:3: warning: execution can run past the last instruction\n"},
      {"no final newline", "IADD", test::bytes({0x60}),
       "prog.txt:1: warning: IADD takes 2 values, but the stack holds 0\n"
       "prog.txt:1: warning: execution can run past the last instruction\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("prog.txt", c.source);
    // These sources succeed with exit 0, and any warnings go to standard error. Every case warns
    // that execution runs past the end because none ends in a return.
    expectRun(runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path())),
              {"", c.warnings, 0});
    // Compared as hex so a mismatch is readable.
    EXPECT_EQ(test::toHex(readFile(dir.path() + "/out.bin")), test::toHex(c.bytes));
  }
}

// Each case must fail with exit 1 and leave the existing out.bin exactly as it was. A long word is
// cut to 40 characters plus "...", and a carriage return inside a line is shown escaped as "\r".
TEST(IjasmBadInputTest, RejectedTextLeavesTheOutputAsItWas) {
  constexpr std::size_t kMebibyte = 1 << 20;
  const std::string hugeToken(kMebibyte, 'Z');
  const struct {
    const char* name;
    std::string source;
    std::string err;
  } cases[] = {
      {"a NUL byte", std::string("NOP\nDU\0P\n", 9), "prog.txt:2: line contains a NUL byte\n"},
      {"a mebibyte unknown word, shortened", hugeToken + "\n",
       "prog.txt:1: Unknown directive: " + hugeToken.substr(0, 40) + "... \n"},
      {"a carriage return inside a line", "IADD\r NOP\n",
       "prog.txt:1: Unknown directive: IADD\\r NOP \nprog.txt:1: note: did you mean 'IADD'?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("prog.txt", c.source);
    // A prior output that a failed run must not replace or truncate.
    dir.write("out.bin", "keep");
    const auto before = snapshot(dir.path());
    expectRun(runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path())),
              {"", c.err, 1});
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The "ro" folder is mode 555 and the run is unprivileged, so writing into it is refused. Naming
// the folder itself as the output gives "Is a directory". Every case leaves the tree unchanged.
TEST(IjasmBadInputTest, AnOutputThatCannotBeWrittenIsReportedAndNothingChanges) {
  const struct {
    const char* name;
    const char* output;
    const char* err;
  } cases[] = {
      {"read-only folder", "ro/out.bin", "ijasm: ro/out.bin: Permission denied\n"},
      {"missing folder", "gone/out.bin", "ijasm: gone/out.bin: No such file or directory\n"},
      {"folder as output", "ro", "ijasm: ro: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = openTempDir();
    dir->write("prog.txt", "BIPUSH 0\nIRETURN\n");
    fs::create_directory(dir->path() + "/ro");
    dir->write("ro/out.bin", "keep");
    fs::permissions(dir->path() + "/ro", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    const auto before = snapshot(dir->path());
    ProcessOptions options = inDirectory(dir->path());
    options.asUnprivilegedUser = true;
    expectRun(runProcess({IJASM_PATH, "prog.txt", c.output}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir->path()), before);
  }
}

TEST(IjasmBadInputTest, ClosedOrFullStandardOutputDoesNotMatter) {
  // The tool is expected to write nothing to standard output when an output file is named, so a
  // closed standard output and /dev/full must both still give exit 0 with no message.
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "full");
    TempDir dir;
    dir.write("prog.txt", "BIPUSH 0\nIRETURN\n");
    ProcessOptions options = inDirectory(dir.path());
    options.closeStdout = closed;
    options.stdoutPath = closed ? "" : "/dev/full";
    const ProcessResult result = runProcess({IJASM_PATH, "prog.txt", "out.bin"}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    // BIPUSH 0 then IRETURN.
    EXPECT_EQ(readFile(dir.path() + "/out.bin"), test::bytes({0x10, 0x00, 0xAC}));
  }
}

TEST(IjasmBadInputTest, AFifoSourceIsRead) {
  TempDir dir;
  std::thread writer = feedFifo(dir.path() + "/src.fifo", "BIPUSH 7\nIRETURN\n");
  const ProcessResult result =
      runProcess({IJASM_PATH, "src.fifo", "out.bin"}, inDirectory(dir.path()));
  // Joined after the run, once the tool has read the source to its end.
  writer.join();
  expectRun(result, {"", "", 0});
  EXPECT_EQ(readFile(dir.path() + "/out.bin"), test::bytes({0x10, 0x07, 0xAC}));
}

// "-" names standard input as the source. Reading a directory fails with EISDIR, and a terminal
// that hangs up fails with EIO. Either way out.bin stays "keep".
TEST(IjasmBadInputTest, AStandardInputThatFailsIsAnErrorAndNothingIsWritten) {
  const struct {
    const char* name;
    const char* err;
  } cases[] = {
      {"a directory", "ijasm: -: Is a directory\n"},
      {"a terminal that hangs up mid-input", "ijasm: -: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("out.bin", "keep");
    ProcessOptions options = inDirectory(dir.path());
    std::thread hangUp;
    if (std::string(c.name) == "a directory") {
      options.stdinPath = dir.path();
    } else {
      const int terminal = openTerminal();
      // The subordinate side's path, which the tool opens as its standard input.
      options.stdinPath = ::ptsname(terminal);
      // Some source arrives, then the terminal goes away before the end of the input.
      hangUp = std::thread([terminal] {
        ssize_t ignored = ::write(terminal, "NOP\nDUP\n", 8);
        (void)ignored;
        // The pause lets the tool read the two lines before the hang-up, so the failure comes
        // mid-input rather than at the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(terminal);
      });
    }
    const auto before = snapshot(dir.path());
    const ProcessResult result = runProcess({IJASM_PATH, "-", "out.bin"}, options);
    // A thread is started only in the terminal case.
    if (hangUp.joinable()) {
      hangUp.join();
    }
    expectRun(result, {"", c.err, 1});
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(IjasmBadInputTest, EndlessOrHugeSourcesEndSoonInBoundedMemory) {
  constexpr std::size_t kMebibyte = 1 << 20;
  TempDir dir;
  std::string badLines;
  // 2.5 million two-byte lines, 5,000,000 bytes, each an unknown word.
  for (int i = 0; i < 2'500'000; ++i) {
    badLines += "X\n";
  }
  dir.write("tiny.txt", "NOP\n");
  dir.write("bad_lines.txt", badLines);
  dir.write("random.bin", randomBytes(64 * kMebibyte, 4));
  {
    // Written a mebibyte at a time rather than held whole.
    std::ofstream hugeToken(dir.path() + "/huge_token.txt", std::ios_base::binary);
    const std::string mebibyte(kMebibyte, 'Z');
    for (int i = 0; i < 100; ++i) {
      hugeToken << mebibyte;
    }
    hugeToken << '\n';
    // The file must be complete on disk before any run reads it.
    ASSERT_TRUE(hugeToken.flush());
  }
  const struct {
    const char* name;
    const char* source;
    const char* lastLine;
  } cases[] = {
      {"5,000,000 bytes of bad lines", "bad_lines.txt", "ijasm: too many errors, stopping\n"},
      {"64 MiB of random bytes", "random.bin", "ijasm: too many errors, stopping\n"},
      {"a 100 MiB token", "huge_token.txt",
       "huge_token.txt:1: line is longer than 2097152 bytes\n"},
      {"/dev/zero", "/dev/zero", "/dev/zero:1: line is longer than 2097152 bytes\n"},
      {"/dev/urandom", "/dev/urandom", "ijasm: too many errors, stopping\n"},
  };
  ProcessOptions options = inDirectory(dir.path());
  // The peak is measured on the bare tool; under a wrapper such as valgrind it would be the
  // wrapper's, so there the runs only check what the tool writes and how it ends.
  const bool measured = std::getenv("IJVM_TOOL_WRAPPER") == nullptr;
  const auto run = [&](const std::string& source, const std::string& output) {
    return measured ? runProcess({PEAK_RSS_PATH, "peak.rss", IJASM_PATH, source, output}, options)
                    : runProcess({IJASM_PATH, source, output}, options);
  };
  // The one-line baseline run also writes peak.rss, read back just below.
  ASSERT_EQ(run("tiny.txt", "tiny.bin").exitStatus, 0);
  const long tinyPeakKiB = measured ? std::stol(readFile(dir.path() + "/peak.rss")) : 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = run(c.source, "out.bin");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitStatus, 1);
    const std::string last = c.lastLine;
    ASSERT_GE(result.err.size(), last.size());
    EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
    // At most 21 lines: the reports made before giving up plus the final line, however long the
    // input.
    EXPECT_LE(std::count(result.err.begin(), result.err.end(), '\n'), 21);
    if (measured) {
      // Up to 64 MiB over the baseline is allowed, less than the 64 MiB and 100 MiB inputs, so a
      // tool holding its whole input would fail here.
      EXPECT_LE(std::stol(readFile(dir.path() + "/peak.rss")), tinyPeakKiB + 64 * 1024)
          << "the one-line source peaked at " << tinyPeakKiB << " KiB";
    }
    // A failed run creates no output file at all.
    EXPECT_FALSE(fs::exists(dir.path() + "/out.bin"));
  }
}

TEST(IjasmBadInputTest, ALongRunOfWidePrefixesAssembles) {
  TempDir dir;
  std::string line;
  for (int i = 0; i < 400'000; ++i) {
    line += "WIDE ";
  }
  dir.write("prog.txt", line + "ILOAD 1\nIRETURN\n");
  expectRun(runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path())), {"", "", 0});
  // 400,000 WIDE bytes, then ILOAD widened to two bytes (00 01), then IRETURN.
  const std::string expected = std::string(400'000, '\xC4') + test::bytes({0x15, 0x00, 0x01, 0xAC});
  // EXPECT_EQ would print both 400 KB strings on failure, while EXPECT_TRUE on the comparison
  // keeps the message short.
  EXPECT_TRUE(readFile(dir.path() + "/out.bin") == expected);
}

TEST(IjasmCliTest, OutputDashWritesTheBytesToStandardOutputButNeverToATerminal) {
  TempDir dir;
  dir.write("prog.txt", "BIPUSH 1\nIRETURN\n");
  // With "-" the bytecode itself is standard output: 10 01 ac.
  expectRun(runProcess({IJASM_PATH, "prog.txt", "-"}, inDirectory(dir.path())),
            {test::bytes({0x10, 0x01, 0xAC}), "", 0});

  const int terminal = openTerminal();
  ProcessOptions options = inDirectory(dir.path());
  // Standard output goes to the pseudo-terminal's subordinate side, so the tool sees a terminal
  // and must refuse, with exit 1.
  options.stdoutPath = ::ptsname(terminal);
  const ProcessResult result = runProcess({IJASM_PATH, "prog.txt", "-"}, options);
  ::close(terminal);
  EXPECT_EQ(result.err, "ijasm: standard output is a terminal: not writing bytecode there "
                        "(redirect it, or name an output file)\n");
  EXPECT_EQ(result.exitStatus, 1);
}

} // namespace
} // namespace ijvm
