#include "assembler/output_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>
#include <vector>

namespace ijvm {

namespace {

// As many symbolic links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// The signals whose default action ends the process and that a user or a tool such as `timeout`
// commonly sends; SIGKILL and SIGSTOP cannot be caught, faults are bugs rather than requests.
constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGXFSZ, SIGQUIT,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
constexpr int kStandardDescriptors[] = {1, 2, 0};

class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Closes the descriptor; returns errno of a failing close, else 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

private:
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  int fd_ = -1;
};

// Opens like openat, but never onto descriptors 0, 1 or 2 when they are closed: a path such as
// /dev/stdout must keep meaning what it meant when the program started.
Descriptor openAt(int dir, const char* name, int flags, mode_t mode = 0) {
  const int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  if (fd < 0 || fd > 2) {
    return Descriptor(fd);
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  return Descriptor(moved);
}

Descriptor openDirectory(int dir, const char* name) {
  return openAt(dir, name, O_PATH | O_DIRECTORY);
}

OutputOutcome failure(OutputStep step, int error) {
  return {step, error, -1};
}

OutputOutcome writeThrough(int fd, const std::string& contents) {
  const int error = writeAll(fd, contents);
  return error == 0 ? OutputOutcome{} : failure(OutputStep::Write, error);
}

OutputOutcome writeDirectly(Descriptor fd, const std::string& contents) {
  int error = writeAll(fd.get(), contents);
  const int closeError = fd.close();
  error = error != 0 ? error : closeError;
  return error == 0 ? OutputOutcome{} : failure(OutputStep::Write, error);
}

// The standard descriptor, open for writing, that refers to the file `file`; -1 if none does.
int standardDescriptorFor(const struct stat& file) {
  for (const int fd : kStandardDescriptors) {
    struct stat standard {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0 &&
        ::fstat(fd, &standard) == 0 && standard.st_dev == file.st_dev &&
        standard.st_ino == file.st_ino) {
      return fd;
    }
  }
  return -1;
}

bool sameFile(int fd, const char* path) {
  struct stat a {};
  struct stat b {};
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The descriptor that `name` in `dir` stands for when `dir` is this process's own descriptor
// folder (where /dev/fd and /dev/stdout lead); -1 when it is something else.
int descriptorNamed(int dir, const std::string& name) {
  // The kernel knows a descriptor by its plain decimal number only: "01" is no name there.
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != name.npos ||
      (name.size() > 1 && name.front() == '0')) {
    return -1;
  }
  if (!sameFile(dir, "/proc/self/fd") && !sameFile(dir, "/proc/thread-self/fd")) {
    return -1;
  }
  return std::stoi(name);
}

bool onProcFileSystem(int dir) {
  struct statfs fs {};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether fs.protected_symlinks, read from `setting`, is on. A setting that cannot be read counts
// as on: refusing a planted link is the safe side.
bool symlinksProtected(const char* setting) {
  const Descriptor fd = openAt(AT_FDCWD, setting, O_RDONLY);
  char value = '1';
  return !fd.valid() || ::read(fd.get(), &value, 1) != 1 || value != '0';
}

// 0 when the kernel would follow `link`, an entry of `dir`, for this process; EACCES where
// fs.protected_symlinks makes it refuse: a link in a sticky, world-writable folder that belongs
// neither to the follower nor to the folder's owner. ijasm follows links itself, so the kernel
// never gets to apply that rule. The follower is the effective user, which ijasm never sets
// apart from the file system user.
int followCheck(int dir, const struct stat& link, const char* setting) {
  if (link.st_uid == ::geteuid()) {
    return 0;
  }
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) {
    return errno;
  }
  constexpr mode_t kSharedFolder = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & kSharedFolder) != kSharedFolder || folder.st_uid == link.st_uid) {
    return 0;
  }
  return symlinksProtected(setting) ? EACCES : 0;
}

