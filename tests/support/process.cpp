#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ijvm::test {

namespace {

constexpr const char* kWrapperVariable = "IJVM_TOOL_WRAPPER";

[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void redirect(const char* path, int flags, int target) {
  const int fd = ::open(path, flags, 0644);
  if (fd < 0 || ::dup2(fd, target) < 0) {
    ::_exit(126);
  }
  ::close(fd);
}

// The running program and what is still to be done to it.
struct Child {
  pid_t pid = -1;
  int status = 0;
  bool reaped = false;
};

// Holds the program stopped, asks the plan whether the signal is still due, sends it if so and
// lets the program go on.
void sendPlannedSignal(Child& child, const SignalPlan& plan, ProcessResult& result) {
  ::kill(child.pid, SIGSTOP);
  int status = 0;
  while (::waitpid(child.pid, &status, WUNTRACED) < 0) {
    if (errno != EINTR) {
      throwSystemError("waitpid");
    }
  }
  if (!WIFSTOPPED(status)) {
    child.status = status;
    child.reaped = true;
    return;
  }
  if (!plan.stillDue || plan.stillDue()) {
    ::kill(child.pid, plan.number);
    result.signalSent = true;
  }
  ::kill(child.pid, SIGCONT);
}

// How long the reader waits after a short read, while nothing else is watched: the tools write
// each listing line with its own write(2), and waking up for every line cost a megabyte-sized
// listing more time in this process than in the tool. Waiting lets the pipe fill up instead.
constexpr timespec kShortReadPause{0, 200'000};
constexpr ssize_t kShortRead = 16384;

// Reads both pipes to their end together, so that neither can fill up and stall the child; a
// creation seen by `watchFd` sends the planned signal, unless `exitFd` tells first that the
// child has ended.
void drain(int outFd, int errFd, int watchFd, int exitFd, Child& child,
           const ProcessOptions& options, ProcessResult& result) {
  pollfd fds[4] = {
      {outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {watchFd, POLLIN, 0}, {exitFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = (outFd >= 0) + (errFd >= 0);
  while (open > 0 || fds[2].fd >= 0) {
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwSystemError("poll");
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      fds[2].fd = -1;
      sendPlannedSignal(child, options.signal, result);
    } else if (fds[3].fd >= 0 && fds[3].revents != 0) {
      fds[2].fd = -1;
      fds[3].fd = -1;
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
        if (i == 1 || !options.countStdoutOnly) {
          sinks[i]->append(chunk, static_cast<std::size_t>(got));
        }
        // A planned signal must follow the program closely, so no pause while one is pending.
        if (got < kShortRead && fds[2].fd < 0) {
          ::nanosleep(&kShortReadPause, nullptr);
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
  if (const char* wrapper = std::getenv(kWrapperVariable); wrapper != nullptr) {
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

// A copy of `program` that user nobody may run: the build tree may lie under a folder that only
// root can enter. One copy per program for the life of the test process.
std::string reachableCopy(const std::string& program) {
  static std::unique_ptr<TempDir> folder;
  static std::map<std::string, std::string> copies;
  if (const auto found = copies.find(program); found != copies.end()) {
    return found->second;
  }
  namespace fs = std::filesystem;
  if (!folder) {
    folder = std::make_unique<TempDir>();
    fs::permissions(folder->path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }
  const std::string copy = folder->path() + "/" + std::to_string(copies.size()) + "-" +
                           fs::path(program).filename().string();
  fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copies[program] = copy;
}

// The command with each absolute path to an executable file replaced by a copy nobody can run.
std::vector<std::string> withReachablePrograms(std::vector<std::string> command) {
  for (std::string& word : command) {
    struct stat file {};
    if (!word.empty() && word.front() == '/' && ::stat(word.c_str(), &file) == 0 &&
        S_ISREG(file.st_mode) && (file.st_mode & 0111) != 0) {
      word = reachableCopy(word);
    }
  }
  return command;
}

void setLimit(int resource, const std::optional<std::size_t>& limit) {
  if (limit) {
    const rlimit value{static_cast<rlim_t>(*limit), static_cast<rlim_t>(*limit)};
    if (::setrlimit(resource, &value) != 0) {
      ::_exit(126);
    }
  }
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& command, const ProcessOptions& options) {
  const bool dropRoot = options.asUnprivilegedUser && ::geteuid() == 0;
  const std::vector<std::string> argv =
      withWrapper(dropRoot ? withReachablePrograms(command) : command);
  const bool captureOut = options.stdoutPath.empty() && !options.closeStdout;
  const bool captureErr = options.stderrPath.empty();
  const int outputFlags = O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int startPipe[2] = {-1, -1};
  if ((captureOut && ::pipe(outPipe) != 0) || (captureErr && ::pipe(errPipe) != 0)) {
    throwSystemError("pipe");
  }
  const bool signalAtStart = options.signal.number != 0 && options.signal.onCreationIn.empty();
  // Closed by a successful exec: reading its end of file tells that the program has started.
  if (signalAtStart && ::pipe2(startPipe, O_CLOEXEC) != 0) {
    throwSystemError("pipe2");
  }
  int watchFd = -1;
  if (options.signal.number != 0 && !options.signal.onCreationIn.empty()) {
    watchFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watchFd < 0 ||
        ::inotify_add_watch(watchFd, options.signal.onCreationIn.c_str(), IN_CREATE) < 0) {
      throwSystemError("inotify");
    }
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  // The child below only makes system calls on values prepared here, so that it may share the
  // test's memory until it execs: copying the page tables of a large sanitized test process for
  // every run cost more than many of the runs. Setting user IDs (which glibc applies to every
  // thread of the process it believes it is in) and changing a signal's disposition (which the
  // sanitizers' interceptors record in memory) would reach into the test itself, so those runs
  // get a copy of it instead.
  const bool shareMemory = !dropRoot && !options.ignoreFileSizeSignal;
  const char* const stdinPath = options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str();
  Child child;
  child.pid = shareMemory ? ::vfork() : ::fork();
  if (child.pid < 0) {
    throwSystemError("fork");
  }
  if (child.pid == 0) {
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
      ::_exit(126);
    }
    if (options.closeStdin) {
      ::close(0);
    } else {
      redirect(stdinPath, O_RDONLY, 0);
    }
    if (options.closeStdout) {
      ::close(1);
    } else if (options.readWriteOutput) {
      redirect(options.stdoutPath.c_str(), O_RDWR | O_CREAT, 1);
    } else if (!captureOut) {
      redirect(options.stdoutPath.c_str(), outputFlags, 1);
    } else {
      ::dup2(outPipe[1], 1);
    }
    if (!captureErr) {
      redirect(options.stderrPath.c_str(), outputFlags, 2);
    } else {
      ::dup2(errPipe[1], 2);
    }
    // A program killed by a signal must not leave a core file among the files a case checks.
    setLimit(RLIMIT_CORE, std::size_t{0});
    setLimit(RLIMIT_FSIZE, options.fileSizeLimit);
    if (options.ignoreFileSizeSignal) {
      ::signal(SIGXFSZ, SIG_IGN);
    }
    setLimit(RLIMIT_AS, options.addressSpaceLimit);
    if (dropRoot) {
      dropPrivileges();
    }
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], startPipe[0]}) {
      if (fd > 2) {
        ::close(fd);
      }
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  for (int fd : {outPipe[1], errPipe[1], startPipe[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ProcessResult result;
  if (signalAtStart) {
    char ignored = 0;
    while (::read(startPipe[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(startPipe[0]);
    sendPlannedSignal(child, options.signal, result);
  }
  int exitFd = -1;
  if (watchFd >= 0) {
    exitFd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    if (exitFd < 0) {
      throwSystemError("pidfd_open");
    }
  }
  drain(outPipe[0], errPipe[0], watchFd, exitFd, child, options, result);
  for (int fd : {watchFd, exitFd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  while (!child.reaped) {
    if (::waitpid(child.pid, &child.status, 0) >= 0) {
      child.reaped = true;
    } else if (errno != EINTR) {
      throwSystemError("waitpid");
    }
  }
  result.exitStatus = WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
  result.termSignal = WIFSIGNALED(child.status) ? WTERMSIG(child.status) : 0;
  return result;
}

bool addressSpaceLimitWorks() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  return std::getenv(kWrapperVariable) == nullptr;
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

WrapperForTheShell::WrapperForTheShell() {
  if (const char* wrapper = std::getenv(kWrapperVariable); wrapper != nullptr) {
    saved_ = wrapper;
    std::istringstream in(saved_);
    for (std::string word; in >> word;) {
      words_.push_back(word);
    }
    ::unsetenv(kWrapperVariable);
  }
}

WrapperForTheShell::~WrapperForTheShell() {
  if (!saved_.empty()) {
    ::setenv(kWrapperVariable, saved_.c_str(), 1);
  }
}

} // namespace ijvm::test
