// ijasm's OUTPUT, end to end with the real binary: written as the shell's `>` would write it, but
// whole or not at all. Each case checks standard output, standard error, how the program ended
// and every file left in its folder, so a stray temporary file fails it.
#include "io/output_file.hpp"
#include "support/capture.hpp"
#include "support/process.hpp"
#include "support/snapshot.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace ijvm {
namespace {

using test::inDirectory;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// A program the control-flow check finds sound, so that ijasm says nothing of it.
const std::string kSource = "BIPUSH 65\nIRETURN\n";
const std::string kBytes = test::bytes({0x10, 0x41, 0xAC});

[[noreturn]] void throwSystemError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

using test::snapshot;
using test::Tree;

// Folders and files for a case, made as root and handed to their owners.
class Files {
public:
  explicit Files(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  void file(const std::string& name, const std::string& contents, mode_t mode = 0644,
            uid_t owner = 0, gid_t group = 0) const {
    const std::string path = root_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 ||
        ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()) ||
        ::close(fd) != 0) {
      throwSystemError("write " + path);
    }
    own(name, mode, owner, group);
  }
  void folder(const std::string& name, mode_t mode = 0755, uid_t owner = 0, gid_t group = 0) const {
    if (::mkdir((root_ + "/" + name).c_str(), 0700) != 0) {
      throwSystemError("mkdir " + name);
    }
    own(name, mode, owner, group);
  }
  void link(const std::string& name, const std::string& target) const {
    if (::symlink(target.c_str(), (root_ + "/" + name).c_str()) != 0) {
      throwSystemError("symlink " + name);
    }
  }
  // Ownership first: giving a file away clears its set-ID bits.
  void own(const std::string& name, mode_t mode, uid_t owner, gid_t group) const {
    const std::string path = root_ + "/" + name;
    if ((::geteuid() == 0 && ::chown(path.c_str(), owner, group) != 0) ||
        ::chmod(path.c_str(), mode) != 0) {
      throwSystemError("chown/chmod " + path);
    }
  }

private:
  std::string root_;
};

// A case's folder: entered and written by nobody as well as root.
std::unique_ptr<TempDir> caseFolder() {
  auto dir = std::make_unique<TempDir>();
  if (::chmod(dir->path().c_str(), 0755) != 0 ||
      (::geteuid() == 0 && ::chown(dir->path().c_str(), kNobody, kNogroup) != 0)) {
    throwSystemError("chown/chmod " + dir->path());
  }
  return dir;
}

struct RunOutcome {
  std::string out;
  std::string err;
  int exitStatus;
  int termSignal = 0;
};

void expectOutcome(const ProcessResult& result, const RunOutcome& expected) {
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.err, expected.err);
  EXPECT_EQ(result.exitStatus, expected.exitStatus);
  EXPECT_EQ(result.termSignal, expected.termSignal);
}

// The cases that give files to other users, or need ijasm to run as another user than the
// files' owner, need root.
constexpr const char* kNeedsRoot =
    "needs root to give files to user nobody and run ijasm as nobody";

TEST(IjasmOutputTest, AnOutputThatIsAStandardDescriptorIsWrittenThroughItInPlace) {
  const struct {
    const char* name;
    const char* output;
    bool throughStderr;
  } cases[] = {
      {"/dev/stdout", "/dev/stdout", false},
      {"/dev/fd/1", "/dev/fd/1", false},
      {"/dev/stderr", "/dev/stderr", true},
      {"the same file by its name", "log.txt", false},
      {"a link to the same file", "log.link", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    files.file("prog.txt", kSource);
    files.file("log.txt", "earlier line\n");
    files.link("log.link", "log.txt");
    ProcessOptions options = inDirectory(dir.path());
    (c.throughStderr ? options.stderrPath : options.stdoutPath) = dir.path() + "/log.txt";
    options.appendOutput = true;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, options), {"", "", 0});
    EXPECT_EQ(snapshot(dir.path()), (Tree{{"prog.txt", kSource},
                                          {"log.txt", "earlier line\n" + kBytes},
                                          {"log.link", "-> log.txt"}}));
  }
}

