#pragma once

#include <string>
#include <string_view>

namespace ijvm {

/// The step at which writing an output file failed.
enum class OutputStep {
  Done,             ///< nothing failed
  Open,             ///< finding or opening OUTPUT itself, as the shell's `>` would report it
  ClosedDescriptor, ///< OUTPUT leads to a descriptor of this process that is closed
  CreateTemporary,  ///< creating the temporary file beside OUTPUT
  WriteTemporary,   ///< writing, setting up or flushing the temporary file
  Replace,          ///< renaming the temporary file over OUTPUT
  Write,            ///< writing OUTPUT directly (a descriptor, terminal, pipe or device)
};

/// What became of writing an output file: the failing step and its errno.
struct OutputOutcome {
  OutputStep step = OutputStep::Done;
  int error = 0;       ///< errno of the failing step
  int descriptor = -1; ///< the closed descriptor, for OutputStep::ClosedDescriptor

  bool ok() const { return step == OutputStep::Done; }
};

/// Writes `contents` as the whole of the file at `path`, as the shell's `>` would but all at once
/// or not at all. Symbolic links are followed (a dangling one's target is created), never
/// replaced. An OUTPUT that is the same file as an open standard descriptor, or that names one
/// (/dev/stdout, /dev/fd/N), is written through that descriptor in place; terminals, pipes and
/// devices are written directly. A regular file is replaced by a temporary file written beside
/// it, flushed and renamed into place, and only if the user may write it; it keeps its
/// permission bits and, where the process may give them, its owner and group (else it loses its
/// set-ID bits). SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ while the temporary file exists
/// remove it, then kill the process as they would have. Nothing is left behind on failure.
OutputOutcome replaceFile(const std::string& path, const std::string& contents);

/// Writes all of `contents` to `fd`, through short writes and interruptions; 0, or the errno of
/// the write that failed.
int writeAll(int fd, const std::string& contents);

/// The one-line message for a failed outcome, `SUBJECT: reason`, naming OUTPUT as `path`
/// with its control bytes escaped.
std::string describeOutputFailure(const OutputOutcome& outcome, std::string_view path);

} // namespace ijvm
