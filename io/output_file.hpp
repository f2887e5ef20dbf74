#pragma once

#include "io/spill_file.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// The step at which writing an output file failed.
enum class OutputStep {
  Done,               ///< nothing failed
  Open,               ///< finding or opening OUTPUT itself, as the shell's `>` would report it
  ClosedDescriptor,   ///< OUTPUT leads to a descriptor of this process that is closed
  ReadOnlyDescriptor, ///< OUTPUT leads to a descriptor of this process that is open read-only
  CreateTemporary,    ///< creating the temporary file beside OUTPUT
  WriteTemporary,     ///< writing, setting up or flushing the temporary file
  Replace,            ///< renaming the temporary file over OUTPUT
  FlushFolder,        ///< flushing OUTPUT's folder to disk after the rename (OUTPUT is replaced)
  Write,              ///< writing OUTPUT directly (a descriptor, pipe or device)
  WriteInPlace,       ///< writing through a descriptor to a file that could not be put back
  Cut,                ///< cutting off what followed the program in a file written in place
  Terminal,           ///< OUTPUT is a terminal, which gets no bytecode
  Unreachable,        ///< another process's descriptor leads to a file no longer at its path
  Changed,            ///< OUTPUT was replaced by another file while the program was written
  SameFile,           ///< OUTPUT leads to the same file as another output of the same run
};

/// What became of writing an output file: the failing step and its errno.
struct OutputOutcome {
  OutputStep step = OutputStep::Done;
  int error = 0;            ///< errno of the failing step
  int descriptor = -1;      ///< the descriptor, for ClosedDescriptor and ReadOnlyDescriptor
  std::uint64_t offset = 0; ///< where the program was written, for WriteInPlace

  bool ok() const { return step == OutputStep::Done; }
};

/// Writes `contents` as the whole of the file at `path`, as the shell's `>` would but all at once
/// or not at all, and never where the kernel would refuse `>`: each symbolic link is followed
/// only where the kernel follows it (fs.protected_symlinks), an existing file is first opened as
/// `>` opens it (permissions, fs.protected_regular, fs.protected_fifos). A dangling link's target
/// is created. An OUTPUT that is the same file as an open standard descriptor, or that names one
/// of this process's descriptors (/dev/stdout, /dev/fd/N), is written through that descriptor
/// from its offset, and a regular file is then cut where the program ends (on failure, put back
/// as it was where possible); another process's descriptor (/proc/PID/fd/N) that leads to a
/// regular file is replaced at that file's path. Terminals are refused; pipes and devices are
/// written directly. A regular file is replaced by a temporary file written beside it, flushed
/// and renamed into place, then its folder is flushed; it keeps its permission bits and, where
/// the process may give them, its owner and group (else it loses its set-ID bits), but not its
/// other hard links or extended attributes. SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT,
/// SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM or SIGPROF while the temporary file exists remove it, then
/// kill the process as they would have. Nothing is left behind on failure.
OutputOutcome replaceFile(const std::string& path, const std::string& contents);

/// What an output file holds: `bytes`, then everything in `spilled` when there is one, read
/// back in pieces so that it needs no room in memory.
struct OutputContents {
  std::string_view bytes;
  SpillFile* spilled = nullptr;
};

/// Up to two output files written together, each as replaceFile writes one, so that none is
/// changed unless each could be written in full.
class OutputFiles {
public:
  /// Where one file goes, found and opened by `add`.
  struct Target;

  OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  /// Removes the temporary files of a run that was not committed.
  ~OutputFiles();

  /// Finds where `path` leads (`-`: standard output), as replaceFile would, and opens it without
  /// changing anything there: a regular file gets its temporary file beside it now. `text` lets
  /// a terminal take the contents. SameFile when a file added before leads to the same regular
  /// file, pipe or socket, or to the same name still to be created.
  OutputOutcome add(const std::string& path, bool text);

  /// Writes `contents[i]` as the whole of the i-th file added: every temporary file first, then
  /// descriptors, pipes and devices, then the temporary files are renamed into place, the first
  /// file added last. A failure before the renames changes none of the regular files, and leaves
  /// the index of the failing file in `failed`.
  OutputOutcome commit(const std::vector<OutputContents>& contents, std::size_t& failed);

private:
  struct TemporaryGuard;
  void discard();

  std::vector<Target> targets_;
  std::unique_ptr<TemporaryGuard> guard_;
};

/// Writes `contents` through `fd`, a descriptor that this process was started with, from where it
/// stands (its end, when it appends), as a redirection of the shell would have it written; a
/// terminal is refused. A regular file then ends where the program does, so that no tail of older
/// bytes follows it, and a failed write puts back what it overwrote and the file's old length, or
/// says how much is still as it was; fatal signals wait until then.
OutputOutcome writeThrough(int fd, const std::string& contents);

/// True when writing OUTPUT `path` (`-`: standard output) would write the regular file that is
/// open as `fd`, by whatever name, link or descriptor it is reached.
bool writesFileOf(int fd, const std::string& path);

/// Writes all of `contents` to `fd`, through short writes and interruptions; 0, or the errno of
/// the write that failed.
int writeAll(int fd, std::string_view contents);

/// Writes all of `contents` to `fd`, the spilled part read back through a buffer of fixed size;
/// 0, or the errno of the step that failed.
int writeContents(int fd, const OutputContents& contents);

/// The one-line message for a failed outcome, `SUBJECT: reason`, naming OUTPUT as `path`
/// with its control bytes escaped.
std::string describeOutputFailure(const OutputOutcome& outcome, std::string_view path);

} // namespace ijvm
