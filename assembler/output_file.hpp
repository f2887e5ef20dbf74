#pragma once

#include <string>

namespace ijvm {

/// Writes `contents` as the whole of the file at `path`, all at once or not at all. A regular
/// file (new, or existing, through any symbolic links) is replaced by writing a temporary file
/// beside it, flushing it to disk and renaming it into place; an existing file keeps its
/// permission bits. Anything else that can be written, such as a terminal, a pipe or
/// /dev/null, is written directly. On failure the temporary file is removed and the errno of
/// the failing step is returned; 0 on success.
int replaceFile(const std::string& path, const std::string& contents);

} // namespace ijvm
