#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ijvm::test {

struct ProcessOptions {
  std::string workingDirectory; ///< empty: the test's own
  std::string stdinPath;        ///< empty: /dev/null
  std::string stdoutPath;       ///< empty: captured
  bool closeStdout = false;     ///< start the program with standard output closed
  bool countStdoutOnly = false; ///< count standard output's bytes and lines instead of keeping it
  bool asUnprivilegedUser = false; ///< when the tests run as root, run the program as nobody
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
  int exitStatus = -1; ///< -1 when the program did not exit normally
  std::size_t outBytes = 0;
  std::size_t outLines = 0;
};

/// Runs `argv[0]` with `argv` and waits for it; standard output and error are captured. When the
/// environment variable IJVM_TOOL_WRAPPER is set (for example to a valgrind command line), its
/// words are put in front of the command.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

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

} // namespace ijvm::test