int readLink(int dir, const std::string& name, std::size_t sizeHint, std::string& target) {
  std::vector<char> buffer(sizeHint + 1 > 64 ? sizeHint + 1 : 64);
  for (;;) {
    const ssize_t length = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return errno;
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(length));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The temporary file that a fatal signal removes before the process dies of that signal. The
// name is built, and the flag set and cleared, only while those signals are blocked.
volatile std::sig_atomic_t temporaryArmed = 0;
int temporaryDir = -1;
char temporaryName[NAME_MAX + 1];

void removeTemporaryAndDie(int signal) {
  if (temporaryArmed != 0) {
    ::unlinkat(temporaryDir, temporaryName, 0);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Delivered as soon as the handler returns and the signal is unblocked, this time fatally.
  ::raise(signal);
}

// Catches the fatal signals for as long as it lives, so that the temporary file can go first.
// Signals the process ignores stay ignored. Starts with the signals blocked.
class TemporaryFileGuard {
public:
  TemporaryFileGuard() {
    sigemptyset(&fatal_);
    for (const int signal : kFatalSignals) {
      sigaddset(&fatal_, signal);
    }
    ::sigprocmask(SIG_BLOCK, &fatal_, &previousMask_);
    struct sigaction catcher {};
    catcher.sa_handler = removeTemporaryAndDie;
    catcher.sa_mask = fatal_;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) {
        ::sigaction(kFatalSignals[i], &catcher, nullptr);
      }
    }
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  ~TemporaryFileGuard() {
    block();
    temporaryArmed = 0;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], &previous_[i], nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  /// The file named `temporaryName` in `dir` exists from now on.
  void arm(int dir) {
    temporaryDir = dir;
    temporaryArmed = 1;
  }
  void block() { ::sigprocmask(SIG_BLOCK, &fatal_, nullptr); }
  void unblock() { ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr); }

private:
  sigset_t fatal_{};
  sigset_t previousMask_{};
  struct sigaction previous_[std::size(kFatalSignals)]{};
};

// Fills temporaryName with `.NAME.XXXXXX` for a fresh random XXXXXX, NAME cut short so that the
// whole fits the folder's limit on names.
void makeTemporaryName(int dir, const std::string& name, unsigned attempt) {
  long limit = ::fpathconf(dir, _PC_NAME_MAX);
  if (limit < 16 || limit > NAME_MAX) {
    limit = NAME_MAX;
  }
  constexpr std::size_t kSuffix = 7;
  const std::size_t keep = std::min(name.size(), static_cast<std::size_t>(limit) - 1 - kSuffix);
  char* out = temporaryName;
  *out++ = '.';
  out = std::copy_n(name.data(), keep, out);
  *out++ = '.';
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long random =
      (static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL) ^
      (static_cast<unsigned long long>(::getpid()) << 20) ^ (attempt * 0xBF58476D1CE4E5B9ULL);
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = 1; i < kSuffix; ++i) {
    *out++ = kLetters[random % (sizeof kLetters - 1)];
    random /= sizeof kLetters - 1;
  }
  *out = '\0';
}

// Gives the temporary file the replaced file's owner, group and permission bits. A set-ID bit
// is only kept together with the owner and group it was set for.
int copyOwnerAndMode(int fd, const struct stat& replaced) {
  mode_t mode = replaced.st_mode & 07777;
  struct stat created {};
  if (::fstat(fd, &created) != 0) {
    return errno;
  }
  if ((created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid) &&
      ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// The new name lasts through a crash only once the folder that holds it is on disk. A folder the
// user may not read cannot be opened to be flushed, and some file systems cannot flush one; both
// are left to the file system.
OutputOutcome flushFolder(int dir) {
  const Descriptor folder = openAt(dir, ".", O_RDONLY | O_DIRECTORY);
  if (folder.valid() && ::fsync(folder.get()) != 0 && errno != EINVAL) {
    return failure(OutputStep::FlushFolder, errno);
  }
  return {};
}

// Writes `contents` to a new temporary file beside `name` in `dir` and renames it over `name`.
// `replaced` is the file that is there now, or null.
OutputOutcome replaceRegularFile(int dir, const std::string& name, const std::string& contents,
                                 const struct stat* replaced) {
  TemporaryFileGuard guard;
  // A new file gets what `>` would give it (the umask, a default ACL); a replacement starts
  // private and gets the old file's bits once it belongs to the old file's owner.
  const mode_t createMode = replaced != nullptr ? 0600 : 0666;
  Descriptor fd;
  for (unsigned attempt = 0; !fd.valid(); ++attempt) {
    makeTemporaryName(dir, name, attempt);
    fd = openAt(dir, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, createMode);
    if (!fd.valid() && (errno != EEXIST || attempt == 100)) {
      return failure(OutputStep::CreateTemporary, errno);
    }
  }
  guard.arm(dir);
  guard.unblock();

  int error = writeAll(fd.get(), contents);
  if (error == 0 && replaced != nullptr) {
    error = copyOwnerAndMode(fd.get(), *replaced);
  }
  if (error == 0 && ::fsync(fd.get()) != 0) {
    error = errno;
  }
  const int closeError = fd.close();
  error = error != 0 ? error : closeError;
  OutputStep step = OutputStep::WriteTemporary;

  guard.block();
  if (error == 0 && ::renameat(dir, temporaryName, dir, name.c_str()) != 0) {
    error = errno;
    step = OutputStep::Replace;
  }
  if (error != 0) {
    ::unlinkat(dir, temporaryName, 0);
    return failure(step, error);
  }
  temporaryArmed = 0;
  return flushFolder(dir);
}

// OUTPUT is the existing `name` in `dir`, which is no symbolic link.
OutputOutcome writeExisting(int dir, const std::string& name, const struct stat& file,
                            const std::string& contents) {
  if (S_ISDIR(file.st_mode)) {
    return failure(OutputStep::Open, EISDIR);
  }
  if (const int standard = standardDescriptorFor(file); standard >= 0) {
    return writeThrough(standard, contents);
  }
  // Opening it for writing is the honest test of whether `>` could write it; nothing changes.
  Descriptor fd = openAt(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY);
  if (!fd.valid()) {
    return failure(OutputStep::Open, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return failure(OutputStep::Open, errno);
  }
  if (!S_ISREG(opened.st_mode)) {
    return writeDirectly(std::move(fd), contents);
  }
  fd.close();
  return replaceRegularFile(dir, name, contents, &opened);
}

// `path` ends in a slash, so it must name a folder, which is no output.
OutputOutcome refuseFolder(int dir, const std::string& name) {
  struct stat file {};
  if (::fstatat(dir, name.c_str(), &file, 0) != 0) {
    return failure(OutputStep::Open, errno == ENOENT ? EISDIR : errno);
  }
  return failure(OutputStep::Open, S_ISDIR(file.st_mode) ? EISDIR : ENOTDIR);
}

// Opens the folder that holds the last component of `path` into `dir`, and gives that
// component's name ("" when `path` is only slashes). One component at a time from an open folder,
// so that no limit applies to the whole path; a relative `path` starts from `dir` when it is
// open (the folder of the link that gave it), else from the working directory. Returns errno.
int openParentFolder(Descriptor& dir, const std::string& path, std::string& name) {
  if (path.front() == '/') {
    dir = openDirectory(AT_FDCWD, "/");
  } else if (!dir.valid()) {
    dir = openDirectory(AT_FDCWD, ".");
  }
  if (!dir.valid()) {
    return errno;
  }
  name.clear();
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      if (!name.empty()) {
        dir = openDirectory(dir.get(), name.c_str());
        if (!dir.valid()) {
          return errno;
        }
      }
      name = path.substr(start, end - start);
    }
    start = end + 1;
  }
  return 0;
}

} // namespace

