/*
 * Records everything under a folder into a Tree keyed by relative path, descending through
 * directory descriptors with the *at calls so that each name is looked up in its opened parent.
 */
#include "support/snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ijvm::test {

namespace {

[[noreturn]] void throwSystemError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void addEntries(int dir, const std::string& prefix, Tree& tree) {
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate keeps `dir`
  // open for the calls below and for the caller's own close.
  DIR* listing = ::fdopendir(::dup(dir));
  if (listing == nullptr) {
    throwSystemError("fdopendir " + prefix);
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string key = prefix + name;
    struct stat file {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself, so links are recorded by their target and
    // never descended into.
    if (::fstatat(dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      throwSystemError("fstatat " + key);
    }
    if (S_ISDIR(file.st_mode)) {
      tree[key] = "<directory>";
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) {
        throwSystemError("openat " + key);
      }
      addEntries(sub, key + "/", tree);
      ::close(sub);
    } else if (S_ISLNK(file.st_mode)) {
      // A link's st_size is the length of its target, and readlinkat writes no terminator, so the
      // buffer is exactly sized.
      std::string target(static_cast<std::size_t>(file.st_size), '\0');
      if (::readlinkat(dir, name.c_str(), target.data(), target.size()) != file.st_size) {
        throwSystemError("readlinkat " + key);
      }
      tree[key] = "-> " + target;
    } else if (S_ISFIFO(file.st_mode)) {
      // Reading would take what a case wrote into it.
      tree[key] = "<fifo>";
    } else {
      const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        throwSystemError("openat " + key);
      }
      // The entry is created before reading, so an empty file still appears.
      std::string& contents = tree[key];
      char chunk[4096];
      for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        contents.append(chunk, static_cast<std::size_t>(got));
      }
      ::close(fd);
    }
  }
  ::closedir(listing);
}

} // namespace

Tree snapshot(const std::string& folder) {
  Tree tree;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    throwSystemError("open " + folder);
  }
  // Deeper keys gain one "name/" per level, as in "a/b".
  addEntries(dir, "", tree);
  ::close(dir);
  return tree;
}

} // namespace ijvm::test
