#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ijvm::test {

/// A signal sent to the program while it runs.
struct SignalPlan {
  int number = 0; ///< 0: none
  /// Empty: send it once the program has started. Otherwise send it as soon as a file is created
  /// in this folder (watched from before the start).
  std::string onCreationIn;
  /// Asked while the program is held stopped, just before sending; false lets it go on
  /// unsignalled (the moment has passed). Empty: always send.
  std::function<bool()> stillDue;
};

struct ProcessOptions {
  std::string workingDirectory; ///< empty: the test's own
  std::string stdinPath;        ///< empty: /dev/null
  std::string stdoutPath;       ///< empty: captured
  std::string stderrPath;       ///< empty: captured
  bool appendOutput = false;    ///< open stdoutPath and stderrPath for appending, as `>>` does
  bool readWriteOutput = false; ///< open stdoutPath for reading and writing, as `1<>` does
  bool closeStdout = false;     ///< start the program with standard output closed
  bool closeStdin = false;      ///< start the program with standard input closed
  bool countStdoutOnly = false; ///< count standard output's bytes and lines instead of keeping it
  /// When the tests run as root, run the program as nobody. The program (and any other absolute
  /// path to an executable file in the command) is run from a copy in a folder that nobody can
  /// reach, wherever the build tree lives.
  bool asUnprivilegedUser = false;
  std::optional<std::size_t> fileSizeLimit; ///< RLIMIT_FSIZE in bytes: writing more is SIGXFSZ
  bool ignoreFileSizeSignal = false;        ///< SIGXFSZ ignored: writing more fails with EFBIG
  /// RLIMIT_AS in bytes. Only where addressSpaceLimitWorks(): an AddressSanitizer build reserves
  /// terabytes of address space for its shadow memory, so it could not even start.
  std::optional<std::size_t> addressSpaceLimit;
  SignalPlan signal;
};

/// Options that only set the working directory.
inline ProcessOptions inDirectory(const std::string& path) {
  ProcessOptions options;
  options.workingDirectory = path;
  return options;
}

struct ProcessResult {
  std::string out;
  std::string err;
  int exitStatus = -1;     ///< -1 when the program did not exit normally
  int termSignal = 0;      ///< the signal that killed the program; 0 when it exited
  bool signalSent = false; ///< whether ProcessOptions::signal was sent
  std::size_t outBytes = 0;
  std::size_t outLines = 0;
};

/// Runs `argv[0]` with `argv` and waits for it; standard output and error are captured unless
/// redirected. No core file is written. When the environment variable IJVM_TOOL_WRAPPER is set
/// (for example to a valgrind command line), its words are put in front of the command.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// Whether ProcessOptions::addressSpaceLimit can bound the tools: false in an AddressSanitizer
/// build (these helpers are built like the tools) and under IJVM_TOOL_WRAPPER (valgrind keeps
/// its own large reservations).
bool addressSpaceLimitWorks();

/// A fresh empty directory under the system's temporary directory, removed with the object.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  /// Writes `contents` to the file `name` inside the directory and returns its path.
  std::string write(const std::string& name, const std::string& contents) const;

private:
  std::string path_;
};

/// The whole contents of a file.
std::string readFile(const std::string& path);

/// Takes the tool wrapper (IJVM_TOOL_WRAPPER, valgrind under the memcheck preset) out of the
/// environment while it lives and gives its words, so that a shell script can put it in front of
/// each tool it runs rather than in front of the shell.
class WrapperForTheShell {
public:
  WrapperForTheShell();
  WrapperForTheShell(const WrapperForTheShell&) = delete;
  WrapperForTheShell& operator=(const WrapperForTheShell&) = delete;
  ~WrapperForTheShell();

  const std::vector<std::string>& words() const { return words_; }

private:
  std::string saved_;
  std::vector<std::string> words_;
};

} // namespace ijvm::test