OutputOutcome replaceFile(const std::string& path, const std::string& contents,
                          const char* protectedSymlinksSetting) {
  if (path.empty()) {
    return failure(OutputStep::Open, ENOENT);
  }
  Descriptor dir;
  std::string current = path;
  std::string name;
  for (int links = 0;; ++links) {
    if (const int error = openParentFolder(dir, current, name); error != 0) {
      return failure(OutputStep::Open, error);
    }
    if (name.empty()) {
      return failure(OutputStep::Open, EISDIR);
    }
    if (current.back() == '/') {
      return refuseFolder(dir.get(), name);
    }

    const int descriptor = descriptorNamed(dir.get(), name);
    struct stat entry {};
    if (::fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return failure(OutputStep::Open, errno);
      }
      if (descriptor >= 0) {
        return {OutputStep::ClosedDescriptor, EBADF, descriptor};
      }
      // Nothing can be created among a process's descriptors or elsewhere in /proc.
      if (onProcFileSystem(dir.get())) {
        return failure(OutputStep::Open, ENOENT);
      }
      return replaceRegularFile(dir.get(), name, contents, nullptr);
    }
    if (descriptor >= 0) {
      // Our own folder descriptor is no descriptor the user could have meant.
      if (descriptor == dir.get()) {
        return {OutputStep::ClosedDescriptor, EBADF, descriptor};
      }
      const int flags = ::fcntl(descriptor, F_GETFL);
      if (flags >= 0 && ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0)) {
        return {OutputStep::ReadOnlyDescriptor, EBADF, descriptor};
      }
      return writeThrough(descriptor, contents);
    }
    if (!S_ISLNK(entry.st_mode)) {
      return writeExisting(dir.get(), name, entry, contents);
    }
    if (onProcFileSystem(dir.get())) {
      // Another process's descriptor or the like: its text is no path, so let the kernel follow.
      Descriptor fd = openAt(dir.get(), name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY);
      if (!fd.valid()) {
        return failure(OutputStep::Open, errno);
      }
      return writeDirectly(std::move(fd), contents);
    }
    if (links == kMaxLinks) {
      return failure(OutputStep::Open, ELOOP);
    }
    if (const int error = followCheck(dir.get(), entry, protectedSymlinksSetting); error != 0) {
      return failure(OutputStep::Open, error);
    }
    if (const int error =
            readLink(dir.get(), name, static_cast<std::size_t>(entry.st_size), current);
        error != 0) {
      return failure(OutputStep::Open, error);
    }
    if (current.empty()) {
      return failure(OutputStep::Open, ENOENT);
    }
  }
}

} // namespace ijvm
