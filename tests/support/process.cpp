#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ijvm::test {

namespace {

[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void redirect(const std::string& path, int flags, int target) {
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 || ::dup2(fd, target) < 0) {
    ::_exit(126);
  }
  ::close(fd);
}

// Reads both pipes to their end together, so that neither can fill up and stall the child.
void drain(int outFd, int errFd, ProcessResult& result, bool countOutOnly) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = (outFd >= 0) + (errFd >= 0);
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwSystemError("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char chunk[65536];
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        if (i == 0) {
          result.outBytes += static_cast<std::size_t>(got);
          result.outLines += static_cast<std::size_t>(std::count(chunk, chunk + got, '\n'));
        }
        if (i == 1 || !countOutOnly) {
          sinks[i]->append(chunk, static_cast<std::size_t>(got));
        }
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

std::vector<std::string> withWrapper(const std::vector<std::string>& argv) {
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("IJVM_TOOL_WRAPPER"); wrapper != nullptr) {
    std::istringstream in(wrapper);
    for (std::string word; in >> word;) {
      words.push_back(word);
    }
  }
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

void dropPrivileges() {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    ::_exit(126);
  }
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& command, const ProcessOptions& options) {
  const std::vector<std::string> argv = withWrapper(command);
  const bool captureOut = options.stdoutPath.empty() && !options.closeStdout;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if ((captureOut && ::pipe(outPipe) != 0) || ::pipe(errPipe) != 0) {
    throwSystemError("pipe");
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    throwSystemError("fork");
  }
  if (pid == 0) {
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
      ::_exit(126);
    }
    redirect(options.stdinPath.empty() ? "/dev/null" : options.stdinPath, O_RDONLY, 0);
    if (options.closeStdout) {
      ::close(1);
    } else if (!captureOut) {
      redirect(options.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 1);
    } else {
      ::dup2(outPipe[1], 1);
    }
    ::dup2(errPipe[1], 2);
    if (options.asUnprivilegedUser) {
      dropPrivileges();
    }
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd > 2) {
        ::close(fd);
      }
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (captureOut) {
    ::close(outPipe[1]);
  }
  ::close(errPipe[1]);
  ProcessResult result;
  drain(outPipe[0], errPipe[0], result, options.countStdoutOnly);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throwSystemError("waitpid");
    }
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ijvm-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throwSystemError("mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  const std::string filePath = path_ + "/" + name;
  std::ofstream out(filePath, std::ios_base::binary);
  out << contents;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + filePath);
  }
  return filePath;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios_base::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace ijvm::test