TEST(IjasmOutputTest, ALinkIsFollowedAndADanglingOnesTargetCreated) {
  const struct {
    const char* name;
    std::function<void(const Files&)> prepare;
    std::function<Tree(const std::string& root)> after;
  } cases[] = {
      {"dangling link", [](const Files& s) { s.link("out.bin", "nothere"); },
       [](const std::string&) {
         return Tree{{"out.bin", "-> nothere"}, {"nothere", kBytes}};
       }},
      {"chain of relative links, the last one dangling",
       [](const Files& s) {
         s.folder("sub");
         s.link("out.bin", "sub/step");
         s.link("sub/step", "../made.bin");
       },
       [](const std::string&) {
         return Tree{{"out.bin", "-> sub/step"},
                     {"sub", "<directory>"},
                     {"sub/step", "-> ../made.bin"},
                     {"made.bin", kBytes}};
       }},
      {"dangling absolute link", [](const Files& s) { s.link("out.bin", s.root() + "/abs.bin"); },
       [](const std::string& root) {
         return Tree{{"out.bin", "-> " + root + "/abs.bin"}, {"abs.bin", kBytes}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    files.file("prog.txt", kSource);
    c.prepare(files);
    Tree after = c.after(dir.path());
    after["prog.txt"] = kSource;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", "out.bin"}, inDirectory(dir.path())),
                  {"", "", 0});
    EXPECT_EQ(snapshot(dir.path()), after);
  }
}

// Run as nobody, so that a tool that replaced the system's /dev/stdout link could not.
TEST(IjasmOutputTest, AnOutputLeadingToAClosedDescriptorIsAnError) {
  const struct {
    const char* output;
    const char* err;
  } cases[] = {
      {"/dev/stdout", "ijasm: /dev/stdout: standard output is closed\n"},
      {"/dev/fd/1", "ijasm: /dev/fd/1: standard output is closed\n"},
      {"/proc/self/fd/1", "ijasm: /proc/self/fd/1: standard output is closed\n"},
      {"stdout.link", "ijasm: stdout.link: standard output is closed\n"},
      {"/dev/fd/7", "ijasm: /dev/fd/7: descriptor 7 is closed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto dir = caseFolder();
    const Files files(dir->path());
    files.file("prog.txt", kSource);
    files.link("stdout.link", "/dev/stdout");
    const Tree before = snapshot(dir->path());
    ProcessOptions options = inDirectory(dir->path());
    options.closeStdout = true;
    options.asUnprivilegedUser = true;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir->path()), before);
  }
}

// OUTPUT that is SOURCE, by any name, link or descriptor, would lose the source: refused before
// anything is read or written.
TEST(IjasmOutputTest, AnOutputThatIsTheSourceIsRefused) {
  const struct {
    const char* name;
    const char* source;
    const char* output;
    bool stdinIsSource;
    bool stdoutIsSource;
    const char* err;
  } cases[] = {
      {"the same name", "swap.jas", "swap.jas", false, false,
       "ijasm: swap.jas: input file is output file\n"},
      {"a hard link", "swap.jas", "hard.jas", false, false,
       "ijasm: swap.jas: input file is output file\n"},
      {"a symbolic link", "swap.jas", "soft.jas", false, false,
       "ijasm: swap.jas: input file is output file\n"},
      {"/dev/stdout appending to it", "swap.jas", "/dev/stdout", false, true,
       "ijasm: swap.jas: input file is output file\n"},
      {"/dev/fd/1 appending to it", "swap.jas", "/dev/fd/1", false, true,
       "ijasm: swap.jas: input file is output file\n"},
      {"- on both sides", "-", "-", true, true, "ijasm: -: input file is output file\n"},
      {"standard input and its name", "-", "swap.jas", true, false,
       "ijasm: -: input file is output file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    files.file("swap.jas", kSource);
    ASSERT_EQ(::link((dir.path() + "/swap.jas").c_str(), (dir.path() + "/hard.jas").c_str()), 0);
    files.link("soft.jas", "swap.jas");
    const Tree before = snapshot(dir.path());
    ProcessOptions options = inDirectory(dir.path());
    if (c.stdinIsSource) {
      options.stdinPath = dir.path() + "/swap.jas";
    }
    if (c.stdoutIsSource) {
      options.stdoutPath = dir.path() + "/swap.jas";
      options.appendOutput = true;
    }
    expectOutcome(runProcess({IJASM_PATH, c.source, c.output}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The listing and OUTPUT are written together: a listing that would land on OUTPUT, by any
// name, or that cannot be written, leaves OUTPUT as it was.
TEST(IjasmOutputTest, AListingThatIsTheOutputOrCannotBeWrittenLeavesTheOutputAsItWas) {
  const struct {
    const char* name;
    const char* listing;
    const char* output;
    bool stdoutIsOutput;
    bool stdoutClosed;
    const char* err;
  } cases[] = {
      {"the same name", "out.bin", "out.bin", false, false,
       "ijasm: out.bin: listing file is output file\n"},
      {"the same name, still to be created", "new.bin", "new.bin", false, false,
       "ijasm: new.bin: listing file is output file\n"},
      {"a hard link", "hard.bin", "out.bin", false, false,
       "ijasm: hard.bin: listing file is output file\n"},
      {"a symbolic link", "soft.bin", "out.bin", false, false,
       "ijasm: soft.bin: listing file is output file\n"},
      {"/dev/stdout when it is OUTPUT", "/dev/stdout", "out.bin", true, false,
       "ijasm: /dev/stdout: listing file is output file\n"},
      {"- when OUTPUT is standard output's file", "-", "out.bin", true, false,
       "ijasm: -: listing file is output file\n"},
      {"a folder that is missing", "missing/prog.lst", "out.bin", false, false,
       "ijasm: missing/prog.lst: No such file or directory\n"},
      {"a folder", "folder", "out.bin", false, false, "ijasm: folder: Is a directory\n"},
      // The listing's own temporary files must not take the closed descriptor's place.
      {"- when standard output is closed", "-", "out.bin", false, true,
       "ijasm: standard output: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    files.file("prog.txt", kSource);
    files.file("out.bin", "old");
    files.folder("folder");
    ASSERT_EQ(::link((dir.path() + "/out.bin").c_str(), (dir.path() + "/hard.bin").c_str()), 0);
    files.link("soft.bin", "out.bin");
    const Tree before = snapshot(dir.path());
    ProcessOptions options = inDirectory(dir.path());
    if (c.stdoutIsOutput) {
      options.stdoutPath = dir.path() + "/out.bin";
      options.appendOutput = true;
    }
    options.closeStdout = c.stdoutClosed;
    expectOutcome(runProcess({IJASM_PATH, "-L", c.listing, "prog.txt", c.output}, options),
                  {"", c.err, 1});
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The listing's lines go to the folder TMPDIR names; one that cannot take them is named in the
// message, and neither OUTPUT nor the listing is touched. TMPDIR is set by env(1) for ijasm
// alone: a tool wrapper such as valgrind needs a temporary folder of its own.
TEST(IjasmOutputTest, TheListingsTemporaryFolderIsTmpdirAndNamedWhenItFails) {
  const auto withTmpdir = [](const std::string& folder) {
    return std::vector<std::string>{"/usr/bin/env", "TMPDIR=" + folder, IJASM_PATH, "-L",
                                    "prog.lst",     "prog.txt",         "out.bin"};
  };
  TempDir dir;
  const Files files(dir.path());
  files.file("prog.txt", kSource);
  files.file("out.bin", "old");
  files.file("prog.lst", "old listing");
  files.folder("spill");
  const struct {
    const char* name;
    std::string tmpdir;
    RunOutcome outcome;
  } cases[] = {
      {"a folder that is missing",
       dir.path() + "/missing",
       {"",
        "ijasm: cannot create a temporary file in " + dir.path() +
            "/missing for the listing: No such file or directory\n",
        1}},
      {"a folder that is a file",
       dir.path() + "/out.bin",
       {"",
        "ijasm: cannot create a temporary file in " + dir.path() +
            "/out.bin for the listing: Not a directory\n",
        1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree before = snapshot(dir.path());
    expectOutcome(runProcess(withTmpdir(c.tmpdir), inDirectory(dir.path())), c.outcome);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  // A folder that takes them is used, and nothing is left in it.
  expectOutcome(runProcess(withTmpdir(dir.path() + "/spill"), inDirectory(dir.path())),
                {"", "", 0});
  EXPECT_EQ(test::readFile(dir.path() + "/out.bin"), kBytes);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/spill"));
}

// The -L listing takes no memory per source line: two million lines are listed within an
// address space that could not hold them. Memory that runs out anyway, with a listing or
// without, is an error like any other, and nothing is written.
TEST(IjasmOutputTest, TheListingNeedsNoMemoryPerLineAndMemoryRunningOutWritesNothing) {
  if (!test::addressSpaceLimitWorks()) {
    GTEST_SKIP() << "the address space cannot be limited in this build";
  }
  constexpr int kLines = 2'000'000;
  std::string nops;
  std::string nopListing;
  for (int line = 0; line < kLines; ++line) {
    char listed[32];
    std::snprintf(listed, sizeof listed, "%5d: 00           NOP\n", line);
    nops += "NOP\n";
    nopListing += listed;
  }
  // Each forward branch keeps its label and its place until the end of the source.
  std::string gotos;
  for (int label = 0; label < kLines / 2; ++label) {
    gotos += "GOTO L" + std::to_string(label) + "\n";
  }
  const struct {
    const char* name;
    const std::string& source;
    std::vector<std::string> options;
    RunOutcome outcome;
    std::optional<Tree> written; ///< the files written, or none when nothing may change
  } cases[] = {
      {"a listing of many lines",
       nops,
       {"-L", "prog.lst"},
       {"",
        "big.jas:" + std::to_string(kLines) +
            ": warning: execution can run past the last instruction\n",
        0},
       Tree{{"big.jas", nops}, {"out.bin", std::string(kLines, '\0')}, {"prog.lst", nopListing}}},
      {"too many labels, with a listing",
       gotos,
       {"-L", "prog.lst"},
       {"", "ijasm: big.jas: Cannot allocate memory\n", 1},
       std::nullopt},
      {"too many labels",
       gotos,
       {},
       {"", "ijasm: big.jas: Cannot allocate memory\n", 1},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    files.file("big.jas", c.source);
    files.file("out.bin", "old");
    files.file("prog.lst", "old listing");
    const Tree before = snapshot(dir.path());
    ProcessOptions options = inDirectory(dir.path());
    options.addressSpaceLimit = std::size_t{64} << 20;
    std::vector<std::string> command{IJASM_PATH};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {"big.jas", "out.bin"});
    expectOutcome(runProcess(command, options), c.outcome);
    EXPECT_EQ(snapshot(dir.path()), c.written.value_or(before));
  }
}

// With standard input closed, the source file opened first must not take its place.
TEST(IjasmOutputTest, ADescriptorClosedAtTheStartStaysClosed) {
  TempDir dir;
  const Files files(dir.path());
  files.file("prog.txt", kSource);
  const Tree before = snapshot(dir.path());
  ProcessOptions options = inDirectory(dir.path());
  options.closeStdin = true;
  expectOutcome(runProcess({IJASM_PATH, "prog.txt", "/dev/fd/0"}, options),
                {"", "ijasm: /dev/fd/0: standard input is closed\n", 1});
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Standard input is a file open for reading only, not the source (that one is refused as the
// input file, above); standard output is open.
TEST(IjasmOutputTest, AnOutputNamingNoWritableDescriptorIsAnError) {
  const struct {
    const char* output;
    const char* err;
  } cases[] = {
      {"/dev/stdin", "ijasm: /dev/stdin: standard input is not open for writing\n"},
      {"/dev/fd/0", "ijasm: /dev/fd/0: standard input is not open for writing\n"},
      {"/proc/self/fd/0", "ijasm: /proc/self/fd/0: standard input is not open for writing\n"},
      // The kernel knows descriptors by their plain decimal numbers only.
      {"/dev/fd/01", "ijasm: /dev/fd/01: No such file or directory\n"},
      {"/proc/self/fd/00", "ijasm: /proc/self/fd/00: No such file or directory\n"},
      {"/dev/fd/1x", "ijasm: /dev/fd/1x: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    const Files files(dir.path());
    files.file("prog.txt", kSource);
    files.file("other.txt", "keep");
    const Tree before = snapshot(dir.path());
    ProcessOptions options = inDirectory(dir.path());
    options.stdinPath = dir.path() + "/other.txt";
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(IjasmOutputTest, AFileTheUserMayNotWriteIsLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  const struct {
    const char* name;
    std::function<void(const Files&)> prepare;
    const char* output;
    const char* err;
  } cases[] = {
      {"own file, mode 0444",
       [](const Files& s) { s.file("out.bin", "keep", 0444, kNobody, kNogroup); }, "out.bin",
       "ijasm: out.bin: Permission denied\n"},
      {"root's file, mode 0644", [](const Files& s) { s.file("out.bin", "keep", 0644); }, "out.bin",
       "ijasm: out.bin: Permission denied\n"},
      {"a link to root's file",
       [](const Files& s) {
         s.file("root.bin", "keep", 0644);
         s.link("out.bin", "root.bin");
       },
       "out.bin", "ijasm: out.bin: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = caseFolder();
    const Files files(dir->path());
    files.file("prog.txt", kSource);
    c.prepare(files);
    const Tree before = snapshot(dir->path());
    ProcessOptions options = inDirectory(dir->path());
    options.asUnprivilegedUser = true;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir->path()), before);
  }
}

TEST(IjasmOutputTest, AReplacedFileKeepsItsOwnerOrLosesItsSetIdBits) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  const struct {
    const char* name;
    bool asNobody;
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t ownerAfter;
    gid_t groupAfter;
    mode_t modeAfter;
  } cases[] = {
      {"root replaces nobody's set-user-ID file", false, kNobody, kNogroup, 04755, kNobody,
       kNogroup, 04755},
      {"root replaces nobody's file in group root", false, kNobody, 0, 02640, kNobody, 0, 02640},
      {"nobody replaces root's set-ID file", true, 0, 0, 06777, kNobody, kNogroup, 0777},
      {"nobody replaces its set-group-ID file of group root", true, kNobody, 0, 02775, kNobody,
       kNogroup, 0775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = caseFolder();
    const Files files(dir->path());
    files.file("prog.txt", kSource);
    files.file("out.bin", "keep", c.mode, c.owner, c.group);
    ProcessOptions options = inDirectory(dir->path());
    options.asUnprivilegedUser = c.asNobody;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", "out.bin"}, options), {"", "", 0});
    EXPECT_EQ(snapshot(dir->path()), (Tree{{"prog.txt", kSource}, {"out.bin", kBytes}}));
    struct stat out {};
    ASSERT_EQ(::stat((dir->path() + "/out.bin").c_str(), &out), 0);
    EXPECT_EQ(out.st_uid, c.ownerAfter);
    EXPECT_EQ(out.st_gid, c.groupAfter);
    EXPECT_EQ(out.st_mode & 07777, c.modeAfter) << std::oct << (out.st_mode & 07777);
  }
}

TEST(IjasmOutputTest, ATemporaryFileThatCannotBeMadeOrMovedIsNamedAsTheCause) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  const struct {
    const char* name;
    const char* output;
    const char* err;
  } cases[] = {
      {"writable file, read-only folder", "ro/out.bin",
       "ijasm: cannot create a temporary file beside ro/out.bin: Permission denied\n"},
      {"new file, read-only folder", "ro/new.bin",
       "ijasm: cannot create a temporary file beside ro/new.bin: Permission denied\n"},
      {"root's writable file, sticky folder", "sticky/out.bin",
       "ijasm: cannot replace sticky/out.bin with the temporary file beside it: Operation not "
       "permitted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = caseFolder();
    const Files files(dir->path());
    files.file("prog.txt", kSource);
    files.folder("ro");
    files.file("ro/out.bin", "keep", 0666);
    files.own("ro", 0555, 0, 0);
    files.folder("sticky", 01777);
    files.file("sticky/out.bin", "keep", 0666);
    const Tree before = snapshot(dir->path());
    ProcessOptions options = inDirectory(dir->path());
    options.asUnprivilegedUser = true;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, options), {"", c.err, 1});
    EXPECT_EQ(snapshot(dir->path()), before);
  }
}

// A source of `lines` instructions, the last a return so that the program is sound, and the
// program it gives.
std::string largeSource(std::size_t lines) {
  std::string source;
  for (std::size_t i = 1; i < lines; ++i) {
    source += "LDC_W 1\n";
  }
  return source + "IRETURN\n";
}

std::string largeProgram(std::size_t lines) {
  std::string program;
  for (std::size_t i = 1; i < lines; ++i) {
    program += test::bytes({0x13, 0x00, 0x01});
  }
  return program + test::bytes({0xAC});
}

bool holdsTemporaryFile(const std::string& folder) {
  for (const auto& [name, contents] : snapshot(folder)) {
    if (name.rfind(".out.bin.", 0) == 0) {
      return true;
    }
  }
  return false;
}

// A run of `ijasm prog.txt out.bin` caught while its temporary file exists: `act` is called
// with ijasm held stopped as soon as a file appears beside OUTPUT and says whether it did what
// the case wants, `signal` is sent when `act` says so. The temporary file exists only while the
// program is written, so a run that finished first is tried again with a larger program, which
// widens the window. `prepare` sets the folder up, around prog.txt and an out.bin holding "keep".
struct CaughtRun {
  ProcessResult result;
  std::size_t lines;
  std::string source;
  Tree after;
};

CaughtRun runCaughtWithItsTemporaryFile(int signal,
                                        const std::function<void(const Files&)>& prepare,
                                        const std::function<bool(const std::string&)>& act) {
  for (std::size_t lines = 1024; lines <= std::size_t{1} << 20; lines *= 2) {
    TempDir dir;
    const Files files(dir.path());
    const std::string source = largeSource(lines);
    files.file("prog.txt", source);
    files.file("out.bin", "keep");
    prepare(files);
    bool acted = false;
    ProcessOptions options = inDirectory(dir.path());
    options.signal.number = signal;
    options.signal.onCreationIn = dir.path();
    options.signal.stillDue = [&] { return acted = act(dir.path()); };
    ProcessResult result = runProcess({IJASM_PATH, "prog.txt", "out.bin"}, options);
    if (acted) {
      return {std::move(result), lines, source, snapshot(dir.path())};
    }
  }
  ADD_FAILURE() << "never caught ijasm with its temporary file";
  return {};
}

TEST(IjasmOutputTest, WritingPastTheFileSizeLimitRemovesTheTemporaryFileAndDiesOfSigxfsz) {
  TempDir dir;
  const Files files(dir.path());
  files.file("prog.txt", largeSource(4096));
  files.file("out.bin", "keep");
  const Tree before = snapshot(dir.path());
  ProcessOptions options = inDirectory(dir.path());
  options.fileSizeLimit = 4096;
  expectOutcome(runProcess({IJASM_PATH, "prog.txt", "out.bin"}, options), {"", "", -1, SIGXFSZ});
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Each run holds ijasm stopped as soon as a file appears beside OUTPUT and sends the signal only
// if the temporary file is still there. A signal caught between the last write and the rename
// may still let the new program in, so OUTPUT must be whole: either as it was or the new program.
// Valgrind, which runs the tools in the memcheck preset, keeps the highest real-time signals
// for itself and aborts on SIGSYS, so those are left out here.
TEST(IjasmOutputTest, ASignalWhileTheTemporaryFileExistsRemovesItAndKills) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                           SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(signal));
    const CaughtRun run = runCaughtWithItsTemporaryFile(
        signal, [](const Files&) {}, holdsTemporaryFile);
    expectOutcome(run.result, {"", "", -1, signal});
    const std::string out = run.after.count("out.bin") != 0 ? run.after.at("out.bin") : "";
    EXPECT_TRUE(out == "keep" || out == largeProgram(run.lines))
        << "out.bin holds " << out.size() << " bytes";
    EXPECT_EQ(run.after, (Tree{{"prog.txt", run.source}, {"out.bin", out}}));
  }
}

// Another file put in OUTPUT's place while the program is written (a read-only file, a link)
// is left there, never replaced by what was checked for the file before it. ijasm is held
// stopped while its temporary file exists and the swap is made then; a run that finished first
// is tried again with a larger program.
TEST(IjasmOutputTest, AFileSwappedInWhileTheProgramIsWrittenIsLeftAsItIs) {
  const struct {
    const char* name;
    std::function<void(const Files&)> prepare;
    const char* after;
  } cases[] = {
      {"a read-only file", [](const Files& s) { s.file("swap", "other", 0444); }, "other"},
      {"a symbolic link", [](const Files& s) { s.link("swap", "target"); }, "-> target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaughtRun run =
        runCaughtWithItsTemporaryFile(SIGCONT, c.prepare, [](const std::string& folder) {
          return holdsTemporaryFile(folder) &&
                 ::rename((folder + "/swap").c_str(), (folder + "/out.bin").c_str()) == 0;
        });
    expectOutcome(run.result, {"",
                               "ijasm: cannot replace out.bin: another file took its place while "
                               "the program was written; it is left as it is\n",
                               1});
    EXPECT_EQ(run.after, (Tree{{"prog.txt", run.source}, {"out.bin", c.after}}));
  }
}

// "Flushed to disk" holds for the name too: the folder is flushed after the rename, or a crash
// could bring back the old file. Watched with strace, which shows each descriptor's path.
TEST(IjasmOutputTest, TheFolderIsFlushedAfterTheRename) {
  if (std::string(STRACE_PATH).empty()) {
    GTEST_SKIP() << "strace is not installed";
  }
  const test::WrapperForTheShell noWrapper;
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "existing file" : "new file");
    TempDir dir;
    const Files files(dir.path());
    files.file("prog.txt", kSource);
    if (exists) {
      files.file("out.bin", "keep");
    }
    const std::string trace = dir.path() + "/trace";
    // LeakSanitizer cannot work under ptrace.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    expectOutcome(
        runProcess({STRACE_PATH, "-qq", "-y", "-e", "trace=fsync,rename,renameat,renameat2", "-E",
                    noLeakCheck, "-o", trace, IJASM_PATH, "prog.txt", "out.bin"},
                   inDirectory(dir.path())),
        {"", "", 0});
    char* real = ::realpath(dir.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string folder = std::string("<") + real + ">";
    std::free(real);
    std::istringstream lines(test::readFile(trace));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
      calls.push_back(line.substr(0, line.find('(')) +
                      (line.find(folder + ")") != line.npos ? " folder" : ""));
    }
    ASSERT_GE(calls.size(), 2U) << test::readFile(trace);
    EXPECT_EQ(calls.back(), "fsync folder") << test::readFile(trace);
    EXPECT_EQ(calls[calls.size() - 2].rfind("rename", 0), 0U) << test::readFile(trace);
  }
}

TEST(IjasmOutputTest, AnyNameOrPathTheShellCanCreateWorks) {
  // Twenty folders of 250-byte names: over 5000 bytes, longer than PATH_MAX.
  std::string deepFolder;
  for (int i = 0; i < 20; ++i) {
    deepFolder += std::string(250, static_cast<char>('a' + i)) + "/";
  }
  const struct {
    const char* name;
    std::string output;
    bool exists;
  } cases[] = {
      {"new, 248-byte name", std::string(248, 'n'), false},
      {"existing, 248-byte name", std::string(248, 'n'), true},
      {"new, 251-byte name", std::string(251, 'n'), false},
      {"new, 255-byte name", std::string(255, 'n'), false},
      {"existing, 255-byte name", std::string(255, 'n'), true},
      {"new, path longer than PATH_MAX", deepFolder + "out.bin", false},
      {"existing, path longer than PATH_MAX", deepFolder + "out.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tree after{{"prog.txt", kSource}};
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string made;
    for (std::size_t start = 0, end; (end = c.output.find('/', start)) != c.output.npos;
         start = end + 1) {
      const std::string part = c.output.substr(start, end - start);
      made += part;
      after[made] = "<directory>";
      made += "/";
      const int next = ::mkdirat(folder, part.c_str(), 0755) == 0
                           ? ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
      ::close(folder);
      folder = next;
      ASSERT_GE(folder, 0) << std::strerror(errno);
    }
    if (c.exists) {
      const std::string last = c.output.substr(made.size());
      const int fd = ::openat(folder, last.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      ASSERT_EQ(::write(fd, "keep", 4), 4);
      ::close(fd);
    }
    ::close(folder);
    after[c.output] = kBytes;
    Files(dir.path()).file("prog.txt", kSource);
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, inDirectory(dir.path())),
                  {"", "", 0});
    EXPECT_EQ(snapshot(dir.path()), after);
  }
}

// A machine-wide kernel setting under /proc/sys/fs, changed for one case and always put back.
class KernelSetting {
public:
  /// Empty when the setting can be changed here, else why it cannot.
  static std::string whyNotSettable(const std::string& name) {
    if (::geteuid() != 0) {
      return "needs root to change fs." + name + " and to give files to user nobody";
    }
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      return "cannot change fs." + name + ": " + std::strerror(errno);
    }
    ::close(fd);
    return {};
  }

  explicit KernelSetting(std::string name)
      : name_(std::move(name)), saved_(test::readFile(path(name_))) {}
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  ~KernelSetting() { write(saved_); }

  void set(int value) const { write(std::to_string(value) + "\n"); }

private:
  static std::string path(const std::string& name) { return "/proc/sys/fs/" + name; }
  void write(const std::string& value) const {
    const int fd = ::open(path(name_).c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    if (fd >= 0) {
      ::close(fd);
    }
    if (!written) {
      throwSystemError("set fs." + name_ + " to " + value);
    }
  }

  std::string name_;
  std::string saved_;
};

constexpr uid_t kDaemon = 1;

// OUTPUT is another user's file or FIFO in a sticky folder: the kernel's fs.protected_regular and
// fs.protected_fifos decide, as they do for `>`, at each level. Root meets nobody's file in root's
// folder; nobody meets root's file in a third user's folder. A FIFO that may be written is held
// open for reading by the test, so that ijasm does not wait for a reader.
TEST(IjasmOutputTest, TheKernelJudgesAnotherUsersFileInAStickyFolder) {
  for (const char* setting : {"protected_regular", "protected_fifos"}) {
    if (const std::string why = KernelSetting::whyNotSettable(setting); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  constexpr const char* kRefused = "ijasm: sticky/out: Permission denied\n";
  const struct {
    const char* name;
    bool fifo;
    int level;
    mode_t folderMode;
    bool asNobody;
    const char* err; ///< empty: written
  } cases[] = {
      {"root, nobody's file, world-writable folder, level 0", false, 0, 01777, false, ""},
      {"root, nobody's file, world-writable folder, level 1", false, 1, 01777, false, kRefused},
      {"root, nobody's file, world-writable folder, level 2", false, 2, 01777, false, kRefused},
      {"root, nobody's file, group-writable folder, level 1", false, 1, 01770, false, ""},
      {"root, nobody's file, group-writable folder, level 2", false, 2, 01770, false, kRefused},
      {"root, nobody's FIFO, world-writable folder, level 0", true, 0, 01777, false, ""},
      {"root, nobody's FIFO, world-writable folder, level 1", true, 1, 01777, false, kRefused},
      {"root, nobody's FIFO, group-writable folder, level 1", true, 1, 01770, false, ""},
      {"root, nobody's FIFO, group-writable folder, level 2", true, 2, 01770, false, kRefused},
      {"nobody, root's file, level 0: the rename is what fails", false, 0, 01777, true,
       "ijasm: cannot replace sticky/out with the temporary file beside it: Operation not "
       "permitted\n"},
      {"nobody, root's file, level 1", false, 1, 01777, true, kRefused},
      {"nobody, root's FIFO, level 0", true, 0, 01777, true, ""},
      {"nobody, root's FIFO, level 1", true, 1, 01777, true, kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KernelSetting setting(c.fifo ? "protected_fifos" : "protected_regular");
    setting.set(c.level);
    const auto dir = caseFolder();
    const Files files(dir->path());
    files.file("prog.txt", kSource);
    files.folder("sticky");
    const uid_t fileOwner = c.asNobody ? 0 : kNobody;
    const std::string out = dir->path() + "/sticky/out";
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0) << std::strerror(errno);
      files.own("sticky/out", 0666, fileOwner, kNogroup);
      reader = ::open(out.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0) << std::strerror(errno);
    } else {
      files.file("sticky/out", "keep", 0666, fileOwner, kNogroup);
    }
    files.own("sticky", c.folderMode, c.asNobody ? kDaemon : 0, kNogroup);
    Tree after = snapshot(dir->path());
    const bool written = std::string(c.err).empty();
    if (written && !c.fifo) {
      after["sticky/out"] = kBytes;
    }
    ProcessOptions options = inDirectory(dir->path());
    options.asUnprivilegedUser = c.asNobody;
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", "sticky/out"}, options),
                  {"", c.err, written ? 0 : 1});
    EXPECT_EQ(snapshot(dir->path()), after);
    if (c.fifo) {
      char got[64] = {};
      const ssize_t count = ::read(reader, got, sizeof got);
      ::close(reader);
      EXPECT_EQ(count < 0 ? std::string() : std::string(got, static_cast<std::size_t>(count)),
                written ? kBytes : "");
    }
  }
}

// A link that another user put in a sticky, world-writable folder such as /tmp is followed only
// where the kernel follows it: fs.protected_symlinks refuses it unless the folder is that user's.
TEST(IjasmOutputTest, AProtectedLinkIsRefusedWhereTheKernelWouldRefuseIt) {
  if (const std::string why = KernelSetting::whyNotSettable("protected_symlinks"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    const char* name;
    int level;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    const char* target;
    bool refused;
  } cases[] = {
      {"nobody's link in root's /tmp", 1, 01777, 0, kNobody, "../victim", true},
      {"nobody's dangling link in root's /tmp", 1, 01777, 0, kNobody, "../made", true},
      {"protection off", 0, 01777, 0, kNobody, "../victim", false},
      {"the follower's own link", 1, 01777, 0, 0, "../victim", false},
      {"the folder owner's link", 1, 01777, kNobody, kNobody, "../victim", false},
      {"folder not sticky", 1, 0777, 0, kNobody, "../victim", false},
      {"folder not world-writable", 1, 01775, 0, kNobody, "../victim", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KernelSetting setting("protected_symlinks");
    setting.set(c.level);
    const auto dir = caseFolder();
    const Files files(dir->path());
    files.file("prog.txt", kSource);
    files.file("victim", "keep");
    files.folder("tmp");
    files.link("tmp/evil", c.target);
    ASSERT_EQ(::lchown((dir->path() + "/tmp/evil").c_str(), c.linkOwner, kNogroup), 0);
    files.own("tmp", c.folderMode, c.folderOwner, 0);
    Tree after = snapshot(dir->path());
    if (!c.refused) {
      after[std::string(c.target).substr(3)] = kBytes;
    }
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", "tmp/evil"}, inDirectory(dir->path())),
                  {"", c.refused ? "ijasm: tmp/evil: Permission denied\n" : "", c.refused ? 1 : 0});
    EXPECT_EQ(snapshot(dir->path()), after);
  }
}

// Out of descriptors, ijasm cannot ask the kernel whether a link may be followed, and says so
// rather than calling the link forbidden. In process, with every descriptor taken but the one
// that opens the link's folder.
TEST(IjasmOutputTest, ALinkThatCannotBeCheckedIsReportedWithTheReason) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  const auto dir = caseFolder();
  const Files files(dir->path());
  files.file("victim", "keep");
  files.folder("tmp", 01777);
  files.link("tmp/evil", "../victim");
  ASSERT_EQ(::lchown((dir->path() + "/tmp/evil").c_str(), kNobody, kNogroup), 0);
  const Tree before = snapshot(dir->path());

  const int home = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  ASSERT_EQ(::chdir((dir->path() + "/tmp").c_str()), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fillers.size() < 4096;) {
    fillers.push_back(fd);
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(fillers.back() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ::close(fillers.back());
  fillers.pop_back();
  const OutputOutcome outcome = replaceFile("evil", kBytes);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (const int fd : fillers) {
    ::close(fd);
  }
  ASSERT_EQ(::fchdir(home), 0);
  ::close(home);

  EXPECT_EQ(describeOutputFailure(outcome, "evil"), "evil: Too many open files");
  EXPECT_EQ(snapshot(dir->path()), before);
}

// A regular file behind a descriptor is never left with a tail of its old contents, nor cut
// before the program is whole. Standard output opened with `1<>` is written from its offset and
// cut after the program; a file that another process holds open (/proc/PID/fd/N) is replaced at
// its path, so the holder keeps the old contents. The file size limit (with SIGXFSZ ignored, so
// that writing fails with EFBIG) stands in for a full disk.
TEST(IjasmOutputTest, ARegularFileBehindADescriptorIsWrittenWholeOrLeftAsItWas) {
  const std::string oldProgram(29, 'o');
  const std::size_t bigLines = 4096;
  enum class Through { StandardOutputPath, Dash, AnotherProcess };
  const struct {
    const char* name;
    Through through;
    bool big;           ///< past the file size limit of 4096 bytes
    bool signalIgnored; ///< SIGXFSZ ignored, so that the write fails with EFBIG
    const char* err;    ///< null: the temporary file's message
    int termSignal;
    bool replaced;
  } cases[] = {
      {"1<> on a longer file", Through::StandardOutputPath, false, false, "", 0, true},
      {"- with 1<> on a longer file", Through::Dash, false, false, "", 0, true},
      {"another process's descriptor", Through::AnotherProcess, false, false, "", 0, true},
      {"1<> on a longer file, disk full", Through::StandardOutputPath, true, true,
       "ijasm: /dev/stdout: File too large\n", 0, false},
      {"- with 1<>, disk full", Through::Dash, true, true,
       "ijasm: standard output: File too large\n", 0, false},
      {"1<>, killed by SIGXFSZ in the middle", Through::StandardOutputPath, true, false, "",
       SIGXFSZ, false},
      {"another process's descriptor, disk full", Through::AnotherProcess, true, true, nullptr, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    const std::string source = c.big ? largeSource(bigLines) : kSource;
    const std::string program = c.big ? largeProgram(bigLines) : kBytes;
    files.file("prog.txt", source);
    files.file("out.bin", oldProgram);
    const int held = ::open((dir.path() + "/out.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ProcessOptions options = inDirectory(dir.path());
    std::string output = c.through == Through::Dash ? "-" : "/dev/stdout";
    if (c.through == Through::AnotherProcess) {
      output = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held);
    } else {
      options.stdoutPath = dir.path() + "/out.bin";
      options.readWriteOutput = true;
    }
    if (c.big) {
      options.fileSizeLimit = 4096;
      options.ignoreFileSizeSignal = c.signalIgnored;
    }
    const std::string err = c.err != nullptr ? c.err
                                             : "ijasm: cannot write the temporary file beside " +
                                                   output + ": File too large\n";
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", output}, options), {"", err,
                                                                          c.termSignal != 0 ? -1
                                                                          : err.empty()     ? 0
                                                                                            : 1,
                                                                          c.termSignal});
    EXPECT_EQ(snapshot(dir.path()),
              (Tree{{"prog.txt", source}, {"out.bin", c.replaced ? program : oldProgram}}));
    if (c.through == Through::AnotherProcess) {
      // The holder of the old file still sees it whole.
      std::string seen(oldProgram.size() + 1, '\0');
      seen.resize(static_cast<std::size_t>(
          std::max<ssize_t>(::pread(held, seen.data(), seen.size(), 0), 0)));
      EXPECT_EQ(seen, oldProgram);
    }
    ::close(held);
  }
}

// Bytecode is no text for a terminal, whichever path leads to one.
TEST(IjasmOutputTest, ATerminalIsRefusedWhateverPathLeadsToIt) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const struct {
    const char* name;
    std::string output;
    bool stdoutIsTerminal;
  } cases[] = {
      {"the terminal's own path", terminal, false},
      {"/dev/stdout on a terminal", "/dev/stdout", true},
      {"a link to the terminal", "tty.link", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files files(dir.path());
    files.file("prog.txt", kSource);
    files.link("tty.link", terminal);
    ProcessOptions options = inDirectory(dir.path());
    if (c.stdoutIsTerminal) {
      options.stdoutPath = terminal;
    }
    expectOutcome(runProcess({IJASM_PATH, "prog.txt", c.output}, options),
                  {"",
                   "ijasm: " + c.output +
                       ": is a terminal: not writing bytecode there (name a file instead)\n",
                   1});
    // With no side of the terminal open but ours, reading gives what was written or fails.
    char got = 0;
    EXPECT_LE(::read(master, &got, 1), 0) << "something reached the terminal";
  }
  ::close(master);
}

} // namespace
} // namespace ijvm
