#include "io/output_file.hpp"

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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ijvm {

namespace {

// As many symbolic links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// The signals whose default action ends the process, all of which a user or a tool such as
// `timeout` can send: the fixed ones and every real-time one. SIGKILL cannot be caught; faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT) are bugs rather than requests.
constexpr int kFixedFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE,   SIGXFSZ, SIGQUIT,
                                      SIGALRM, SIGUSR1, SIGUSR2,   SIGVTALRM, SIGPROF, SIGPWR,
                                      SIGIO,   SIGSYS,  SIGSTKFLT, SIGXCPU};
constexpr int kStandardDescriptors[] = {1, 2, 0};

std::vector<int> fatalSignals() {
  std::vector<int> signals(std::begin(kFixedFatalSignals), std::end(kFixedFatalSignals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    signals.push_back(signal);
  }
  return signals;
}

// Blocks the fatal signals for as long as it lives: one that arrives meanwhile is delivered, as
// fatal as ever, once the file it would have torn is whole again.
class FatalSignalsBlocked {
public:
  FatalSignalsBlocked() {
    sigset_t fatal;
    sigemptyset(&fatal);
    for (const int signal : fatalSignals()) {
      sigaddset(&fatal, signal);
    }
    ::sigprocmask(SIG_BLOCK, &fatal, &previous_);
  }
  FatalSignalsBlocked(const FatalSignalsBlocked&) = delete;
  FatalSignalsBlocked& operator=(const FatalSignalsBlocked&) = delete;
  ~FatalSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
  sigset_t previous_{};
};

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

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

// Reads or writes all of `bytes` at `offset` of `fd` with `transfer` (pread or pwrite); 0, or
// errno.
template <typename Buffer, typename Transfer>
int transferAllAt(int fd, Buffer* bytes, std::size_t length, off_t offset, Transfer transfer) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t count =
        transfer(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return count < 0 ? errno : EIO;
    }
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

// The bytes from `offset` on that a program of `length` bytes is about to overwrite, read through
// this process's own descriptor `fd`, or through a second one when `fd` is open for writing only.
// Empty when they cannot be read: then a failed write cannot be undone.
std::optional<std::string> overwrittenBytes(int fd, off_t offset, off_t size, std::size_t length) {
  std::string bytes(std::min(length, static_cast<std::size_t>(std::max<off_t>(size - offset, 0))),
                    '\0');
  if (bytes.empty() || transferAllAt(fd, bytes.data(), bytes.size(), offset, ::pread) == 0) {
    return bytes;
  }
  const Descriptor reader =
      openAt(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NOCTTY);
  if (reader.valid() &&
      transferAllAt(reader.get(), bytes.data(), bytes.size(), offset, ::pread) == 0) {
    return bytes;
  }
  return std::nullopt;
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

// 0 when the kernel lets this process follow `name`, a link in `dir`, else why not: EACCES
// where fs.protected_symlinks refuses a link that another user put in a sticky folder. ijasm
// walks links itself, one step at a time, so it asks the kernel to follow this one first. The
// kernel decides whether a link may be followed before it looks at the target, so a target that
// is missing, or a loop further on, still means the link itself may be followed.
int followCheck(int dir, const std::string& name) {
  const Descriptor target = openAt(dir, name.c_str(), O_PATH);
  if (target.valid()) {
    return 0;
  }
  switch (errno) {
  case ENOENT:
  case ENOTDIR:
  case ELOOP:
  case ENAMETOOLONG:
    return 0;
  default:
    return errno;
  }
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

// The temporary files that a fatal signal removes before the process dies of that signal. The
// names are built, and the flags set and cleared, only while those signals are blocked.
constexpr std::size_t kMaxTemporaries = 2;
volatile std::sig_atomic_t temporaryArmed[kMaxTemporaries] = {};
int temporaryDir[kMaxTemporaries] = {-1, -1};
char temporaryName[kMaxTemporaries][NAME_MAX + 1];

void removeTemporaryAndDie(int signal) {
  for (std::size_t slot = 0; slot < kMaxTemporaries; ++slot) {
    if (temporaryArmed[slot] != 0) {
      ::unlinkat(temporaryDir[slot], temporaryName[slot], 0);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Delivered as soon as the handler returns and the signal is unblocked, this time fatally.
  ::raise(signal);
}

// Catches the fatal signals for as long as it lives, so that the temporary files can go first.
// Signals the process ignores stay ignored. Starts with the signals blocked.
class TemporaryFileGuard {
public:
  TemporaryFileGuard() : signals_(fatalSignals()), previous_(signals_.size()) {
    sigemptyset(&fatal_);
    for (const int signal : signals_) {
      sigaddset(&fatal_, signal);
    }
    ::sigprocmask(SIG_BLOCK, &fatal_, &previousMask_);
    struct sigaction catcher {};
    catcher.sa_handler = removeTemporaryAndDie;
    catcher.sa_mask = fatal_;
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      ::sigaction(signals_[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) {
        ::sigaction(signals_[i], &catcher, nullptr);
      }
    }
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  ~TemporaryFileGuard() {
    block();
    for (volatile std::sig_atomic_t& armed : temporaryArmed) {
      armed = 0;
    }
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      ::sigaction(signals_[i], &previous_[i], nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  /// The file named `temporaryName[slot]` in `dir` exists from now on.
  void arm(std::size_t slot, int dir) {
    temporaryDir[slot] = dir;
    temporaryArmed[slot] = 1;
  }
  void block() { ::sigprocmask(SIG_BLOCK, &fatal_, nullptr); }
  void unblock() { ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr); }

private:
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
  sigset_t fatal_{};
  sigset_t previousMask_{};
};

// Fills `out` with `.NAME.XXXXXX` for a fresh random XXXXXX, NAME cut short so that the whole
// fits the folder's limit on names.
void makeTemporaryName(char* out, int dir, const std::string& name, unsigned attempt) {
  long limit = ::fpathconf(dir, _PC_NAME_MAX);
  if (limit < 16 || limit > NAME_MAX) {
    limit = NAME_MAX;
  }
  constexpr std::size_t kSuffix = 7;
  const std::size_t keep = std::min(name.size(), static_cast<std::size_t>(limit) - 1 - kSuffix);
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

// Stands for "OUTPUT is no longer the file that was checked" among errno values.
constexpr int kChanged = -1;

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames the temporary file `temporary` over `name`, but only if `name` is still what was
// checked while the program was written: `replaced`, or nothing when it is null. Else leaves
// `name` as it is now and gives kChanged. Where the file system cannot exchange names or refuse
// to replace one, a plain rename does. 0, kChanged or errno.
int putInPlace(int dir, const char* temporary, const std::string& name,
               const struct stat* replaced) {
  if (replaced == nullptr) {
    if (::renameat2(dir, temporary, dir, name.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno == EEXIST) {
      return kChanged;
    }
  } else if (::renameat2(dir, temporary, dir, name.c_str(), RENAME_EXCHANGE) == 0) {
    // The temporary name now holds what was at `name`: the checked file, to be removed, or one
    // put there meanwhile, to be put back.
    struct stat swapped {};
    if (::fstatat(dir, temporary, &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameInode(swapped, *replaced)) {
      return ::unlinkat(dir, temporary, 0) == 0 ? 0 : errno;
    }
    ::renameat2(dir, temporary, dir, name.c_str(), RENAME_EXCHANGE);
    return kChanged;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  return ::renameat(dir, temporary, dir, name.c_str()) == 0 ? 0 : errno;
}

} // namespace

// Where one output file's bytes go, found and opened by OutputFiles::add.
struct OutputFiles::Target {
  enum class Kind {
    Through, ///< a descriptor this process was started with, written in place
    Direct,  ///< an opened pipe, device or the like, written as it is
    Regular, ///< a regular file, replaced by the temporary file beside it
  };
  Kind kind = Kind::Through;
  bool text = false;
  int through = -1; ///< Through: the descriptor
  Descriptor fd;    ///< Direct: OUTPUT itself; Regular: the temporary file
  Descriptor dir;   ///< Regular: the folder that holds OUTPUT
  std::string name; ///< Regular: OUTPUT's name in `dir`
  std::optional<struct stat> replaced;
  std::size_t slot = 0; ///< Regular: which temporary name
  bool armed = false;   ///< Regular: the temporary file exists

  // The file this target writes, for telling when two targets write the same one: a regular
  // file, pipe or socket by its inode, a file still to be created by its folder and name.
  // Devices are shared by nature, and give no identity.
  std::optional<std::pair<struct stat, std::string>> identity() const {
    struct stat file {};
    if (kind == Kind::Regular) {
      if (replaced.has_value()) {
        return std::pair{*replaced, std::string()};
      }
      if (::fstat(dir.get(), &file) != 0) {
        return std::nullopt;
      }
      return std::pair{file, name};
    }
    if (::fstat(kind == Kind::Through ? through : fd.get(), &file) != 0 ||
        !(S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode) || S_ISSOCK(file.st_mode))) {
      return std::nullopt;
    }
    return std::pair{file, std::string()};
  }
};

namespace {

std::size_t sizeOf(const OutputContents& contents) {
  return contents.bytes.size() + (contents.spilled != nullptr ? contents.spilled->size() : 0);
}

// Writes `contents` through an opened OUTPUT that is no regular file, and closes it.
OutputOutcome writeDirectly(Descriptor fd, const OutputContents& contents, bool text) {
  // A terminal would take the bytes for text and commands.
  if (!text && isTerminal(fd.get())) {
    return failure(OutputStep::Terminal, 0);
  }
  int error = writeContents(fd.get(), contents);
  const int closeError = fd.close();
  error = error != 0 ? error : closeError;
  return error == 0 ? OutputOutcome{} : failure(OutputStep::Write, error);
}

// Writes `contents` through `fd`, as writeThrough says; `text` lets a terminal take it.
OutputOutcome writeThroughDescriptor(int fd, const OutputContents& contents, bool text) {
  if (isTerminal(fd)) {
    if (!text) {
      return failure(OutputStep::Terminal, 0);
    }
    const int error = writeContents(fd, contents);
    return error == 0 ? OutputOutcome{} : failure(OutputStep::Write, error);
  }
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    return failure(OutputStep::Write, errno);
  }
  if (!S_ISREG(file.st_mode)) {
    const int error = writeContents(fd, contents);
    return error == 0 ? OutputOutcome{} : failure(OutputStep::Write, error);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  const off_t start =
      flags >= 0 && (flags & O_APPEND) != 0 ? file.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) {
    return failure(OutputStep::Write, errno);
  }
  const std::optional<std::string> overwritten =
      overwrittenBytes(fd, start, file.st_size, sizeOf(contents));
  // A signal in the middle (SIGXFSZ at the file size limit, too) waits until the file is whole.
  const FatalSignalsBlocked blocked;
  if (const int error = writeContents(fd, contents); error != 0) {
    // Growth is taken back even where the overwritten bytes cannot be.
    const bool shrunk = ::ftruncate(fd, file.st_size) == 0;
    const bool restored =
        overwritten.has_value() &&
        transferAllAt(fd, overwritten->data(), overwritten->size(), start, ::pwrite) == 0 && shrunk;
    OutputOutcome outcome = failure(restored ? OutputStep::Write : OutputStep::WriteInPlace, error);
    outcome.offset = static_cast<std::uint64_t>(start);
    return outcome;
  }
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat written {};
  if (end < 0 || ::fstat(fd, &written) != 0) {
    return failure(OutputStep::Cut, errno);
  }
  if (written.st_size > end && ::ftruncate(fd, end) != 0) {
    return failure(OutputStep::Cut, errno);
  }
  return {};
}

} // namespace

OutputOutcome writeThrough(int fd, const std::string& contents) {
  return writeThroughDescriptor(fd, {contents, nullptr}, false);
}

namespace {

// OUTPUT is the existing `name` in `dir`, which is no symbolic link: opened for writing, or,
// when it is a regular file, to be replaced.
OutputOutcome resolveExisting(Descriptor dir, const std::string& name, const struct stat& file,
                              OutputFiles::Target& target) {
  using Kind = OutputFiles::Target::Kind;
  if (S_ISDIR(file.st_mode)) {
    return failure(OutputStep::Open, EISDIR);
  }
  if (const int standard = standardDescriptorFor(file); standard >= 0) {
    target.kind = Kind::Through;
    target.through = standard;
    return {};
  }
  // Opening it as `>` does, for writing and with O_CREAT, lets the kernel give its verdict: the
  // permissions, and fs.protected_regular and fs.protected_fifos for another user's file in a
  // sticky folder. Without O_TRUNC nothing changes yet.
  Descriptor fd = openAt(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0666);
  if (!fd.valid()) {
    return failure(OutputStep::Open, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return failure(OutputStep::Open, errno);
  }
  if (!S_ISREG(opened.st_mode)) {
    target.kind = Kind::Direct;
    target.fd = std::move(fd);
    return {};
  }
  target.kind = Kind::Regular;
  target.dir = std::move(dir);
  target.name = name;
  target.replaced = opened;
  return {};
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

// Finds where `path` leads, following links as the kernel would let this process, and opens it
// into `target` as replaceFile describes, changing nothing there.
OutputOutcome resolve(const std::string& path, OutputFiles::Target& target) {
  using Kind = OutputFiles::Target::Kind;
  if (path.empty()) {
    return failure(OutputStep::Open, ENOENT);
  }
  Descriptor dir;
  std::string current = path;
  std::string name;
  // The file that another process's descriptor leads to, once its path is being followed: what
  // is found there must be that file.
  std::optional<struct stat> expected;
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
      if (expected.has_value()) {
        return failure(OutputStep::Unreachable, ENOENT);
      }
      target.kind = Kind::Regular;
      target.dir = std::move(dir);
      target.name = name;
      return {};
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
      target.kind = Kind::Through;
      target.through = descriptor;
      return {};
    }
    if (!S_ISLNK(entry.st_mode)) {
      if (expected.has_value() &&
          (entry.st_dev != expected->st_dev || entry.st_ino != expected->st_ino)) {
        return failure(OutputStep::Unreachable, ENOENT);
      }
      return resolveExisting(std::move(dir), name, entry, target);
    }
    if (links == kMaxLinks) {
      return failure(OutputStep::Open, ELOOP);
    }
    if (onProcFileSystem(dir.get())) {
      // Another process's descriptor or the like, which the kernel follows to the file itself.
      // A regular file is replaced at its own path, like any other; anything else is written.
      const Descriptor reachedFile = openAt(dir.get(), name.c_str(), O_PATH);
      struct stat reached {};
      if (!reachedFile.valid() || ::fstat(reachedFile.get(), &reached) != 0) {
        return failure(OutputStep::Open, errno);
      }
      if (!S_ISREG(reached.st_mode)) {
        Descriptor fd = openAt(dir.get(), name.c_str(), O_WRONLY | O_NOCTTY);
        if (!fd.valid()) {
          return failure(OutputStep::Open, errno);
        }
        target.kind = Kind::Direct;
        target.fd = std::move(fd);
        return {};
      }
      expected = reached;
    } else if (const int error = followCheck(dir.get(), name); error != 0) {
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

} // namespace

struct OutputFiles::TemporaryGuard : TemporaryFileGuard {};

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() {
  discard();
}

void OutputFiles::discard() {
  if (guard_ == nullptr) {
    return;
  }
  guard_->block();
  for (Target& target : targets_) {
    if (target.armed) {
      target.fd.close();
      ::unlinkat(target.dir.get(), temporaryName[target.slot], 0);
      temporaryArmed[target.slot] = 0;
      target.armed = false;
    }
  }
  guard_.reset();
}

OutputOutcome OutputFiles::add(const std::string& path, bool text) {
  Target target;
  target.text = text;
  if (path == "-") {
    target.through = STDOUT_FILENO;
  } else if (const OutputOutcome outcome = resolve(path, target); !outcome.ok()) {
    return outcome;
  }
  if (const auto identity = target.identity()) {
    for (const Target& earlier : targets_) {
      const auto other = earlier.identity();
      if (other.has_value() && sameInode(other->first, identity->first) &&
          other->second == identity->second) {
        return failure(OutputStep::SameFile, 0);
      }
    }
  }
  if (target.kind == Target::Kind::Regular) {
    // Each regular file added before holds one temporary name.
    const auto slot = static_cast<std::size_t>(
        std::count_if(targets_.begin(), targets_.end(),
                      [](const Target& earlier) { return earlier.kind == Target::Kind::Regular; }));
    if (slot == kMaxTemporaries) {
      return failure(OutputStep::CreateTemporary, EMFILE);
    }
    if (guard_ == nullptr) {
      guard_ = std::make_unique<TemporaryGuard>();
    } else {
      guard_->block();
    }
    target.slot = slot;
    // A new file gets what `>` would give it (the umask, a default ACL); a replacement starts
    // private and gets the old file's bits once it belongs to the old file's owner.
    const mode_t createMode = target.replaced.has_value() ? 0600 : 0666;
    for (unsigned attempt = 0; !target.fd.valid(); ++attempt) {
      makeTemporaryName(temporaryName[target.slot], target.dir.get(), target.name, attempt);
      target.fd = openAt(target.dir.get(), temporaryName[target.slot],
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, createMode);
      if (!target.fd.valid() && (errno != EEXIST || attempt == 100)) {
        const int error = errno;
        guard_->unblock();
        return failure(OutputStep::CreateTemporary, error);
      }
    }
    guard_->arm(target.slot, target.dir.get());
    target.armed = true;
    guard_->unblock();
  }
  targets_.push_back(std::move(target));
  return {};
}

OutputOutcome OutputFiles::commit(const std::vector<OutputContents>& contents,
                                  std::size_t& failed) {
  using Kind = Target::Kind;
  const auto fail = [&](std::size_t index, const OutputOutcome& outcome) {
    failed = index;
    discard();
    return outcome;
  };
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    Target& target = targets_[index];
    if (target.kind != Kind::Regular) {
      continue;
    }
    int error = writeContents(target.fd.get(), contents[index]);
    if (error == 0 && target.replaced.has_value()) {
      error = copyOwnerAndMode(target.fd.get(), *target.replaced);
    }
    if (error == 0 && ::fsync(target.fd.get()) != 0) {
      error = errno;
    }
    const int closeError = target.fd.close();
    error = error != 0 ? error : closeError;
    if (error != 0) {
      return fail(index, failure(OutputStep::WriteTemporary, error));
    }
  }
  for (std::size_t index = 0; index < targets_.size(); ++index) {
    Target& target = targets_[index];
    OutputOutcome outcome;
    if (target.kind == Kind::Through) {
      outcome = writeThroughDescriptor(target.through, contents[index], target.text);
    } else if (target.kind == Kind::Direct) {
      outcome = writeDirectly(std::move(target.fd), contents[index], target.text);
    }
    if (!outcome.ok()) {
      return fail(index, outcome);
    }
  }
  // The first file added is put in place last, so that it is as it was if another fails. A
  // fatal signal waits until every file is in place: it must not leave a new listing beside
  // the old program. Only regular files have a guard, and only they are put in place.
  if (guard_ != nullptr) {
    guard_->block();
  }
  for (std::size_t index = targets_.size(); index-- > 0;) {
    Target& target = targets_[index];
    if (target.kind != Kind::Regular) {
      continue;
    }
    const int error = putInPlace(target.dir.get(), temporaryName[target.slot], target.name,
                                 target.replaced.has_value() ? &*target.replaced : nullptr);
    if (error != 0) {
      return fail(index, failure(error == kChanged ? OutputStep::Changed : OutputStep::Replace,
                                 error == kChanged ? 0 : error));
    }
    temporaryArmed[target.slot] = 0;
    target.armed = false;
  }
  if (guard_ != nullptr) {
    guard_->unblock();
  }
  for (std::size_t index = targets_.size(); index-- > 0;) {
    Target& target = targets_[index];
    if (target.kind != Kind::Regular) {
      continue;
    }
    if (const OutputOutcome flushed = flushFolder(target.dir.get()); !flushed.ok()) {
      return fail(index, flushed);
    }
  }
  discard();
  return {};
}

OutputOutcome replaceFile(const std::string& path, const std::string& contents) {
  OutputFiles files;
  if (const OutputOutcome added = files.add(path, false); !added.ok()) {
    return added;
  }
  std::size_t failed = 0;
  return files.commit({{contents, nullptr}}, failed);
}

} // namespace ijvm
