#pragma once

#include <string>

namespace ijvm {

/// Replaces the file at `path` with `contents`: writes a temporary file in the same folder,
/// flushes it to disk and renames it into place, so `path` holds either its old contents or
/// all of the new ones. An existing file keeps its permission bits. On failure the temporary
/// file is removed and the errno of the failing step is returned; 0 on success.
int replaceFile(const std::string& path, const std::string& contents);

} // namespace ijvm
