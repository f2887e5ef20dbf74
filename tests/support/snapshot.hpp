#pragma once

#include <map>
#include <string>

namespace ijvm::test {

/// Each entry of a folder, at any depth and path length, by its path relative to the folder:
/// a regular file's contents, a link's target after "-> ", or "<directory>".
using Tree = std::map<std::string, std::string>;

/// What `folder` holds now.
Tree snapshot(const std::string& folder);

} // namespace ijvm::test
